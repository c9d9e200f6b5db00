// The IP filtering tab of the Options dialog: the list of banned masks, its
// switch, its editing buttons and the test of one address against one mask.
#include "ui/ipfiltereditor.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <functional>

#include "sys/messagebox.h"
#include "widgets/fonts.h"
#include "ui/controlcolours.h"
#include "ui/coretext.h"
#include "ui/inputquery.h"
#include "ui/optionsform.h"

// Checks characters only, not the form: "192.168.*.1-20" passes as a mask but fails as an address
// at the '*', and an empty text passes as both. The test goes byte by byte, which also rejects any
// non-ASCII character, since all its UTF-8 bytes lie outside the accepted set.
bool HasWrongChars(std::string_view text, bool isAddress) {
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool allowed = digit || c == '.' || (!isAddress && (c == '-' || c == '*'));
    if (!allowed) return true;
  }
  return false;
}

namespace {

// The list box draws every mask in a row of fixed height.
class FixedRowHeight : public QStyledItemDelegate {
 public:
  FixedRowHeight(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  // Keeps the width the base class measures, so only the height is forced.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

// A list box that reports every double click, on an item or not, after the
// click has selected what lies under it.
class DoubleClickList : public QListWidget {
 public:
  DoubleClickList(std::function<void()> onDoubleClick, QWidget* parent)
      : QListWidget(parent), onDoubleClick_(std::move(onDoubleClick)) {}

 protected:
  // The base class goes first so that the selection is up to date when the callback, which edits
  // the selected mask, reads it.
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    QListWidget::mouseDoubleClickEvent(event);
    onDoubleClick_();
  }

 private:
  std::function<void()> onDoubleClick_;
};

const char* Pick(bool russian, const char* ru, const char* en) { return russian ? ru : en; }

void Warn(const char* text, const char* caption) { platform::MessageBox(text, caption, platform::MB_ICONWARNING); }

// The message is the same for editing and removing; the caller's caption tells which of the two
// was tried.
void WarnNoSelection(bool russian, const char* captionRu, const char* captionEn) {
  Warn(Pick(russian, "Не выделен ни один из диапазонов!", "No one of ranges is selected!"),
       Pick(russian, captionRu, captionEn));
}

template <class Control>
Control* Place(QWidget* parent, const char* name, const char* caption, int left, int top, int width, int height) {
  auto* control = new Control(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setText(QString::fromUtf8(caption));
  control->setGeometry(left, top, width, height);
  return control;
}

}  // namespace

// Needs TabSheet3 to exist already, as it becomes the parent of every control here. The captions
// are the English design texts, and the enabled state is left to UpdateIPFilterControls.
void TOptionsForm::BuildIPFilterTab() {
  QWidget* page = TabSheet3;
  TestipfiltButton = Place<QPushButton>(page, "TestipfiltButton", ":-:", 469, 3, 19, 19);
  TestipfiltButton->setToolTip(QStringLiteral("Test IP filter function"));
  UseIPFilteringCheckBox = Place<QCheckBox>(page, "UseIPFilteringCheckBox",
                                            "Do not permit connections from following IPs:", 17, 23, 429, 17);
  // The lambda reads the IPFiltersListBox member only at a double click, when the assignment on
  // this line is long done.
  IPFiltersListBox = new DoubleClickList([this] { IPFiltersListBoxDblClick(IPFiltersListBox); }, page);
  IPFiltersListBox->setObjectName(QStringLiteral("IPFiltersListBox"));
  IPFiltersListBox->setGeometry(22, 54, 251, 119);
  IPFiltersListBox->setFont(DesignFont(QStringLiteral("Courier New"), 11));
  IPFiltersListBox->setSelectionMode(QAbstractItemView::SingleSelection);
  IPFiltersListBox->setUniformItemSizes(true);
  // The view does not take ownership of a delegate, so the list is given as its parent to have it
  // deleted along with the list.
  IPFiltersListBox->setItemDelegate(new FixedRowHeight(14, IPFiltersListBox));
  IPFilterAdd = Place<QPushButton>(page, "IPFilterAdd", "Add IP range", 277, 59, 212, 25);
  IPFilterEdit = Place<QPushButton>(page, "IPFilterEdit", "Edit IP range", 277, 86, 212, 25);
  IPFilterRemove = Place<QPushButton>(page, "IPFilterRemove", "Remove IP range", 277, 113, 212, 25);
  IPFiltersClear = Place<QPushButton>(page, "IPFiltersClear", "Clear the list", 277, 140, 212, 25);

  connect(TestipfiltButton, &QPushButton::clicked, this, [this] { TestipfiltButtonClick(TestipfiltButton); });
  // clicked is sent for the user's clicks but not for setChecked, so code that sets the box itself
  // has to call UpdateIPFilterControls afterwards.
  connect(UseIPFilteringCheckBox, &QCheckBox::clicked, this,
          [this] { UseIPFilteringCheckBoxClick(UseIPFilteringCheckBox); });
  connect(IPFilterAdd, &QPushButton::clicked, this, [this] { IPFilterAddClick(IPFilterAdd); });
  connect(IPFilterEdit, &QPushButton::clicked, this, [this] { IPFilterEditClick(IPFilterEdit); });
  connect(IPFilterRemove, &QPushButton::clicked, this, [this] { IPFilterRemoveClick(IPFilterRemove); });
  connect(IPFiltersClear, &QPushButton::clicked, this, [this] { IPFiltersClearClick(IPFiltersClear); });
}

// Switching the filter off only disables the list and its buttons; the masks stay in it.
// TestipfiltButton is left alone because its test does not use the list.
void TOptionsForm::UpdateIPFilterControls() {
  const bool on = UseIPFilteringCheckBox->isChecked();
  SetUsableLook(IPFiltersListBox, on);
  for (QPushButton* button : {IPFilterAdd, IPFilterEdit, IPFilterRemove, IPFiltersClear}) button->setEnabled(on);
}

void TOptionsForm::UseIPFilteringCheckBoxClick(QObject*) { UpdateIPFilterControls(); }

// Asks until the mask has only permitted characters or the user cancels. OK writes the text into
// mask even when it is then refused, so the next prompt shows it for correction: "10.0.0. *" comes
// back with its space. After such a refusal a cancel returns false with the refused text still in
// mask, so callers must use mask only when the result is true.
bool TOptionsForm::PromptForMask(const QString& caption, const QString& prompt, QString& mask) {
  for (;;) {
    if (!InputQuery(caption, prompt, mask, this)) return false;
    if (!HasWrongChars(ToCoreText(mask), false)) return true;
    const bool russian = Russian();
    Warn(Pick(russian,
              "В маске есть недопустимый(е) символ(ы)\n(например, Пробел или что-то другое).\n"
              "Пожалуйста, удалите их все.",
              "Non-acceptable symbol(s) present in mask\n(e.g. Space or something other).\n"
              "Please delete all of those."),
         Pick(russian, "Не могу принять такую маску!", "Can`t accept this mask!"));
  }
}

void TOptionsForm::IPFilterAddClick(QObject*) {
  const bool russian = Russian();
  QString mask;
  if (PromptForMask(QString::fromUtf8(Pick(russian, "Добавление диапазона IP", "Adding an IP range")),
                    QString::fromUtf8(Pick(russian, "Введите маску IP-адресов:", "Specify IP address mask:")), mask))
    IPFiltersListBox->addItem(mask);
}

// Edits a copy of the item's text and writes it back only when the prompt succeeds, so a cancel
// leaves the listed mask as it was. The double click on the list comes here as well, and with
// nothing selected it ends in the same warning.
void TOptionsForm::IPFilterEditClick(QObject*) {
  const QList<QListWidgetItem*> selected = IPFiltersListBox->selectedItems();
  if (selected.isEmpty()) {
    WarnNoSelection(Russian(), "Что изменять-то?", "What to edit?");
    return;
  }
  QListWidgetItem* item = selected.first();
  const bool russian = Russian();
  QString mask = item->text();
  if (PromptForMask(QString::fromUtf8(Pick(russian, "Изменение диапазона IP", "Editing an IP range")),
                    QString::fromUtf8(Pick(russian, "Отредактируйте маску IP-адресов:", "Change IP address mask:")),
                    mask))
    item->setText(mask);
}

void TOptionsForm::IPFiltersListBoxDblClick(QObject* Sender) { IPFilterEditClick(Sender); }

void TOptionsForm::IPFilterRemoveClick(QObject*) {
  const QList<QListWidgetItem*> selected = IPFiltersListBox->selectedItems();
  if (selected.isEmpty()) {
    WarnNoSelection(Russian(), "Не знаю, что удалять", "Dont know what to remove");
    return;
  }
  // takeItem removes the item from the list without destroying it and passes ownership to the
  // caller, hence the delete.
  delete IPFiltersListBox->takeItem(IPFiltersListBox->row(selected.first()));
  // As with a system list box, deleting the selected line leaves no selection.
  IPFiltersListBox->clearSelection();
}

void TOptionsForm::IPFiltersClearClick(QObject*) {
  const bool russian = Russian();
  // Tested before the question, so the user is not asked to confirm the clearing of an empty list.
  if (IPFiltersListBox->count() == 0) {
    Warn(Pick(russian, "Список диапазонов IP пуст", "IP ranges list is empty"),
         Pick(russian, "Нечего удалять!", "There`s no thing to remove!"));
    return;
  }
  const int answer = platform::MessageBox(
      Pick(russian, "Будут удалены все показанные диапазоны!\nПодтверждаете?",
           "All ranges shown will be removed!\nDo You confirm?"),
      Pick(russian, "Очистка списка", "Clearing the list"), platform::MB_ICONQUESTION | platform::MB_YESNO);
  // Any answer other than Yes keeps the masks.
  if (answer == platform::IDYES) IPFiltersListBox->clear();
}

void TOptionsForm::TestipfiltButtonClick(QObject*) {
  // A tool for trying masks out: English only, and the answers to the prompts do not matter.
  QString address;
  QString mask;
  // The result is ignored: a cancel leaves address empty, which passes the character check, and
  // the test goes on to the mask.
  InputQuery(QStringLiteral("enter [fake] IP"), QString(), address, this);
  if (HasWrongChars(ToCoreText(address), true)) {
    Warn("This is not a valid [fake] IP", "Can`t test");
    return;
  }
  InputQuery(QStringLiteral("enter [fake] IP filtering mask"), QString(), mask, this);
  if (HasWrongChars(ToCoreText(mask), false)) {
    Warn("Wrong characters found in this [fake] IP range", "Can`t test");
    return;
  }
  // Compares just the two typed texts; neither the list nor the check box plays a part. A true
  // result means that the address is denied.
  const bool denied = owner_.TestWrongIP(ToCoreText(address), ToCoreText(mask));
  platform::MessageBox(denied ? "TForm1::TestWrongIP()==true (denied IP)" : "TForm1::TestWrongIP()==false (allowed IP)",
                       "Test result", platform::MB_ICONINFORMATION);
}
