// Pictures of every window in each language, taken from a real X server
// (the ui_screenshots test runs this under Xvfb) and kept as test artefacts,
// so a person can see that the Russian texts render and nothing overlaps.
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

#include "support/scopedenv.h"
#include "windowsfixture.h"

namespace {

class Screenshots : public WindowsFixture {
 protected:
  void SetUp() override {
    artefacts_ = qEnvironmentVariable("AMBREL_SCREENSHOTS");
    if (artefacts_.isEmpty()) GTEST_SKIP() << "taken by the ui_screenshots test, which runs them under Xvfb";
    WindowsFixture::SetUp();
    // A home address, a second network and a link-local one, so the dialog shows every kind of row.
    interfaces = {
        {QStringLiteral("wlan0"), QNetworkInterface::IsUp | QNetworkInterface::IsRunning,
         {QHostAddress(QStringLiteral("192.168.1.20")), QHostAddress(QStringLiteral("169.254.12.34"))}},
        {QStringLiteral("eth0"), QNetworkInterface::IsUp | QNetworkInterface::IsRunning,
         {QHostAddress(QStringLiteral("10.0.0.7"))}},
    };
    MakeWindows();
    // Announced, so the name leads the address line and the dialog.
    announcement = AnnouncedAt("box.local", form->ServerSocket1.LocalPort());
    ASSERT_TRUE(QDir().mkpath(artefacts_));
    // Shared from the user's public folder, as a new install does.
    home_ = std::make_unique<testsupport::ScopedEnv>("HOME", ProgramDir() + "/home");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ProgramDir() + "/home/Public")));
    form->RootPath = ProgramDir() + "/home/Public";
    // A password asked for: its field's hint and the devices dialog's line show.
    form->AuthOn = true;
    form->AuthHash = "$argon2id$set";
  }

  void Take(QWidget* window, const QString& name) {
    window->show();
    window->raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(150);
    // A window resized while hidden is placed and framed anew a moment after it shows: until its frame holds still.
    QRect frame;
    for (int i = 0; i < 20 && window->frameGeometry() != frame; ++i) {
      frame = window->frameGeometry();
      QTest::qWait(50);
    }
    QPixmap picture;
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
      picture = window->grab();
    } else {
      // From the screen itself, title bar included, as the X server shows it.
      const QRect frame = window->frameGeometry();
      picture = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    }
    ASSERT_FALSE(picture.isNull());
    const QString path = artefacts_ + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(picture.save(path)) << path.toStdString();
    window->hide();
  }

  QString artefacts_;
  std::unique_ptr<testsupport::ScopedEnv> home_;
};

TEST_F(Screenshots, EveryWindowInEachLanguage) {
  for (int language : {0, 1}) {
    const QString suffix = language == 0 ? QStringLiteral("-ru") : QStringLiteral("-en");
    form->LangComboBox->setCurrentIndex(language);
    form->SkipLanguageSave = true;
    form->LangComboBoxChange(form.get());
    Take(form.get(), QStringLiteral("main") + suffix);
    options->FormShow(options.get());
    const char* tabs[] = {"options-main", "options-logs", "options-ipfilter"};
    for (int tab = 0; tab < 3; ++tab) {
      options->PageControl1->setCurrentIndex(tab);
      Take(options.get(), QString::fromLatin1(tabs[tab]) + suffix);
    }
    Take(about.get(), QStringLiteral("about") + suffix);
    devices->FormShow(devices.get());
    Take(devices.get(), QStringLiteral("devices") + suffix);
    // Without avahi-daemon: no name, and the line that says why.
    const AnnounceState announced = announcement;
    announcement = AnnounceStatus(AnnounceState::Status::NotAvailable);
    devices->FormShow(devices.get());
    Take(devices.get(), QStringLiteral("devices-unavailable") + suffix);
    announcement = announced;
  }
  // The longest lines: no network (two lines in Russian), and a folder too long for the window.
  const std::vector<LocalInterface> saved = interfaces;
  interfaces.clear();
  form->RootPath = "/media/ann/External disk/Photos and videos of the family/2024 summer holidays/best";
  // The dialog with no network, and without avahi-daemon too.
  announcement = AnnounceStatus(AnnounceState::Status::NotAvailable);
  for (int language : {0, 1}) {
    SwitchLanguage(language);
    Take(form.get(), QStringLiteral("main-long") + (language == 0 ? QStringLiteral("-ru") : QStringLiteral("-en")));
    devices->FormShow(devices.get());
    Take(devices.get(), QStringLiteral("devices-none") + (language == 0 ? QStringLiteral("-ru") : QStringLiteral("-en")));
  }
  interfaces = saved;
}

}  // namespace
