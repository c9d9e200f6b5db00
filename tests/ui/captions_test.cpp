// The captions the window manager shows: exactly the language tables' texts at
// every showing, whichever windows were open before. Read from a real X server
// (the ui_captions test runs this under Xvfb), since only there does Qt hand
// the caption over.
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <string>

#include "ui/languagetables.h"
#include "windowsfixture.h"

namespace {

class Captions : public WindowsFixture {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_SKIP() << "needs an X server: the ui_captions test runs it under Xvfb";
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
      GTEST_SKIP() << "xprop is not installed (Debian x11-utils)";
    WindowsFixture::SetUp();
    MakeWindows();
  }

  // The window's _NET_WM_NAME as the X server holds it.
  static std::string XCaption(QWidget* window) {
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xprop.setProcessEnvironment(env);
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-notype"), QStringLiteral("-id"),
                                          QString::number(window->winId()), QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(5000)) return "(xprop hangs)";
    std::string line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed().toStdString();
    // _NET_WM_NAME = "text"
    const size_t open = line.find(" = \"");
    if (open == std::string::npos || line.back() != '"') return "(no caption: " + line + ")";
    return line.substr(open + 4, line.size() - open - 5);
  }

  // Polls a little: the caption reaches the server with the next flush of the connection.
  static std::string CaptionOnceShown(QWidget* window, const std::string& expected) {
    std::string caption;
    for (QDeadlineTimer deadline(3000); !deadline.hasExpired(); QTest::qWait(20)) {
      caption = XCaption(window);
      if (caption == expected) break;
    }
    return caption;
  }

  // Opens the dialog modally and returns its caption while it is open.
  std::string CaptionWhileOpen(QDialog* dialog, const std::string& expected) {
    std::string caption = "(did not open)";
    ModalScript script;
    script.Then([&](QWidget* modal) {
      EXPECT_EQ(modal, dialog);
      caption = CaptionOnceShown(dialog, expected);
      dialog->reject();
    });
    script.Start();
    dialog->exec();
    EXPECT_FALSE(script.TimedOut());
    return caption;
  }
};

TEST_F(Captions, EachWindowKeepsItsTableCaptionAfterTheOthersOpened) {
  // The name stays known to Qt (message boxes, the desktop) without reaching the captions.
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Ambrel"));
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  struct Window {
    QDialog* dialog;
    std::span<const LanguageText> texts;
  };
  const Window windows[] = {{about.get(), AboutBoxTexts()},
                            {options.get(), OptionsFormTexts()},
                            {devices.get(), DevicesFormTexts()}};
  for (int language : {1, 0}) {
    SCOPED_TRACE(language);
    SwitchLanguage(language);
    // Each in turn, twice round, so every window opens after each of the others.
    for (int round = 0; round < 2; ++round)
      for (const Window& w : windows) {
        const std::string expected = TableText(w.texts, "", language).toStdString();
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(CaptionWhileOpen(w.dialog, expected), expected)
            << w.dialog->objectName().toStdString() << ", round " << round;
        EXPECT_EQ(CaptionOnceShown(form.get(), "Ambrel"), "Ambrel");
      }
  }
}

}  // namespace
