/*
 * Shows the server's addresses as rows in a scrolling list. The fixed controls are made once in
 * the constructor, while FormShow deletes and rebuilds the rows from the address callback, decides
 * which labels are visible and ends with FitToRows. A language switch only sets new texts on the
 * controls and rows that exist, then fits the window again. The row buttons find their address
 * through RowOf, which compares widget pointers, so Rows must always match the living frames.
 */
#include "ui/devicesform.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include "widgets/fonts.h"
#include "ui/languagetables.h"
#include "ui/qrpicture.h"

// The address callback already runs during construction, through FormShow at the end, so it must
// be ready to be called by then. AnnouncingUnavailable is still empty at that point, and its label
// stays hidden until a later FormShow.
TDevicesForm::TDevicesForm(AddressSource addresses, std::function<bool()> asksForPassword, QWidget* parent)
    : QDialog(parent), addresses_(std::move(addresses)), asksForPassword_(std::move(asksForPassword)) {
  setObjectName(QStringLiteral("DevicesForm"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(DesignFont(QStringLiteral("MS Sans Serif"), 11));

  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(true);
  layout->addWidget(Label1);
  PasswordLabel = new QLabel(this);
  PasswordLabel->setObjectName(QStringLiteral("PasswordLabel"));
  PasswordLabel->setWordWrap(true);
  layout->addWidget(PasswordLabel);
  NoNetworkLabel = new QLabel(this);
  NoNetworkLabel->setObjectName(QStringLiteral("NoNetworkLabel"));
  NoNetworkLabel->setFont(DesignFont(QStringLiteral("MS Sans Serif"), 13, true));
  NoNetworkLabel->setWordWrap(true);
  layout->addWidget(NoNetworkLabel);

  AddressList = new QScrollArea(this);
  AddressList->setObjectName(QStringLiteral("AddressList"));
  AddressList->setWidgetResizable(true);
  AddressList->setFrameShape(QFrame::NoFrame);
  AddressList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* rows = new QWidget;
  rowsLayout_ = new QVBoxLayout(rows);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  // Has to stay the last item, because AddRow inserts at count() - 1: with two rows the count is 3
  // and the next frame goes to index 2.
  rowsLayout_->addStretch();
  // The scroll area takes ownership of the widget, which was made without a parent.
  AddressList->setWidget(rows);
  layout->addWidget(AddressList, 1);
  NotAvailableLabel = new QLabel(this);
  NotAvailableLabel->setObjectName(QStringLiteral("NotAvailableLabel"));
  NotAvailableLabel->setWordWrap(true);
  layout->addWidget(NotAvailableLabel);

  CloseButton = new QPushButton(this);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));
  CloseButton->setDefault(true);
  connect(CloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(CloseButton); });
  layout->addWidget(CloseButton, 0, Qt::AlignRight);

  // Comes after all controls are made, since it ends in FitToRows, which reads them. Rows is still
  // empty here, and FormShow then fills it using the language set by this call.
  ApplyLanguage(1);
  FormShow(this);
}

// Only exec refreshes the rows by itself; a caller that uses show() or open() has to call FormShow
// first.
int TDevicesForm::exec() {
  FormShow(this);
  return QDialog::exec();
}

void TDevicesForm::ApplyLanguage(int language) {
  // Checked before language_ is stored, so rows made later never look up texts for a language
  // outside 0 and 1.
  if (language != 0 && language != 1) return;
  language_ = language;
  // The rows are made at each showing; the table names their controls too, which the resolver leaves out.
  ApplyLanguageTexts(DevicesFormTexts(), language, [this](const char* control) -> QObject* {
    const std::string_view name(control);
    if (name.empty()) return this;
    if (name == "Label1") return Label1;
    if (name == "PasswordLabel") return PasswordLabel;
    if (name == "NoNetworkLabel") return NoNetworkLabel;
    if (name == "NotAvailableLabel") return NotAvailableLabel;
    if (name == "CloseButton") return CloseButton;
    return nullptr;
  });
  for (TAddressRow& row : Rows) ApplyRowTexts(row);
  // Captions of another length, also while the dialog is open.
  FitToRows();
}

void TDevicesForm::FormShow(QObject*) {
  // Deleting the frame deletes the row's labels and buttons with it and takes it out of the
  // layout. The pointers in Rows dangle until the clear that follows.
  for (TAddressRow& row : Rows) delete row.Frame;
  Rows.clear();
  // An unset callback counts as no addresses, which leads to the NoNetworkLabel case below.
  for (const DeviceAddress& address : addresses_ ? addresses_() : std::vector<DeviceAddress>{}) AddRow(address);
  NoNetworkLabel->setVisible(Rows.empty());
  Label1->setVisible(!Rows.empty());
  // The password callback is asked only when there are rows and the callback is set.
  PasswordLabel->setVisible(!Rows.empty() && asksForPassword_ && asksForPassword_());
  AddressList->setVisible(!Rows.empty());
  NotAvailableLabel->setVisible(AnnouncingUnavailable && AnnouncingUnavailable());
  // Comes last because hidden controls take no room in the measurement.
  FitToRows();
}

void TDevicesForm::AddRow(const DeviceAddress& address) {
  // Made without a parent; insertWidget below hands it to the widget inside the scroll area.
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("AddressRow"));
  frame->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QHBoxLayout(frame);

  auto* qr = new QLabel(frame);
  qr->setObjectName(QStringLiteral("QrCode"));
  // Drawn for the pixel ratio at this moment; the picture is made anew only when FormShow rebuilds
  // the row.
  const QPixmap picture = QrPicture(address.url, kQrSide, devicePixelRatioF());
  qr->setPixmap(picture);
  // Shown at its own size: any scaling would blur the modules.
  qr->setFixedSize(picture.deviceIndependentSize().toSize());
  layout->addWidget(qr, 0, Qt::AlignTop);

  auto* side = new QVBoxLayout;
  auto* link = new QLabel(frame);
  link->setObjectName(QStringLiteral("Link"));
  link->setTextFormat(Qt::RichText);
  // Both %1 markers take the same argument. Escaping keeps characters such as & or a quote in the
  // URL from breaking the markup.
  link->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(address.url.toHtmlEscaped()));
  link->setFont(DesignFont(QStringLiteral("MS Sans Serif"), 16, true));
  link->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // The label opens the link itself, so a click on it does not pass through OpenButtonClick.
  link->setOpenExternalLinks(true);
  side->addWidget(link);
  QLabel* note = nullptr;
  if (address.kind == AddressKind::LinkLocal) {
    note = new QLabel(frame);
    note->setObjectName(QStringLiteral("LinkLocalNote"));
    note->setWordWrap(true);
    side->addWidget(note);
  }
  QLabel* android = nullptr;
  if (address.kind == AddressKind::LocalName) {
    android = new QLabel(frame);
    android->setObjectName(QStringLiteral("AndroidNote"));
    android->setWordWrap(true);
    side->addWidget(android);
  }
  auto* buttons = new QHBoxLayout;
  auto* copy = new QPushButton(frame);
  copy->setObjectName(QStringLiteral("CopyButton"));
  auto* open = new QPushButton(frame);
  open->setObjectName(QStringLiteral("OpenButton"));
  buttons->addWidget(copy);
  buttons->addWidget(open);
  buttons->addStretch();
  side->addLayout(buttons);
  side->addStretch();
  layout->addLayout(side, 1);

  // The lambdas can hold plain button pointers, because each connection ends when its button is
  // deleted with the row.
  connect(copy, &QPushButton::clicked, this, [this, copy] { CopyButtonClick(copy); });
  connect(open, &QPushButton::clicked, this, [this, open] { OpenButtonClick(open); });
  // Before the stretch that keeps the rows at the top.
  rowsLayout_->insertWidget(rowsLayout_->count() - 1, frame);
  // The values follow the field order of TAddressRow. Several neighbours share a type, so a
  // swapped pair, such as copy and open, would still compile.
  Rows.push_back({address, frame, qr, link, note, android, copy, open});
  ApplyRowTexts(Rows.back());
}

void TDevicesForm::ApplyRowTexts(TAddressRow& row) {
  const auto text = [this](const char* control) { return TableText(DevicesFormTexts(), control, language_); };
  row.CopyButton->setText(text("CopyButton"));
  row.OpenButton->setText(text("OpenButton"));
  if (row.LinkLocalNote) row.LinkLocalNote->setText(text("LinkLocalNote"));
  if (row.AndroidNote) row.AndroidNote->setText(text("AndroidNote"));
  // A picture alone says nothing to a screen reader.
  row.QrCode->setAccessibleName(text("QrCode").arg(row.address.url));
}

// Works in two passes: first the width, from the widest row, then the height that the wrapped
// labels need at that width. Hence adjustSize must run before whole() reads width().
void TDevicesForm::FitToRows() {
  // As tall as the rows, up to what the screen leaves beside the other lines; the list scrolls beyond that.
  QWidget* rows = AddressList->widget();
  rows->adjustSize();
  const QSize need = rows->sizeHint();
  // The scroll bar's width is added because the horizontal bar is switched off: without it the
  // vertical bar would take its room from the rows.
  AddressList->setMinimumSize(need.width() + AddressList->verticalScrollBar()->sizeHint().width(), need.height());
  // Gives the wrapped labels a sensible line length: rows 620 wide give 480, rows 300 wide give
  // 300.
  Label1->setMinimumWidth(std::min(need.width(), 480));
  NotAvailableLabel->setMinimumWidth(Label1->minimumWidth());
  PasswordLabel->setMinimumWidth(Label1->minimumWidth());
  adjustSize();
  // The window's own minimum takes a wrapped label for one line: here its lines at this width count.
  const auto whole = [this] {
    return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : layout()->totalSizeHint().height();
  };
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  // A title bar's room left.
  const int room = screen ? screen->availableGeometry().height() - 40 : 760;
  // isHidden tells whether the list was hidden explicitly. isVisible would also be false for a
  // list in a dialog not yet shown, as when the constructor gets here.
  const int list = AddressList->isHidden() ? 0 : need.height();
  // whole() - list is the height of everything but the list. With room 1000, rows 1300 high and
  // whole() 1420, the other lines take 120, so the list gets 880 and scrolls. The outer max keeps
  // the result from going negative when the other lines alone exceed the room.
  AddressList->setMinimumHeight(std::max(0, std::min(list, room - (whole() - list))));
  setMinimumHeight(whole());
  resize(width(), minimumHeight());
}

// The pointer leads into Rows and is valid only until the rows are rebuilt. An unknown sender
// gives nullptr, and the click handlers then do nothing.
const TDevicesForm::TAddressRow* TDevicesForm::RowOf(QObject* sender) const {
  for (const TAddressRow& row : Rows)
    if (sender == row.CopyButton || sender == row.OpenButton) return &row;
  return nullptr;
}

void TDevicesForm::CopyButtonClick(QObject* Sender) {
  if (const TAddressRow* row = RowOf(Sender)) QGuiApplication::clipboard()->setText(row->address.url);
}

void TDevicesForm::OpenButtonClick(QObject* Sender) {
  if (const TAddressRow* row = RowOf(Sender)) QDesktopServices::openUrl(QUrl(row->address.url));
}

void TDevicesForm::CloseButtonClick(QObject*) { accept(); }
