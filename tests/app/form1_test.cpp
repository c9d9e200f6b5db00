// The main window without a desktop: its controls, the statistics texts of the
// timer, FormShow, and hiding to the tray and coming back.
#include "app/form1.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "widgets/application.h"
#include "traycomp/traycomp.h"

namespace {

// Builds a real main window for each test and drives it by setting its fields, calling its
// handlers and triggering its controls, then reads back labels, geometry, window state and the
// tray component. SetUp creates the window on a temporary program folder and requires the shared
// application object to see it as its main form; TearDown destroys it again. Statistics tests call
// the timer's handler themselves, so none waits for the 5000 ms interval. Tests that hide or
// minimize the window replace the tray check first, which makes the outcome independent of the
// desktop they run on.
class Form1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    app = TApplication::Instance();
    ASSERT_NE(app, nullptr);
    form = std::make_unique<TForm1>(HostOptions{.port = 0, .programDir = dir.path().toStdString()});
    ASSERT_EQ(app->MainForm(), form.get());
  }
  void TearDown() override {
    // The window may be missing here: a failed assertion in SetUp still leads to TearDown, and the
    // exit test destroys the window itself. An open popup menu is hidden before its owner goes.
    if (form) form->PopupMenu1->hide();
    form.reset();
  }
  void Settle() {
    // Handling one event can post another, so the queue is run three times. processEvents does not
    // wait, so work that depends on a timer still to expire is not covered.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Sessions are keyed by their connection; the table never touches it.
  void AddSessions(int n) {
    // Counting from 1 keeps a null pointer from being used as a key. AddSessions(2) adds the
    // made-up addresses 1 and 2, which must never be dereferenced.
    for (int i = 1; i <= n; ++i) form->Parsers->Add(reinterpret_cast<TCustomWinSocket*>(static_cast<uintptr_t>(i)));
  }
  QString LogText() {
    QFile log(dir.filePath(QStringLiteral("ambrel.log")));
    // A log that cannot be opened reads as an empty text, so a search in it fails the test's
    // expectation. Latin-1 maps each byte to one character, so ASCII phrases are found whatever
    // else the log holds.
    return log.open(QIODevice::ReadOnly) ? QString::fromLatin1(log.readAll()) : QString();
  }

  QTemporaryDir dir;
  TApplication* app = nullptr;
  std::unique_ptr<TForm1> form;
};

TEST_F(Form1Test, ControlsAtTheirPlaces) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Ambrel"));
  EXPECT_EQ(form->LangComboBox->geometry(), QRect(216, 15, 145, 21));
  // The position in the list is the language number used by the other tests: 0 is Russian, 1 is
  // English. The count is asserted before the entries are compared.
  ASSERT_EQ(form->LangComboBox->count(), 2);
  EXPECT_EQ(form->LangComboBox->itemText(0), QStringLiteral("Русский"));
  EXPECT_EQ(form->LangComboBox->itemText(1), QStringLiteral("English"));
  EXPECT_FALSE(form->LangComboBox->isEditable());
  EXPECT_EQ(form->OptionsButton->geometry(), QRect(52, 68, 176, 35));
  EXPECT_EQ(form->OptionsButton->text(), QStringLiteral("Options..."));
  EXPECT_EQ(form->AboutBtn->geometry(), QRect(237, 68, 41, 35));
  EXPECT_TRUE(form->AboutBtn->text().isEmpty());
  EXPECT_FALSE(form->AboutBtn->icon().isNull());
  EXPECT_EQ(form->AboutBtn->toolTip(), QStringLiteral("About Ambrel"));
  EXPECT_EQ(form->HideButton->geometry(), QRect(302, 68, 157, 35));
  EXPECT_TRUE(form->HideButton->font().bold());
  EXPECT_EQ(form->HideButton->font().pixelSize(), 13);
  EXPECT_EQ(form->Label1->text(), QStringLiteral("Interface language:"));
  EXPECT_EQ(form->Label1->font().pixelSize(), 16);
  EXPECT_EQ(form->Label2->pos(), QPoint(51, 136));
  EXPECT_EQ(form->StatLabel1->pos(), QPoint(53, 158));
  EXPECT_EQ(form->StatLabel2->pos(), QPoint(53, 181));
  // Tab order: language, Options, About, Hide.
  EXPECT_EQ(form->LangComboBox->nextInFocusChain(), form->OptionsButton);
  EXPECT_EQ(form->OptionsButton->nextInFocusChain(), form->AboutBtn);
  EXPECT_EQ(form->AboutBtn->nextInFocusChain(), form->HideButton);

  EXPECT_EQ(form->Timer1->interval(), 5000);
  EXPECT_TRUE(form->Timer1->isActive());
  const QList<QAction*> items = form->PopupMenu1->actions();
  // Must stop the test on a mismatch, since items[0] to items[3] are indexed below.
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0], form->Restore);
  EXPECT_EQ(form->Restore->text(), QStringLiteral("Show"));
  EXPECT_TRUE(form->Restore->font().bold());
  EXPECT_EQ(form->PopupMenu1->defaultAction(), form->Restore);
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2], form->Devices);
  EXPECT_EQ(form->Devices->text(), QStringLiteral("Open on another device…"));
  EXPECT_EQ(items[3], form->Exit);
  EXPECT_EQ(form->Exit->text(), QStringLiteral("Exit"));

  // Below the address line: the shared folder, in the design language until the first showing.
  EXPECT_EQ(form->SharedFolderLink->x(), form->AddressLink->x());
  // QRect::bottom() is top + height - 1, the last row inside the address line, so the folder link
  // passes from the very next row on.
  EXPECT_GT(form->SharedFolderLink->y(), form->AddressLink->geometry().bottom());
  EXPECT_TRUE(form->SharedFolderLink->text().contains(QStringLiteral(">Shared folder: ")))
      << form->SharedFolderLink->text().toStdString();

  EXPECT_TRUE(form->TrayComp1->Visible());
  // The tooltip names the shared folder, and follows it.
  EXPECT_TRUE(form->TrayComp1->Hint().startsWith(QStringLiteral("Ambrel — Shared folder: ")))
      << form->TrayComp1->Hint().toStdString();
  form->RootPath = "C:\\srv\\www";
  form->UpdateSharedFolder();
  EXPECT_EQ(form->TrayComp1->Hint(), QStringLiteral("Ambrel — Shared folder: /srv/www"));
  EXPECT_EQ(form->TrayComp1->PopupMenu(), form->PopupMenu1);
  EXPECT_TRUE(form->TrayComp1->Hide());
  EXPECT_EQ(form->TrayComp1->RestoreOn(), arLeftDblClick);
  EXPECT_EQ(form->TrayComp1->PopupMenuOn(), arRightClick);
}

TEST_F(Form1Test, StatisticsTextsByLanguage) {
  // Languages other than 0 and 1 must give "error" in both labels; 7 and -1 try both sides of the
  // range.
  struct Row {
    int language;
    const char* line1;
    const char* line2;
  } rows[] = {
      {1, "TOTAL: connects - 3; requests - 7; errors - 0",
       "active connections - 2\nconnect attempts from banned IPs - 1"},
      {0, "ВСЕГО: соед. - 3; запросов - 7; ошибок - 0",
       "активных соединений - 2\nпопыток соединения с блокированных IP - 1"},
      {7, "error", "error"},
      {-1, "error", "error"},
  };
  form->ConnectCount = 3;
  form->RequestCount = 7;
  form->ErrorCount = 0;
  form->BannedCount = 1;
  // The active connections are counted from the session table and not from a counter field, so two
  // sessions give "active connections - 2" beside the 3 connects set above.
  AddSessions(2);
  for (const Row& r : rows) {
    form->Language = r.language;
    form->Timer1Timer(form->Timer1);
    EXPECT_EQ(form->StatLabel1->text(), QString::fromUtf8(r.line1)) << r.language;
    EXPECT_EQ(form->StatLabel2->text(), QString::fromUtf8(r.line2)) << r.language;
    // Sized to the text: both lines of the second label show in full.
    const int lines = form->StatLabel2->text().count(QLatin1Char('\n')) + 1;
    // The regular second text has one line break, so lines is 2 and the label must be at least two
    // font heights tall, less 2 pixels of tolerance; "error" needs one.
    EXPECT_GE(form->StatLabel2->height(), lines * form->StatLabel2->fontMetrics().height() - 2);
    EXPECT_GE(form->StatLabel1->width(), form->StatLabel1->sizeHint().width());
  }
  // A negative counter is printed as it stands, after the caption's own dash: "errors - -4".
  form->ErrorCount = -4;
  form->Language = 1;
  form->Timer1Timer(form->Timer1);
  EXPECT_EQ(form->StatLabel1->text(), QStringLiteral("TOTAL: connects - 3; requests - 7; errors - -4"));
  // While uploads are on, a third line counts the files received.
  form->UploadDir = "C:\\srv\\in";
  form->UploadCount = 5;
  for (const auto& [language, line] : {std::pair{1, "connect attempts from banned IPs - 1\nfiles received - 5"},
                                        std::pair{0, "попыток соединения с блокированных IP - 1\nпринято файлов - 5"}}) {
    form->Language = language;
    form->Timer1Timer(form->Timer1);
    EXPECT_TRUE(form->StatLabel2->text().endsWith(QString::fromUtf8(line))) << form->StatLabel2->text().toStdString();
    // With uploads on, the text has three lines, and the label must have grown to hold the added
    // one.
    EXPECT_GE(form->StatLabel2->height(), 3 * form->StatLabel2->fontMetrics().height() - 2);
  }
  form->UploadDir.clear();
}

TEST_F(Form1Test, LabelsGrowWithTheirCaptions) {
  form->show();
  const QString longer = QStringLiteral("Статистика работы сервера за всё время:");
  form->Label2->setText(longer);
  Settle();
  EXPECT_GE(form->Label2->width(), form->Label2->sizeHint().width());
  EXPECT_EQ(form->Label2->pos(), QPoint(51, 136));
  // Changed while hidden, they fit when next shown.
  form->hide();
  form->Label2->setText(longer + longer);
  form->show();
  // No events are processed between show() and this check, so the label must already fit when
  // show() returns.
  EXPECT_GE(form->Label2->width(), form->Label2->sizeHint().width());
}

TEST_F(Form1Test, DashesUntilTheFirstTickAndWhileShowStatIsOff) {
  EXPECT_EQ(form->StatLabel1->text(), QStringLiteral("--"));
  EXPECT_EQ(form->StatLabel2->text(), QStringLiteral("--"));
  form->ShowStat = false;
  form->ConnectCount = 5;
  form->Timer1Timer(form->Timer1);
  EXPECT_EQ(form->StatLabel1->text(), QStringLiteral("--"));
  EXPECT_EQ(form->StatLabel2->text(), QStringLiteral("--"));
  form->ShowStat = true;
  form->Timer1Timer(form->Timer1);
  const QString shown = form->StatLabel1->text();
  EXPECT_EQ(shown, QStringLiteral("TOTAL: connects - 5; requests - 0; errors - 0"));
  // Turned off later, the labels keep what they show.
  form->ShowStat = false;
  // A sixth connect makes a wrong refresh visible: the label must still say 5 after the tick.
  form->ConnectCount = 6;
  form->Timer1Timer(form->Timer1);
  EXPECT_EQ(form->StatLabel1->text(), shown);
}

TEST_F(Form1Test, FormShowSelectsTheLanguageOnceWithoutTheChangeEvent) {
  int picks = 0;
  // QComboBox emits activated for a user's choice and not when code sets the index, so picks stays
  // 0 if FormShow only selects the entry.
  QObject::connect(form->LangComboBox, &QComboBox::activated, [&] { ++picks; });
  form->Language = 0;
  ASSERT_TRUE(form->SkipLanguageSave);
  form->show();
  EXPECT_EQ(form->LangComboBox->currentIndex(), 0);
  EXPECT_EQ(picks, 0);
  // The switch ran (and cleared the flag without storing).
  EXPECT_FALSE(form->SkipLanguageSave);
  EXPECT_FALSE(form->isMinimized());

  // Showing again (as a restore does) does not run it again.
  form->SkipLanguageSave = true;
  form->hide();
  form->show();
  EXPECT_TRUE(form->SkipLanguageSave);
  // The user's pick does.
  emit form->LangComboBox->activated(1);
  EXPECT_FALSE(form->SkipLanguageSave);
}

TEST_F(Form1Test, FormShowWithAnUnknownLanguageSelectsNothing) {
  form->Language = 7;
  form->show();
  // QComboBox reports -1 when no entry is selected.
  EXPECT_EQ(form->LangComboBox->currentIndex(), -1);
}

TEST_F(Form1Test, HideOnStartMinimizesAfterTheFirstShowing) {
  form->TrayComp1->TrayAvailable = [] { return true; };
  form->HideOnStart = true;
  form->show();
  // The minimizing follows the showing through the event loop, so events must run before the state
  // is checked. The cleared flag below shows that the language switch ran all the same.
  Settle();
  EXPECT_TRUE(app->Minimized());
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->SkipLanguageSave);
}

TEST_F(Form1Test, HideShowAndExit) {
  form->TrayComp1->TrayAvailable = [] { return true; };
  form->show();
  Settle();
  form->HideButton->click();
  EXPECT_TRUE(app->Minimized());
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(form->TrayComp1->TrayIcon().isVisible());

  form->Restore->trigger();
  EXPECT_FALSE(app->Minimized());
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
  // "Show" on a visible window changes nothing.
  form->Restore->trigger();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(app->Minimized());

  // The title-bar minimize button hides to the tray just as Hide does.
  form->setWindowState(Qt::WindowMinimized);
  // Checked without Settle: the window must be hidden by the time setWindowState returns.
  EXPECT_TRUE(app->Minimized());
  EXPECT_FALSE(form->isVisible());
  // A left double click on the icon brings it back.
  emit form->TrayComp1->TrayIcon().activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(app->Minimized());

  // Exit while hidden ends the program without showing the window.
  form->HideButton->click();
  ASSERT_FALSE(form->isVisible());
  form->Exit->trigger();
  EXPECT_TRUE(app->Terminated());
  EXPECT_FALSE(form->isVisible());
  Settle();
  // Destroying the window before reading the log lets entries written as late as its destruction
  // be found. The searched text begins with a line break, so the entry must start a line that is
  // not the log's first.
  form.reset();
  EXPECT_TRUE(LogText().contains(QStringLiteral("\nAmbrel SESSION TERMINATED at "))) << LogText().toStdString();
}

TEST_F(Form1Test, WithoutANotificationAreaHideKeepsTheTaskbarEntry) {
  form->TrayComp1->TrayAvailable = [] { return false; };
  form->show();
  form->HideButton->click();
  EXPECT_TRUE(app->Minimized());
  EXPECT_TRUE(form->isMinimized());
  // Qt counts a minimized window as visible, so both checks hold together. With a tray, the same
  // click leaves isVisible() false.
  EXPECT_TRUE(form->isVisible());
  form->Restore->trigger();
  EXPECT_FALSE(form->isMinimized());
}

TEST_F(Form1Test, CloseButtonEndsTheProgram) {
  form->show();
  form->close();
  EXPECT_TRUE(app->Terminated());
  EXPECT_FALSE(form->isVisible());
}

// Untouched by a test, the windows read the host's own announcement, and the
// host's changes reach the address line.
TEST_F(Form1Test, TheWindowsFollowTheHostsAnnouncement) {
  // Nothing listens on the test's system bus.
  EXPECT_EQ(form->ReadAnnouncement(), form->Announcement());
  EXPECT_EQ(form->ReadAnnouncement().status, AnnounceState::Status::NotAvailable);
  EXPECT_TRUE(form->AnnouncingUnavailable());
  const QString address = QStringLiteral("192.168.1.20");
  // Replaces the machine's real interfaces with one that is up and running. The address is
  // captured by copy because the window keeps this function after the statement ends.
  form->ListInterfaces = [address] {
    return std::vector<LocalInterface>{
        {QStringLiteral("wlan0"), QNetworkInterface::IsUp | QNetworkInterface::IsRunning, {QHostAddress(address)}}};
  };
  // Without this check, finding the address at the end would not prove that ApplyAnnounce put it
  // there.
  ASSERT_FALSE(form->AddressLink->text().contains(address)) << "filled before the first showing";
  form->Announce = false;
  form->ApplyAnnounce();
  EXPECT_EQ(form->ReadAnnouncement().status, AnnounceState::Status::Off);
  // Turned off by choice is a different state from unavailable: the status moves from NotAvailable
  // to Off, and the unavailable flag drops.
  EXPECT_FALSE(form->AnnouncingUnavailable());
  EXPECT_TRUE(form->AddressLink->text().contains(address)) << form->AddressLink->text().toStdString();
}

}  // namespace
