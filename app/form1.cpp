#include "app/form1.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <string>

#include "sys/messagebox.h"
#include "widgets/application.h"
#include "widgets/fonts.h"
#include "traycomp/traycomp.h"
#include "ui/aboutbox.h"
#include "ui/devicesform.h"
#include "ui/languagetables.h"
#include "ui/optionsform.h"
#include "ui/sharedfolder.h"

namespace {
QLabel* MakeLabel(QWidget* parent, const QString& text, int pixelSize, bool bold = false) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(DesignFont(QStringLiteral("MS Sans Serif"), pixelSize, bold));
  return label;
}

QPushButton* MakeButton(QWidget* parent, const QString& text, int pixelSize, bool bold = false) {
  auto* button = new QPushButton(text, parent);
  button->setFont(DesignFont(QStringLiteral("MS Sans Serif"), pixelSize, bold));
  return button;
}
}  // namespace

TForm1::TForm1(const HostOptions& options, QWidget* parent) : QWidget(parent), TServerHost(options) {
  setWindowTitle(QStringLiteral("Ambrel"));
  setFont(DesignFont(QStringLiteral("MS Sans Serif"), 11));
  // The client area of a 506 x 375 frame.
  move(198, 107);
  resize(498, 348);
  if (TApplication* app = TApplication::Instance(); app && !app->MainForm()) app->SetMainForm(this);

  // Created in tab order, which is also the focus order.
  Label1 = MakeLabel(this, QStringLiteral("Interface language:"), 16, true);
  Label1->setGeometry(50, 15, 158, 20);
  LangComboBox = new QComboBox(this);
  LangComboBox->addItems({QStringLiteral("Русский"), QStringLiteral("English")});
  LangComboBox->setGeometry(216, 15, 145, 21);
  // Only the user's pick switches the language; a selection made by program does not.
  connect(LangComboBox, &QComboBox::activated, this, [this] { LangComboBoxChange(LangComboBox); });
  OptionsButton = MakeButton(this, QStringLiteral("Options..."), 13);
  OptionsButton->setGeometry(52, 68, 176, 35);
  connect(OptionsButton, &QPushButton::clicked, this, [this] { OptionsButtonClick(OptionsButton); });
  AboutBtn = new QPushButton(this);
  QIcon about;
  about.addFile(QStringLiteral(":/icons/about-24.png"));
  about.addFile(QStringLiteral(":/icons/about-48.png"));
  AboutBtn->setIcon(about);
  AboutBtn->setIconSize(QSize(24, 24));
  AboutBtn->setToolTip(QStringLiteral("About Ambrel"));
  AboutBtn->setGeometry(237, 68, 41, 35);
  connect(AboutBtn, &QPushButton::clicked, this, [this] { AboutBtnClick(AboutBtn); });
  HideButton = MakeButton(this, QStringLiteral("Hide"), 13, true);
  HideButton->setGeometry(302, 68, 157, 35);
  connect(HideButton, &QPushButton::clicked, this, [this] { HideButtonClick(HideButton); });
  Label2 = MakeLabel(this, QStringLiteral("Statistics:"), 13);
  Label2->setGeometry(51, 136, 56, 16);
  StatLabel1 = MakeLabel(this, QStringLiteral("--"), 13);
  StatLabel1->move(53, 158);
  StatLabel2 = MakeLabel(this, QStringLiteral("--"), 13);
  StatLabel2->move(53, 181);
  AddressLink = new QLabel(this);
  AddressLink->setObjectName(QStringLiteral("AddressLink"));
  AddressLink->setFont(DesignFont(QStringLiteral("MS Sans Serif"), 13));
  AddressLink->setTextFormat(Qt::RichText);
  AddressLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // A long line (the Russian one without a network) wraps inside the window.
  AddressLink->setWordWrap(true);
  AddressLink->move(51, 250);
  connect(AddressLink, &QLabel::linkActivated, this, [this] { AddressLinkClick(AddressLink); });
  SharedFolderLink = new QLabel(this);
  SharedFolderLink->setObjectName(QStringLiteral("SharedFolderLink"));
  SharedFolderLink->setFont(DesignFont(QStringLiteral("MS Sans Serif"), 13));
  SharedFolderLink->setTextFormat(Qt::RichText);
  SharedFolderLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  SharedFolderLink->move(51, 276);
  connect(SharedFolderLink, &QLabel::linkActivated, this, [this] { SharedFolderLinkClick(SharedFolderLink); });
  OpenFolder = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  // Filled at the first showing (the language switch), after a test has given its interfaces.
  FitLabels();

  Timer1 = new QTimer(this);
  Timer1->setInterval(5000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
  Timer1->start();

  PopupMenu1 = new QMenu(this);
  Restore = PopupMenu1->addAction(QStringLiteral("Show"));
  QFont bold = Restore->font();
  bold.setBold(true);
  Restore->setFont(bold);
  PopupMenu1->setDefaultAction(Restore);
  N1 = PopupMenu1->addSeparator();
  Devices = PopupMenu1->addAction(QStringLiteral("Open on another device…"));
  connect(Devices, &QAction::triggered, this, [this] { DevicesClick(Devices); });
  Exit = PopupMenu1->addAction(QStringLiteral("Exit"));
  connect(Restore, &QAction::triggered, this, [this] { RestoreClick(Restore); });
  connect(Exit, &QAction::triggered, this, [this] { ExitClick(Exit); });

  TrayComp1 = new TTrayComp(this);
  TrayComp1->SetVisible(true);
  TrayComp1->SetHint(QStringLiteral("Ambrel"));
  TrayComp1->SetPopupMenu(PopupMenu1);
  TrayComp1->SetHide(true);
  TrayComp1->SetRestoreOn(arLeftDblClick);
  TrayComp1->SetPopupMenuOn(arRightClick);
  TrayComp1->Loaded();
  // In the design language until the first showing applies the stored one, as the other captions.
  UpdateSharedFolder();
  // A callback set before keeps running, first.
  OnAnnounceChange = [this, before = std::move(OnAnnounceChange)] {
    if (before) before();
    AnnouncementChanged();
  };
}

TForm1::~TForm1() {
  // The host outlives the window's part of this object: no change may reach it any more.
  OnAnnounceChange = nullptr;
}

void TForm1::FitLabels() {
  // Labels grow with their captions (the language switch rewrites them); the
  // statistics labels are exactly as large as their text.
  for (QLabel* label : {Label1, Label2}) {
    const QSize hint = label->sizeHint();
    if (hint.width() > label->width()) label->resize(hint.width(), label->height());
  }
  StatLabel1->adjustSize();
  StatLabel2->adjustSize();
  FitAddressLink();
}

void TForm1::FitAddressLink() {
  // As wide as the window leaves it, short of a margin, and as tall as its lines.
  constexpr int kRightMargin = 20;
  const int width = std::max(1, this->width() - AddressLink->x() - kRightMargin);
  AddressLink->resize(width, AddressLink->heightForWidth(width));
  // Not yet named (the constructor fits the labels first).
  if (!SharedFolderLink || sharedCaption_.isEmpty()) return;
  // One line, however long the path: its middle gives way, the tooltip has it whole.
  constexpr int kGap = 6;
  const QFontMetrics metrics(SharedFolderLink->font());
  const int room = width - metrics.horizontalAdvance(sharedCaption_.arg(QString()));
  const QString folder = metrics.elidedText(sharedFolder_, Qt::ElideMiddle, std::max(room, 0));
  SharedFolderLink->setText(
      QStringLiteral("<a href=\"folder\">%1</a>").arg(sharedCaption_.arg(folder).toHtmlEscaped()));
  SharedFolderLink->setGeometry(AddressLink->x(), AddressLink->geometry().bottom() + 1 + kGap, width,
                                SharedFolderLink->sizeHint().height());
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (AddressLink) FitAddressLink();
}

bool TForm1::event(QEvent* event) {
  // A child whose text changed asks its parent to lay it out again.
  if (event->type() == QEvent::LayoutRequest) FitLabels();
  return QWidget::event(event);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Restoring from the tray shows the window again; FormShow belongs to the first showing only.
  if (!shown_) {
    shown_ = true;
    FormShow(this);
  }
  FitLabels();
}

void TForm1::closeEvent(QCloseEvent* event) {
  event->accept();
  // Closing the main window ends the program; main() then destroys the host.
  if (TApplication* app = TApplication::Instance())
    app->Terminate();
  else
    QCoreApplication::quit();
}

void TForm1::FormShow(QObject*) {
  LangComboBox->setCurrentIndex(Language >= 0 && Language < LangComboBox->count() ? Language : -1);
  LangComboBoxChange(this);
  if (HideOnStart) {
    // After the showing has finished: a window system minimizes only a window it has been given.
    QTimer::singleShot(0, this, [] {
      if (TApplication* app = TApplication::Instance()) app->Minimize();
    });
  }
}

void TForm1::OptionsButtonClick(QObject*) {
  if (OptionsForm) OptionsForm->exec();
}

void TForm1::AboutBtnClick(QObject*) {
  if (AboutBox) AboutBox->exec();
}

void TForm1::DevicesClick(QObject*) {
  if (!DevicesForm) return;
  // A second request while it is open brings it to the front instead of nesting it.
  if (DevicesForm->isVisible()) {
    DevicesForm->raise();
    DevicesForm->activateWindow();
    return;
  }
  DevicesForm->exec();
}

void TForm1::AddressLinkClick(QObject* Sender) { DevicesClick(Sender); }

std::vector<DeviceAddress> TForm1::DeviceAddresses() const {
  std::vector<DeviceAddress> addresses =
      AddressesForDevices(ListInterfaces ? ListInterfaces() : std::vector<LocalInterface>{},
                          static_cast<quint16>(ServerSocket1.LocalPort()));
  const AnnounceState announced = ReadAnnouncement ? ReadAnnouncement() : AnnounceState{};
  // The listener takes IPv4 only: without an address the name reaches no one either.
  if (announced.status == AnnounceState::Status::Announced && !announced.hostName.empty() && !addresses.empty())
    addresses.insert(addresses.begin(), {DeviceUrl(QString::fromStdString(announced.hostName),
                                                   static_cast<quint16>(announced.port)),
                                         AddressKind::LocalName});
  return addresses;
}

bool TForm1::AnnouncingUnavailable() const {
  return ReadAnnouncement && ReadAnnouncement().status == AnnounceState::Status::NotAvailable;
}

void TForm1::AnnouncementChanged() {
  UpdateAddressLink();
  if (DevicesForm && DevicesForm->isVisible()) DevicesForm->FormShow(DevicesForm);
}

void TForm1::UpdateAddressLink() {
  if (Language == 0 || Language == 1) linkLanguage_ = Language;
  const std::vector<DeviceAddress> addresses = DeviceAddresses();
  const QString text = addresses.empty()
                           ? TableText(DevicesFormTexts(), "NoNetworkLabel", linkLanguage_)
                           : TableText(MainWindowTexts(), "AddressLink", linkLanguage_).arg(addresses.front().url);
  AddressLink->setText(QStringLiteral("<a href=\"devices\">%1</a>").arg(text.toHtmlEscaped()));
  AddressLink->setToolTip(text);
  FitAddressLink();
}

void TForm1::UpdateSharedFolder() {
  sharedCaption_ = TableText(MainWindowTexts(), "SharedFolderLink", linkLanguage_);
  sharedFolder_ = FolderInUserTerms(RootFolder(RootPath));
  const QString line = sharedCaption_.arg(sharedFolder_);
  SharedFolderLink->setToolTip(line);
  SharedFolderLink->setAccessibleName(line);
  // The tray takes tooltips under 64 characters: the folder gives up its middle for them.
  const QString hint = QStringLiteral("Ambrel — ") + sharedCaption_;
  TrayComp1->SetHint(hint.arg(ElideMiddle(sharedFolder_, 63 - hint.arg(QString()).size())));
  FitAddressLink();
}

void TForm1::SharedFolderLinkClick(QObject*) {
  if (OpenFolder) OpenFolder(QUrl::fromLocalFile(RootFolder(RootPath)));
}

void TForm1::HideButtonClick(QObject*) {
  if (TApplication* app = TApplication::Instance()) app->Minimize();
}

void TForm1::RestoreClick(QObject*) {
  if (TApplication* app = TApplication::Instance()) app->Restore();
}

void TForm1::ExitClick(QObject*) { close(); }

void TForm1::OptionsApplied(bool languageChanged) {
  // Before the save: a port that cannot be opened is neither used nor stored.
  const int portInUse = ServerSocket1.LocalPort();
  const int portAsked = Port;
  try {
    ApplyPort();
  } catch (const ESocketError& e) {
    const std::string asked = std::to_string(portAsked);
    const std::string kept = std::to_string(portInUse);
    if (Language == 0)
      platform::MessageBox("Не удалось открыть порт " + asked + ":\n" + e.Describe() +
                               "\nСервер по-прежнему слушает порт " + kept + ".",
                           "Ambrel", platform::MB_ICONERROR);
    else
      platform::MessageBox("Cannot listen on port " + asked + ":\n" + e.Describe() +
                               "\nThe server keeps listening on port " + kept + ".",
                           "Ambrel", platform::MB_ICONERROR);
  }
  // Off is the state of an announcement not wanted; a port that moved has been announced anew already.
  if ((Announcement().status != AnnounceState::Status::Off) != Announce) ApplyAnnounce();
  ApplyDlna();
  // Reports its own failures; the new values govern this run either way.
  SaveSettings();
  UpdateSharedFolder();
  if (!ShowStat) {
    StatLabel1->setText(QStringLiteral("--"));
    StatLabel2->setText(QStringLiteral("--"));
  }
  if (languageChanged) {
    {
      // A selection made by the program is not the user's pick.
      const QSignalBlocker quiet(LangComboBox);
      LangComboBox->setCurrentIndex(Language);
    }
    // SaveSettings has stored the language already.
    SkipLanguageSave = true;
    LangComboBoxChange(OptionsForm);
  }
}

void TForm1::PasswordChosen(const std::string& password) {
  const uint64_t choice = ++passwordChoice_;
  passwordHasher_.Hash(password, [this, choice](std::string hash) {
    if (choice != passwordChoice_) return;
    if (hash.empty()) {
      if (Language == 0)
        platform::MessageBox("Не удалось сохранить новый пароль: не хватает памяти.\nПрежний пароль остаётся.",
                             "Ambrel", platform::MB_ICONERROR);
      else
        platform::MessageBox("Cannot store the new password: out of memory.\nThe old password stays.", "Ambrel",
                             platform::MB_ICONERROR);
      return;
    }
    // From now on every request is checked against it; the credentials verified against the old one are forgotten.
    AuthHash = std::move(hash);
    SaveSettings();
  });
}

void TForm1::Timer1Timer(QObject*) {
  // A laptop that changed networks shows its new address, whether or not statistics are shown.
  UpdateAddressLink();
  if (!ShowStat) return;
  const char* format1;
  const char* format2;
  switch (Language) {
    case 0:
      format1 = "ВСЕГО: соед. - %d; запросов - %d; ошибок - %d";
      format2 = "активных соединений - %d\nпопыток соединения с блокированных IP - %d";
      break;
    case 1:
      format1 = "TOTAL: connects - %d; requests - %d; errors - %d";
      format2 = "active connections - %d\nconnect attempts from banned IPs - %d";
      break;
    default:
      StatLabel1->setText(QStringLiteral("error"));
      StatLabel2->setText(QStringLiteral("error"));
      FitLabels();
      return;
  }
  char line1[512];
  char line2[512];
  std::snprintf(line1, sizeof line1, format1, ConnectCount, RequestCount, ErrorCount);
  std::snprintf(line2, sizeof line2, format2, Parsers ? Parsers->Count() : 0, BannedCount);
  StatLabel1->setText(QString::fromUtf8(line1));
  QString second = QString::fromUtf8(line2);
  // While uploads are on, what has arrived (off, the window is as it was).
  if (!UploadDir.empty())
    second += (Language == 0 ? QStringLiteral("\nпринято файлов - %1") : QStringLiteral("\nfiles received - %1"))
                  .arg(UploadCount);
  StatLabel2->setText(second);
  FitLabels();
}
