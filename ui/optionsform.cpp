/*
 * Builds the options dialog in code, fills it from the server configuration and writes the user's
 * choices back when OK is accepted. The constructor makes the tabs, their controls and the focus
 * order; exec calls FormShow to load config_ into the controls before the dialog runs.
 * OKButtonClick first runs the checks, each of which can stop it with the dialog still open, then
 * copies the controls to config_ and notifies owner_. Cancel leaves config_ as it was.
 * ApplyLanguage replaces the English start texts by object name, so names here and in the language
 * tables must agree.
 */
#include "ui/optionsform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QTabWidget>

#include "core/desktopid.h"
#include "sys/autostart.h"
#include "fs/filesystem.h"
#include "sys/messagebox.h"
#include "sys/process.h"
#include "widgets/fonts.h"
#include "ui/autosizelabel.h"
#include "ui/controlcolours.h"
#include "ui/coretext.h"
#include "ui/languagetables.h"
#include "ui/sharedfolder.h"

namespace {

// The new control belongs to parent, which deletes it. The object name is what ApplyLanguage
// searches for, so renaming a control here without its table row leaves it in English. The
// geometry is relative to parent, which for most controls is a tab page and not the dialog.
template <class Control>
Control* Place(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* control = new Control(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  return control;
}

// The caption is a start text that ApplyLanguage overwrites when the table has a row for this
// name.
QCheckBox* PlaceCheckBox(QWidget* parent, const char* name, const char* caption, int left, int top, int width,
                         int height) {
  auto* box = Place<QCheckBox>(parent, name, left, top, width, height);
  box->setText(QString::fromUtf8(caption));
  return box;
}

QLabel* PlaceLabel(QWidget* parent, const char* name, const char* caption, int left, int top, int width,
                   int height) {
  auto* label = Place<QLabel>(parent, name, left, top, width, height);
  label->setText(QString::fromUtf8(caption));
  return label;
}

// The client area below the title bar and inside the frame of the designed
// 510 x 415 window.
constexpr int kClientWidth = 502;
constexpr int kClientHeight = 500;

}  // namespace

// The order of the steps matters: the pages exist before the Build methods place controls on them,
// and the controls exist before setTabOrder, ShowPasswordHint and FitLabels use them. No values
// from the configuration are put into the fields here; that is left to FormShow.
TOptionsForm::TOptionsForm(TServerConfig& config, TOptionsOwner& owner, QWidget* parent)
    : QDialog(parent), config_(config), owner_(owner) {
  setObjectName(QStringLiteral("OptionsForm"));
  setWindowTitle(QStringLiteral("Server options"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(DesignFont(QStringLiteral("MS Sans Serif"), 11));
  setGeometry(198, 107, kClientWidth, kClientHeight);

  PageControl1 = Place<QTabWidget>(this, "PageControl1", 2, 3, 499, 452);
  // Made without a parent, because addTab below takes the page over and makes the tab widget's
  // inner stack its parent.
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  TabSheet3 = new QWidget;
  TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
  PageControl1->addTab(TabSheet1, QStringLiteral("Main"));
  PageControl1->addTab(TabSheet2, QStringLiteral("Logs"));
  PageControl1->addTab(TabSheet3, QStringLiteral("IP Filtering"));

  BuildMainTab();
  BuildLogsTab();
  BuildIPFilterTab();

  OKButton = Place<QPushButton>(this, "OKButton", 160, 466, 75, 25);
  OKButton->setText(QStringLiteral("OK"));
  // Enter pressed in a field of the dialog triggers OK.
  OKButton->setDefault(true);
  CancelButton = Place<QPushButton>(this, "CancelButton", 276, 466, 75, 25);
  CancelButton->setText(QStringLiteral("Cancel"));
  // The handlers take the sender as an argument but do not read it. That is why FormShow can call
  // some of them directly with the form itself.
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(OKButton); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(CancelButton); });

  // Each call puts its second control right after its first, so the pairs form one chain and must
  // stay in this sequence. A new control in the middle needs two pairs: one from its predecessor
  // and one to its successor.
  setTabOrder(RootPath, BrowseButton);
  setTabOrder(BrowseButton, Language);
  setTabOrder(Language, PortEdit);
  setTabOrder(PortEdit, ShowStatCheckBox);
  setTabOrder(ShowStatCheckBox, ShowCatContCheckBox);
  setTabOrder(ShowCatContCheckBox, HideOnStartCheckBox);
  setTabOrder(HideOnStartCheckBox, SendServerHeaderCheckBox);
  setTabOrder(SendServerHeaderCheckBox, StartWithSessionCheckBox);
  setTabOrder(StartWithSessionCheckBox, IndexCssURL);
  setTabOrder(IndexCssURL, AuthOnCheckBox);
  setTabOrder(AuthOnCheckBox, PasswordEdit);
  setTabOrder(PasswordEdit, LogSessionsCheckBox);
  setTabOrder(LogSessionsCheckBox, LogConnectsCheckBox);
  setTabOrder(LogConnectsCheckBox, LogFilesCheckBox);
  setTabOrder(LogFilesCheckBox, LogHeadersCheckBox);
  setTabOrder(LogHeadersCheckBox, LogDebugCheckBox);
  setTabOrder(LogDebugCheckBox, LogRemoteHostsCheckBox);
  setTabOrder(LogRemoteHostsCheckBox, TestipfiltButton);
  setTabOrder(TestipfiltButton, UseIPFilteringCheckBox);
  setTabOrder(UseIPFilteringCheckBox, IPFiltersListBox);
  setTabOrder(IPFiltersListBox, IPFilterAdd);
  setTabOrder(IPFilterAdd, IPFilterEdit);
  setTabOrder(IPFilterEdit, IPFilterRemove);
  setTabOrder(IPFilterRemove, IPFiltersClear);
  setTabOrder(IPFiltersClear, OKButton);
  setTabOrder(OKButton, CancelButton);
  // The Main tab's last rows, top to bottom, are its last stops, after whichever
  // control its chain ends with.
  QWidget* last = LogSessionsCheckBox->previousInFocusChain();
  // Each row is inserted behind last and then becomes last itself, so the rows keep the order of
  // this list. They land between the end of the Main tab's chain and LogSessionsCheckBox:
  // PasswordEdit, AnnounceCheckBox, ZipFoldersCheckBox and so on.
  for (QWidget* row : std::initializer_list<QWidget*>{AnnounceCheckBox, ZipFoldersCheckBox, ListingStyleBox,
                                                      UploadCheckBox, UploadDirEdit, UploadBrowseButton,
                                                      DlnaCheckBox}) {
    setTabOrder(last, row);
    last = row;
  }
  ShowPasswordHint();
  FitLabels();
}

// The check boxes are connected through clicked, which fires for the user's action but not for
// setChecked. Code that sets a box must therefore call the matching handler itself, as FormShow
// does. Rows are not created in their visual order, so the focus order is set explicitly in the
// constructor.
void TOptionsForm::BuildMainTab() {
  QWidget* page = TabSheet1;
  Label1 = PlaceLabel(page, "Label1", "Server root path:", 33, 18, 79, 13);
  RootPath = Place<QLineEdit>(page, "RootPath", 206, 14, 189, 21);
  // Screen readers name the field by its caption.
  Label1->setBuddy(RootPath);
  BrowseButton = Place<QPushButton>(page, "BrowseButton", 399, 13, 78, 23);
  BrowseButton->setText(QStringLiteral("Browse…"));
  BrowseButton->setToolTip(QStringLiteral("Choose the server root folder"));
  BrowseButton->setAccessibleName(QStringLiteral("Choose the server root folder"));
  // The folder dialog is called through this member, so it can be replaced by another function.
  // Both Browse handlers do nothing when it is empty, and both take an empty result as a cancelled
  // choice.
  ChooseFolder = [](QWidget* parent, const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
  };
  connect(BrowseButton, &QPushButton::clicked, this, [this] { BrowseButtonClick(BrowseButton); });
  Label3 = PlaceLabel(page, "Label3", "Interface language:", 34, 53, 92, 13);
  Language = Place<QComboBox>(page, "Language", 206, 49, 145, 21);
  // The position of an item is the value stored in config_.Language: 0 is Russian and 1 is
  // English. The same numbers select the column in the language tables and the Item0 and Item1
  // rows.
  Language->addItems({QStringLiteral("Russian"), QStringLiteral("English")});
  Label5 = PlaceLabel(page, "Label5", "Port:", 366, 53, 34, 13);
  PortEdit = Place<QLineEdit>(page, "PortEdit", 412, 49, 65, 21);
  ShowStatCheckBox = PlaceCheckBox(page, "ShowStatCheckBox", "Monitor statistics at runtime", 34, 87, 348, 17);
  ShowCatContCheckBox = PlaceCheckBox(page, "ShowCatContCheckBox", "Show catalog contents when no index file exist",
                                      34, 116, 426, 17);
  Label4 = PlaceLabel(page, "Label4", "Stylesheet (CSS) file URL for index-pages:", 87, 134, 198, 13);
  Label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  IndexCssURL = Place<QLineEdit>(page, "IndexCssURL", 289, 131, 187, 21);
  HideOnStartCheckBox = PlaceCheckBox(page, "HideOnStartCheckBox", "Hide in system tray when start", 34, 155, 348, 17);
  SendServerHeaderCheckBox =
      PlaceCheckBox(page, "SendServerHeaderCheckBox", "Send \"Server:\" HTTP header", 34, 183, 348, 17);
  StartWithSessionCheckBox =
      PlaceCheckBox(page, "StartWithSessionCheckBox", "Start with the desktop session", 34, 211, 426, 17);
  // The tab's last rows: what the share offers the home network.
  AnnounceCheckBox = PlaceCheckBox(page, "AnnounceCheckBox", "Announce on the home network", 34, 291, 426, 17);
  ZipFoldersCheckBox =
      PlaceCheckBox(page, "ZipFoldersCheckBox", "Offer folders as .zip downloads", 34, 319, 426, 17);
  ListingStyleLabel = PlaceLabel(page, "ListingStyleLabel", "Listing page:", 34, 351, 92, 13);
  ListingStyleBox = Place<QComboBox>(page, "ListingStyleBox", 206, 347, 145, 21);
  // The index is stored as config_.ListingStyle, so Modern must stay at position 1, the value
  // FormShow tests for.
  ListingStyleBox->addItems({QStringLiteral("Classic"), QStringLiteral("Modern")});
  ListingStyleLabel->setBuddy(ListingStyleBox);
  UploadCheckBox = PlaceCheckBox(page, "UploadCheckBox", "Accept uploads into:", 34, 381, 168, 17);
  UploadDirEdit = Place<QLineEdit>(page, "UploadDirEdit", 206, 379, 189, 21);
  UploadDirEdit->setAccessibleName(QStringLiteral("Folder for uploads"));
  UploadBrowseButton = Place<QPushButton>(page, "UploadBrowseButton", 399, 378, 78, 23);
  UploadBrowseButton->setText(QStringLiteral("Browse…"));
  UploadBrowseButton->setToolTip(QStringLiteral("Choose the folder for uploads"));
  UploadBrowseButton->setAccessibleName(QStringLiteral("Choose the folder for uploads"));
  DlnaCheckBox =
      PlaceCheckBox(page, "DlnaCheckBox", "Share with TVs and media players (DLNA)", 34, 407, 426, 17);
  DlnaCheckBox->setToolTip(QStringLiteral("Televisions cannot give a password: off while the share asks for one"));
  // dlnaWanted_ records what the user chose, apart from what the box shows. With toggled instead
  // of clicked, the unticking in ShowDlnaUsable would overwrite that choice.
  connect(DlnaCheckBox, &QCheckBox::clicked, this, [this] { dlnaWanted_ = DlnaCheckBox->isChecked(); });
  connect(UploadCheckBox, &QCheckBox::clicked, this, [this] { UploadCheckBoxClick(UploadCheckBox); });
  connect(UploadBrowseButton, &QPushButton::clicked, this, [this] { UploadBrowseButtonClick(UploadBrowseButton); });
  connect(ShowCatContCheckBox, &QCheckBox::clicked, this, [this] { ShowCatContCheckBoxClick(ShowCatContCheckBox); });
  AuthOnCheckBox = PlaceCheckBox(page, "AuthOnCheckBox", "Ask for a password", 34, 239, 240, 17);
  PasswordEdit = Place<QLineEdit>(page, "PasswordEdit", 289, 237, 187, 21);
  PasswordEdit->setEchoMode(QLineEdit::Password);
  PasswordEdit->setAccessibleName(QStringLiteral("Password"));
  // The hint is kept apart from the field because ShowPasswordHint blanks the placeholder while no
  // password is set. This English text serves until ApplyLanguage replaces it.
  passwordHint_ = QStringLiteral("(unchanged)");
  PasswordNote = PlaceLabel(page, "PasswordNote",
                            "The password keeps guests out, but it crosses the network unencrypted.", 34, 263, 442, 13);
  connect(AuthOnCheckBox, &QCheckBox::clicked, this, [this] { AuthOnCheckBoxClick(AuthOnCheckBox); });
  // A second connection to the same signal: slots run in the order they were connected, so one
  // click updates the password field and then the DLNA box.
  connect(AuthOnCheckBox, &QCheckBox::clicked, this, [this] { ShowDlnaUsable(); });
}

// Each box stands for the flag of the same name in config_. A new one also needs a line in
// FormShow and OKButtonClick, a row in the language table and a place in the focus chain.
void TOptionsForm::BuildLogsTab() {
  QWidget* page = TabSheet2;
  Label2 = PlaceLabel(page, "Label2", "Save in log file information on:", 17, 10, 141, 13);
  LogSessionsCheckBox = PlaceCheckBox(page, "LogSessionsCheckBox", "sessions", 31, 33, 388, 17);
  LogConnectsCheckBox = PlaceCheckBox(page, "LogConnectsCheckBox", "connections", 31, 61, 388, 17);
  LogFilesCheckBox = PlaceCheckBox(page, "LogFilesCheckBox", "requested files (paths)", 31, 89, 388, 17);
  LogHeadersCheckBox = PlaceCheckBox(page, "LogHeadersCheckBox", "client request headers", 31, 116, 388, 17);
  LogDebugCheckBox = PlaceCheckBox(page, "LogDebugCheckBox", "(debug info)", 31, 142, 388, 17);
  LogRemoteHostsCheckBox = PlaceCheckBox(page, "LogRemoteHostsCheckBox", "remote hosts", 31, 168, 388, 17);
}

// Reloading the controls before each run discards whatever was typed in an earlier run that ended
// with Cancel.
int TOptionsForm::exec() {
  FormShow(this);
  return QDialog::exec();
}

// Rewrites the texts first, then repairs what depends on them: the saved hint, the placeholder and
// the label sizes. A language other than 0 or 1 leaves the texts and the saved hint unchanged.
void TOptionsForm::ApplyLanguage(int language) {
  ApplyLanguageTexts(OptionsFormTexts(), language, [this](const char* control) -> QObject* {
    // The row without a control name is the window title, so it resolves to the form.
    if (!*control) return this;
    // findChild searches the whole tree, so controls on the tab pages are found from the form. It
    // returns nullptr for an unknown name, and SetTargetText skips that row.
    return findChild<QObject*>(QString::fromLatin1(control));
  });
  // The table has just put the translated hint into the placeholder, and it is saved from there.
  // For another language nothing was written, the placeholder may be blank, and reading it back
  // would lose the hint.
  if (language == 0 || language == 1) passwordHint_ = PasswordEdit->placeholderText();
  ShowPasswordHint();
  FitLabels();
}

// "(unchanged)" makes sense only when a password is already stored, which a non-empty AuthHash
// shows. Without one the field stays blank, since CheckPassword will ask for a password if the box
// is ticked.
void TOptionsForm::ShowPasswordHint() {
  PasswordEdit->setPlaceholderText(config_.AuthHash.empty() ? QString() : passwordHint_);
}

// The translations differ in length, so this has to run again after every change of the captions.
// A new label joins the list by hand.
void TOptionsForm::FitLabels() {
  for (QLabel* label : {Label1, Label3, Label4, Label2, Label5, PasswordNote, ListingStyleLabel}) FitToText(label);
}

void TOptionsForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The page control keeps its margins to all four sides; the buttons stay put.
  PageControl1->setGeometry(2, 3, width() - (kClientWidth - 2 - 499), height() - (kClientHeight - 3 - 452));
}

// Goes by the stored language, not by the list on the form. Someone who has just picked English
// still gets the checks' messages in Russian until OK has gone through.
bool TOptionsForm::Russian() const { return config_.Language == 0; }

// The mirror image of the copying in OKButtonClick: a setting added to one has to be added to the
// other, or OK would save a stale control value. The handlers called at the end bring dependent
// controls into line, because setChecked does not emit clicked.
void TOptionsForm::FormShow(QObject*) {
  const TServerConfig& f = config_;
  RootPath->setText(FromCoreText(f.RootPath));
  // An index outside the list leaves nothing selected.
  Language->setCurrentIndex(f.Language);
  ShowStatCheckBox->setChecked(f.ShowStat);
  ShowCatContCheckBox->setChecked(f.ShowCatCont);
  HideOnStartCheckBox->setChecked(f.HideOnStart);
  LogSessionsCheckBox->setChecked(f.LogSessions);
  LogConnectsCheckBox->setChecked(f.LogConnects);
  LogFilesCheckBox->setChecked(f.LogFiles);
  LogHeadersCheckBox->setChecked(f.LogHeaders);
  LogDebugCheckBox->setChecked(f.LogDebug);
  LogRemoteHostsCheckBox->setChecked(f.LogRemoteHosts);
  UseIPFilteringCheckBox->setChecked(f.UseIPFiltering);
  // The form is reused between runs, so without this the masks of the last run would be listed
  // twice.
  IPFiltersListBox->clear();
  for (const std::string& mask : f.WrongIPs) IPFiltersListBox->addItem(FromCoreText(mask));
  SendServerHeaderCheckBox->setChecked(f.SendServerHeader);
  // The entry itself is the state: the user or the desktop's settings may have removed it.
  StartWithSessionCheckBox->setChecked(platform::AutostartEntryExists(kDesktopId));
  IndexCssURL->setText(FromCoreText(f.IndexCssURL));
  PortEdit->setText(QString::number(f.Port));
  AnnounceCheckBox->setChecked(f.Announce);
  ZipFoldersCheckBox->setChecked(f.ZipFolders);
  // A value neither page stands for shows, and serves, the classic one.
  ListingStyleBox->setCurrentIndex(f.ListingStyle == 1 ? 1 : 0);
  // Off, the field suggests the root's Uploads folder, to be ticked.
  UploadCheckBox->setChecked(!f.UploadDir.empty());
  UploadDirEdit->setText(f.UploadDir.empty() ? FromCoreText(f.RootPath) + QStringLiteral("\\Uploads")
                                             : FromCoreText(f.UploadDir));
  // Must follow setChecked above, since the handler reads the box to enable or disable the folder
  // field and its button.
  UploadCheckBoxClick(this);
  AuthOnCheckBox->setChecked(f.AuthOn);
  // ShowDlnaUsable reads both dlnaWanted_ and AuthOnCheckBox, so both have to be set before it is
  // called.
  dlnaWanted_ = f.Dlna;
  ShowDlnaUsable();
  // The stored password is never shown. An empty field means "keep it", and the placeholder says
  // so when there is one.
  PasswordEdit->clear();
  ShowPasswordHint();
  UpdateIPFilterControls();
  ShowCatContCheckBoxClick(this);
  AuthOnCheckBoxClick(this);
}

// Gives the root as the program uses it, with a home shorthand expanded and converted to the
// program's path form. Other text is returned as typed. It works on a copy, so the field itself
// does not change.
QString TOptionsForm::TypedRoot() const {
  QString root = RootPath->text();
  if (ExpandHome(root)) root = ProgramPathForm(root);
  return root;
}

// Disables the controls but keeps the typed folder, so unticking and ticking the box again loses
// nothing while the dialog is open.
void TOptionsForm::UploadCheckBoxClick(QObject*) {
  UploadDirEdit->setEnabled(UploadCheckBox->isChecked());
  UploadBrowseButton->setEnabled(UploadCheckBox->isChecked());
}

// Opens the dialog at the typed upload folder when that exists, else at the typed root, because
// the suggested folder is often not made yet. The choice goes only into the field; config_ changes
// on OK.
void TOptionsForm::UploadBrowseButtonClick(QObject*) {
  if (!ChooseFolder) return;
  QString typed = UploadDirEdit->text();
  // The steps go from the typed text to the program's path form and then to a real folder for the
  // file dialog. The chosen folder takes the way back through ProgramPathForm.
  if (ExpandHome(typed)) typed = ProgramPathForm(typed);
  QString start = RootFolder(ToCoreText(typed));
  if (!QFileInfo(start).isDir()) start = RootFolder(ToCoreText(TypedRoot()));
  // The button's tooltip serves as the dialog's caption, so it is already in the current language.
  const QString chosen = ChooseFolder(this, UploadBrowseButton->toolTip(), start);
  if (chosen.isEmpty()) return;
  UploadDirEdit->setText(ProgramPathForm(chosen));
  UploadDirEdit->setFocus();
}

// Works like the upload variant, but falls back to the home folder when the typed root is not a
// folder.
void TOptionsForm::BrowseButtonClick(QObject*) {
  if (!ChooseFolder) return;
  // Opens where the field points, while that is a folder.
  QString start = RootFolder(ToCoreText(TypedRoot()));
  if (!QFileInfo(start).isDir()) start = HomeFolder();
  const QString chosen = ChooseFolder(this, BrowseButton->toolTip(), start);
  if (chosen.isEmpty()) return;
  RootPath->setText(ProgramPathForm(chosen));
  RootPath->setFocus();
}

// Returns true at once for a folder that SharesEverything does not flag, so most roots raise no
// question. root must already be expanded, as TypedRoot returns it. Any answer but Yes returns
// false and puts the user back in the root field.
bool TOptionsForm::ConfirmWideShare(const QString& root) {
  const QString folder = RootFolder(ToCoreText(root));
  if (!SharesEverything(folder)) return true;
  const std::string shown = ToCoreText(folder) + "\n\n";
  const int answer =
      Russian() ? platform::MessageBox(
                      shown + "Все файлы в этой папке будут видны всем устройствам вашей сети. Открыть к ней доступ?",
                      "ОТКРЫТЬ ДОСТУП КО ВСЕМ ФАЙЛАМ?", platform::MB_YESNO | platform::MB_ICONQUESTION)
                : platform::MessageBox(
                      shown + "Every file in this folder will be visible to every device on your network. Share it?",
                      "SHARE EVERY FILE?", platform::MB_YESNO | platform::MB_ICONQUESTION);
  if (answer == platform::IDYES) return true;
  PageControl1->setCurrentWidget(TabSheet1);
  if (RootPath->isEnabled()) RootPath->setFocus();
  return false;
}

// Checks run in a fixed order, and the first failure shows its message, opens the tab concerned,
// focuses the field and returns. config_ is written only after the last one has passed, so a
// refused OK never leaves it half changed.
void TOptionsForm::OKButtonClick(QObject*) {
  TServerConfig& f = config_;
  QString root = RootPath->text();
  // Removes one trailing backslash and shows the result in the field: "C:\Share\" becomes
  // "C:\Share".
  if (root.endsWith(QLatin1Char('\\'))) {
    root.chop(1);
    RootPath->setText(root);
  }
  // "~" and "~/..." name the home folder; the field keeps what the user typed.
  root = TypedRoot();
  if (!platform::DirectoryExists(ToCoreText(root))) {
    if (Russian())
      platform::MessageBox("Указанный путь должен существовать!", "НЕВЕРНЫЙ КОРНЕВОЙ КАТАЛОГ", platform::MB_ICONWARNING);
    else
      platform::MessageBox("Specified path must exist!", "WRONG ROOT PATH", platform::MB_ICONWARNING);
    PageControl1->setCurrentWidget(TabSheet1);
    if (RootPath->isEnabled()) RootPath->setFocus();
    return;
  }
  const QString css = IndexCssURL->text();
  // Refuses what looks like a local path: a backslash anywhere, or a colon as the second
  // character. "C:/style.css" has its colon at index 1 and is refused, while "http:" has it at
  // index 4 and "/style.css" has none (-1), so both pass. An empty field passes too. The check
  // also runs when ShowCatContCheckBox is off, as the text is saved either way.
  if (css.contains(QLatin1Char('\\')) || css.indexOf(QLatin1Char(':')) == 1) {
    if (Russian())
      platform::MessageBox(
          "Вы не можете вводить локальные пути в этот URL!\nURL должен быть АДРЕСОМ ИНТЕРНЕТ.\n"
          "Просьба прочесть РУКОВОДСТВО ПОЛЬЗОВАТЕЛЯ.",
          "НЕВЕРНЫЙ URL CSS-ФАЙЛА ДЛЯ ИНДЕКС-СТРАНИЦ", platform::MB_ICONWARNING);
    else
      platform::MessageBox(
          "You cannot enter local file paths in this URL!\nThe URL should be an INTERNET ADDRESS.\n"
          "Please read USER`S MANUAL.",
          "WRONG URL OF CSS-FILE FOR INDEX-PAGES", platform::MB_ICONWARNING);
    PageControl1->setCurrentWidget(TabSheet1);
    if (IndexCssURL->isEnabled()) IndexCssURL->setFocus();
    return;
  }
  // Spaces around the number are dropped first. The return below for an empty optional is what
  // makes *port valid further down.
  const std::optional<int> port = PortFromText(PortEdit->text().trimmed().toStdString());
  if (!port) {
    if (Russian())
      platform::MessageBox("Порт должен быть числом от 1 до 65535!", "НЕВЕРНЫЙ ПОРТ", platform::MB_ICONWARNING);
    else
      platform::MessageBox("Port must be a number from 1 to 65535!", "WRONG PORT", platform::MB_ICONWARNING);
    PageControl1->setCurrentWidget(TabSheet1);
    if (PortEdit->isEnabled()) PortEdit->setFocus();
    return;
  }
  // Stays empty when the box is off. There is no separate flag: an empty UploadDir is what
  // FormShow reads as "uploads off", which is why a ticked box with an empty field has to be
  // refused.
  QString uploads;
  if (UploadCheckBox->isChecked()) {
    uploads = UploadDirEdit->text().trimmed();
    if (ExpandHome(uploads)) uploads = ProgramPathForm(uploads);
    // A folder not there yet, such as the suggested one, is made.
    const QString folder = RootFolder(ToCoreText(uploads));
    // mkpath creates missing parent folders as well and succeeds when the folder already exists,
    // so pressing OK again after a later refusal is no problem.
    if (uploads.isEmpty() || !QDir().mkpath(folder)) {
      if (Russian())
        platform::MessageBox("Папку для принятых файлов не удалось создать!", "НЕВЕРНАЯ ПАПКА ДЛЯ ФАЙЛОВ",
                             platform::MB_ICONWARNING);
      else
        platform::MessageBox("The folder for uploads could not be made!", "WRONG UPLOAD FOLDER",
                             platform::MB_ICONWARNING);
      PageControl1->setCurrentWidget(TabSheet1);
      if (UploadDirEdit->isEnabled()) UploadDirEdit->setFocus();
      return;
    }
  }
  if (!CheckPassword()) return;
  // After the other checks, so that a "yes" is not followed by a refusal.
  if (!ConfirmWideShare(root)) return;
  // Comes last because it changes something outside the form, the autostart entry, and can still
  // fail. Any check placed after it could refuse the dialog with the entry already changed.
  if (!ApplyStartWithSession()) return;
  // Has to be worked out before f.Language is overwritten below; afterwards the two would always
  // be equal.
  const bool languageChanged = Language->currentIndex() != f.Language;

  // Stores the expanded path, not the field's text, so "~" does not reach the configuration.
  f.RootPath = ToCoreText(root);
  f.Language = Language->currentIndex();
  f.ShowStat = ShowStatCheckBox->isChecked();
  f.ShowCatCont = ShowCatContCheckBox->isChecked();
  f.HideOnStart = HideOnStartCheckBox->isChecked();
  f.LogSessions = LogSessionsCheckBox->isChecked();
  f.LogConnects = LogConnectsCheckBox->isChecked();
  f.LogFiles = LogFilesCheckBox->isChecked();
  f.LogHeaders = LogHeadersCheckBox->isChecked();
  f.LogDebug = LogDebugCheckBox->isChecked();
  f.LogRemoteHosts = LogRemoteHostsCheckBox->isChecked();
  f.UseIPFiltering = UseIPFilteringCheckBox->isChecked();
  // The list box holds the edited masks, so the stored list is rebuilt from it in the same order.
  f.WrongIPs.clear();
  for (int i = 0; i < IPFiltersListBox->count(); ++i) f.WrongIPs.push_back(ToCoreText(IPFiltersListBox->item(i)->text()));
  f.SendServerHeader = SendServerHeaderCheckBox->isChecked();
  f.IndexCssURL = ToCoreText(css);
  f.Port = *port;
  f.Announce = AnnounceCheckBox->isChecked();
  f.ZipFolders = ZipFoldersCheckBox->isChecked();
  f.ListingStyle = ListingStyleBox->currentIndex();
  f.UploadDir = ToCoreText(uploads);
  f.AuthOn = AuthOnCheckBox->isChecked();
  // Saves the wish and not the box. If the user ticks DLNA and then asks for a password, the box
  // turns off and grey, but true is stored, and the tick returns once the password is switched
  // off.
  f.Dlna = dlnaWanted_;
  // Typed only where the box is ticked; the field forgets it at once.
  const std::string password = f.AuthOn ? ToCoreText(PasswordEdit->text()) : std::string();
  PasswordEdit->clear();
  // An empty text keeps the stored password; CheckPassword has made sure there is one if the box
  // is ticked. The password is handed over before OptionsApplied, so the owner has it by the time
  // the new settings are announced.
  if (!password.empty()) owner_.PasswordChosen(password);

  // Called once config_ is complete and before the dialog closes.
  owner_.OptionsApplied(languageChanged);
  accept();
}

// Passes when no password is asked for, when a new one has been typed, or when one is already
// stored. Only a ticked box with an empty field and an empty AuthHash is refused.
bool TOptionsForm::CheckPassword() {
  if (!AuthOnCheckBox->isChecked() || !PasswordEdit->text().isEmpty() || !config_.AuthHash.empty()) return true;
  if (Russian())
    platform::MessageBox("Введите пароль, который сервер будет запрашивать!", "НЕТ ПАРОЛЯ", platform::MB_ICONWARNING);
  else
    platform::MessageBox("Type the password the server is to ask for!", "NO PASSWORD", platform::MB_ICONWARNING);
  PageControl1->setCurrentWidget(TabSheet1);
  if (PasswordEdit->isEnabled()) PasswordEdit->setFocus();
  return false;
}

// Makes the autostart entry match the box: ticked writes it, unticked removes it. Returns true on
// success. On failure the message gives the entry's path, the box gets the focus, and the caller
// stops before config_ is touched.
bool TOptionsForm::ApplyStartWithSession() {
  const bool start = StartWithSessionCheckBox->isChecked();
  // Written again on every OK, so Exec follows the program when it has moved.
  if (start ? platform::WriteAutostartEntry(kDesktopId, kDesktopName, platform::ProgramPath())
            : platform::RemoveAutostartEntry(kDesktopId))
    return true;
  const std::string path = platform::AutostartEntryPath(kDesktopId);
  if (Russian())
    platform::MessageBox((start ? "Не удалось записать файл автозапуска\n" : "Не удалось удалить файл автозапуска\n") + path,
                         "АВТОЗАПУСК", platform::MB_ICONWARNING);
  else
    platform::MessageBox((start ? "Cannot write the autostart entry\n" : "Cannot remove the autostart entry\n") + path,
                         "AUTOSTART", platform::MB_ICONWARNING);
  PageControl1->setCurrentWidget(TabSheet1);
  StartWithSessionCheckBox->setFocus();
  return false;
}

// Nothing has to be undone, as edits live only in the controls until OK, and the next exec reloads
// them.
void TOptionsForm::CancelButtonClick(QObject*) { reject(); }

// The stylesheet address only matters for generated listings, so its field follows that box. OK
// still saves the text when the box is off.
void TOptionsForm::ShowCatContCheckBoxClick(QObject*) { SetUsableLook(IndexCssURL, ShowCatContCheckBox->isChecked()); }

// Unlike the stylesheet address, text left in this field while the box is off is dropped by
// OKButtonClick.
void TOptionsForm::AuthOnCheckBoxClick(QObject*) { SetUsableLook(PasswordEdit, AuthOnCheckBox->isChecked()); }

// The box is ticked only when no password is asked for and DLNA is wanted. With dlnaWanted_ true,
// ticking "Ask for a password" shows it off and disabled, and unticking that brings the tick back.
// dlnaWanted_ is only read here, which is what lets the choice survive.
void TOptionsForm::ShowDlnaUsable() {
  const bool usable = !AuthOnCheckBox->isChecked();
  DlnaCheckBox->setEnabled(usable);
  DlnaCheckBox->setChecked(usable && dlnaWanted_);
}
