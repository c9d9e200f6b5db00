// The program under Xvfb with a window manager and a notification area: the
// script beside this file drives it with xdotool and reports skip (77) where
// no X server can start here.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

TEST(RealWindow, TrayIconRestoresOpensTheMenuAndExits) {
  QProcess script;
  script.setProcessChannelMode(QProcess::MergedChannels);
  script.start(QStringLiteral("bash"), {QStringLiteral(AMBREL_SOURCE_DIR "/tests/app/realwindow.sh"),
                                        QStringLiteral(AMBREL_PROGRAM), QStringLiteral(AMBREL_ARTIFACT_DIR)});
  ASSERT_TRUE(script.waitForStarted()) << "bash does not start";
  ASSERT_TRUE(script.waitForFinished(180000)) << "the script did not finish in 3 minutes";
  const std::string output = script.readAll().toStdString();
  if (script.exitStatus() == QProcess::NormalExit && script.exitCode() == 77) GTEST_SKIP() << output;
  EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(script.exitCode(), 0) << output;
}
