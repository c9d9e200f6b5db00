// The autostart entry: where it goes, the Exec value's quoting checked against
// a table and by a real launcher (GLib's) running programs at awkward paths,
// desktop-file-validate on every entry written, and removing it.
#include "sys/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/scopedenv.h"

using testsupport::ScopedEnv;

namespace {

constexpr const char* kId = "org.example.Ambrel";

std::string ReadFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

struct ToolRun {
  int code = -1;
  std::string output;
};

ToolRun RunTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  ToolRun run;
  if (!process.waitForStarted() || !process.waitForFinished(20000)) return run;
  run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.output = process.readAll().toStdString();
  return run;
}

class AutostartEntry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  std::string Dir() const { return dir.path().toStdString(); }

  QTemporaryDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", Dir() + "/config"};
};

TEST(DesktopExecValue, QuotesEscapesAndDoublesPercentAsTheRulesSay) {
  struct Row {
    const char* program;
    const char* exec;  // as it stands in the file
  } rows[] = {
      {"/usr/bin/ambrel", "/usr/bin/ambrel"},
      {"/opt/a=b,c+d@e/ambrel", "/opt/a=b,c+d@e/ambrel"},
      {"/opt/Ambrel Server/ambrel", "\"/opt/Ambrel Server/ambrel\""},
      {"/srv/100%/ambrel", "/srv/100%%/ambrel"},
      {"/srv/100% done/ambrel", "\"/srv/100%% done/ambrel\""},
      // Inside quotes " ` $ \ take a backslash, which the string escapes double.
      {"/a\"b/ambrel", "\"/a\\\\\"b/ambrel\""},
      {"/a`b/ambrel", "\"/a\\\\`b/ambrel\""},
      {"/a$b/ambrel", "\"/a\\\\$b/ambrel\""},
      {"/a\\b/ambrel", "\"/a\\\\\\\\b/ambrel\""},
      {"/it's/ambrel", "\"/it's/ambrel\""},
      {"/home/~user/ambrel", "\"/home/~user/ambrel\""},
      {"/a;b|c&d/ambrel", "\"/a;b|c&d/ambrel\""},
      {"/a<b>/ambrel", "\"/a<b>/ambrel\""},
      {"/a*b?c#d/ambrel", "\"/a*b?c#d/ambrel\""},
      {"/a\tb/ambrel", "\"/a\\tb/ambrel\""},
      {"/a\nb/ambrel", "\"/a\\nb/ambrel\""},
      {"/путь/ambrel", "/путь/ambrel"},
  };
  for (const Row& row : rows) EXPECT_EQ(platform::DesktopExecValue(row.program), row.exec) << row.program;
}

TEST_F(AutostartEntry, PlaceFollowsTheBaseDirectoryRules) {
  ScopedEnv home("HOME", Dir() + "/home");
  EXPECT_EQ(platform::AutostartEntryPath(kId), Dir() + "/config/autostart/org.example.Ambrel.desktop");
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("relative/config")}) {
    ScopedEnv unusable("XDG_CONFIG_HOME", value);
    EXPECT_EQ(platform::AutostartEntryPath(kId), Dir() + "/home/.config/autostart/org.example.Ambrel.desktop")
        << value.value_or("(unset)");
  }
}

TEST_F(AutostartEntry, WrittenValidatedThenRemoved) {
  ASSERT_FALSE(platform::AutostartEntryExists(kId));
  const std::string path = platform::AutostartEntryPath(kId);
  ASSERT_TRUE(platform::WriteAutostartEntry(kId, "Ambrel", "/opt/Ambrel Server/ambrel"));
  EXPECT_TRUE(platform::AutostartEntryExists(kId));
  EXPECT_EQ(ReadFile(path),
            "[Desktop Entry]\nType=Application\nName=Ambrel\n"
            "Comment=HTTP file server for the home network\nExec=\"/opt/Ambrel Server/ambrel\"\nTerminal=false\n");
  // New directories are the user's alone.
  struct stat st {};
  ASSERT_EQ(::stat((Dir() + "/config/autostart").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Writing again replaces the entry whole.
  ASSERT_TRUE(platform::WriteAutostartEntry(kId, "Ambrel", "/usr/bin/ambrel"));
  EXPECT_NE(ReadFile(path).find("\nExec=/usr/bin/ambrel\n"), std::string::npos);
  EXPECT_EQ(ReadFile(path).find("Server"), std::string::npos);
  ASSERT_EQ(QDir(QString::fromStdString(Dir() + "/config/autostart")).entryList(QDir::Files).size(), 1);

  EXPECT_TRUE(platform::RemoveAutostartEntry(kId));
  EXPECT_FALSE(platform::AutostartEntryExists(kId));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
  EXPECT_TRUE(platform::RemoveAutostartEntry(kId)) << "nothing to remove is no failure";
}

TEST_F(AutostartEntry, UnwritablePlaceFails) {
  // The config home is a file: neither the directory nor the entry can be made.
  QFile blocker(QString::fromStdString(Dir() + "/config"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(platform::WriteAutostartEntry(kId, "Ambrel", "/usr/bin/ambrel"));
  EXPECT_FALSE(platform::AutostartEntryExists(kId));
}

// Programs at awkward paths: each entry passes desktop-file-validate, and GLib's
// launcher (what GNOME and many session managers use) runs exactly that program.
TEST_F(AutostartEntry, ValidAndLaunchedAtAwkwardPaths) {
  const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
  if (validate.isEmpty() || gio.isEmpty())
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) or gio (libglib2.0-bin) is missing";
  struct Row {
    const char* name;
    // GLib looks for the program before it undoes the "%%" escape, so it
    // refuses an entry whose program path holds a percent sign; the entry is
    // still what the Desktop Entry rules ask for.
    bool glibLaunches = true;
  } rows[] = {{"plain"}, {"with space"}, {"quote\"d"}, {"back`tick"}, {"dollar$HOME"}, {"back\\slash"},
              {"it's"}, {"~tilde"}, {"100%", false}, {"semi;colon|pipe&amp"}, {"star*query?hash#"},
              {"tab\there"}, {"new\nline"}, {"путь"}};
  for (const Row& row : rows) {
    const char* name = row.name;
    SCOPED_TRACE(name);
    const std::string programDir = Dir() + "/bin/" + name;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(programDir)));
    const std::string program = programDir + "/ambrel";
    const std::string record = Dir() + "/ran";
    QFile::remove(QString::fromStdString(record));
    {
      QFile script(QString::fromStdString(program));
      ASSERT_TRUE(script.open(QIODevice::WriteOnly));
      script.write(("#!/bin/sh\nprintf '%s' \"$0\" > '" + record + "'\n").c_str());
      script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ASSERT_TRUE(platform::WriteAutostartEntry(kId, "Ambrel", program));
    const QString entry = QString::fromStdString(platform::AutostartEntryPath(kId));
    const ToolRun check = RunTool(validate, {entry});
    EXPECT_EQ(check.code, 0) << check.output;
    EXPECT_EQ(check.output, "");
    if (!row.glibLaunches) continue;
    const ToolRun launch = RunTool(gio, {QStringLiteral("launch"), entry});
    EXPECT_EQ(launch.code, 0) << launch.output;
    // The launcher does not wait for the program it starts.
    for (int i = 0; i < 100 && ReadFile(record).empty(); ++i) ::usleep(50000);
    EXPECT_EQ(ReadFile(record), program);
  }
}

}  // namespace
