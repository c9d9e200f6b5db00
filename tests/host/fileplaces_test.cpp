// The host's store and log: beside a program whose directory it may write (that
// directory then the working one), else in the user's XDG directories, made at
// the first line of the log and the first write of the store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/serverhost.h"
#include "store/registry.h"
#include "support/messagerecorder.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/unwritable.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Each test starts a host on temporary program and user directories, then checks which store and
// log names it chose and which directories exist at each step. HOME and the XDG variables are set
// before the host is built, because the names are checked straight after construction. The
// environment and the working directory belong to the whole process, so each run ends by moving to
// "/" before its temporary directories go.
bool Exists(const std::string& path) { return std::filesystem::exists(path); }

TEST(HostFilePlaces, InstalledProgramKeepsItsFilesInTheUsersDirectories) {
  struct Case {
    const char* name;
    bool xdgSet;
    const char* storeBelowUser;  // below the temporary user's directory
    const char* logBelowUser;
    // With the variables set this is the log's own parent, so both permission checks below look at
    // one directory. Unset, it is home/.local, two levels above home/.local/state/ambrel, so an
    // outer level is checked too.
    const char* madeFirst;  // the directory the first line makes
  } cases[] = {
      {"variables unset", false, "home/.config/ambrel/ambrel.reg", "home/.local/state/ambrel/ambrel.log",
       "home/.local"},
      {"variables set", true, "xdg-config/ambrel/ambrel.reg", "xdg-state/ambrel/ambrel.log", "xdg-state/ambrel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::MessageRecorder boxes;
    TempDir program, user, started;
    std::filesystem::create_directory(user.file("home"));
    ScopedEnv home("HOME", user.file("home"));
    ScopedEnv config("XDG_CONFIG_HOME",
                     c.xdgSet ? std::optional<std::string>(user.file("xdg-config")) : std::nullopt);
    ScopedEnv state("XDG_STATE_HOME", c.xdgSet ? std::optional<std::string>(user.file("xdg-state")) : std::nullopt);
    const std::string store = user.file(c.storeBelowUser);
    const std::string log = user.file(c.logBelowUser);
    std::filesystem::current_path(started.path());
    // The lock must be in place before the host is built, as a writable program directory would
    // make it a portable copy. Declared after the directories, it is also destroyed before them.
    testsupport::Unwritable locked(program.path());
    if (!locked.ok()) GTEST_SKIP() << locked.why();

    auto host = std::make_unique<TServerHost>(HostOptions{.port = 0, .programDir = program.path()});
    EXPECT_EQ(host->Settings->FileName(), store);
    EXPECT_EQ(host->LogFileName, log);
    // StorePathFor is static and needs no running host, yet must name the same file the host uses.
    EXPECT_EQ(TServerHost::StorePathFor(HostOptions{.port = {}, .programDir = program.path()}), store);
    // The start line made the log's directories; reading the missing store made nothing.
    EXPECT_EQ(user.read(c.logBelowUser).rfind("Ambrel SESSION STARTED at ", 0), 0u);
    EXPECT_EQ(testsupport::PermissionBits(user.file(c.madeFirst)), 0700u);
    EXPECT_EQ(testsupport::PermissionBits(std::filesystem::path(log).parent_path()), 0700u);
    EXPECT_FALSE(Exists(std::filesystem::path(store).parent_path()));
    EXPECT_EQ(std::filesystem::current_path(), started.path()) << "an installed program stays where it started";

    // A value other than the default "C:", so finding it in the second host below proves it was
    // read from the store.
    host->RootPath = "C:\\kept";
    host->SaveSettings();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(testsupport::PermissionBits(std::filesystem::path(store).parent_path()), 0700u);
    EXPECT_TRUE(Exists(store));
    // Destroying the host writes the end line, so the log and the two directories that must stay
    // empty are examined only afterwards.
    host.reset();
    EXPECT_NE(user.read(c.logBelowUser).find("Ambrel SESSION TERMINATED at "), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(program.path()));
    EXPECT_TRUE(std::filesystem::is_empty(started.path()));

    auto again = std::make_unique<TServerHost>(HostOptions{.port = 0, .programDir = program.path()});
    EXPECT_EQ(again->RootPath, "C:\\kept");
    again.reset();
    // Leaves the started directory before the end of the pass removes it.
    std::filesystem::current_path("/");
  }
}

TEST(HostFilePlaces, PortableCopyKeepsItsFilesBesideItselfAndWorksThere) {
  testsupport::MessageRecorder boxes;
  TempDir program, user;
  ScopedEnv home("HOME", user.path());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv state("XDG_STATE_HOME", std::nullopt);
  auto host = std::make_unique<TServerHost>(HostOptions{.port = 0, .programDir = program.path()});
  EXPECT_EQ(host->Settings->FileName(), "ambrel.reg");
  EXPECT_EQ(host->LogFileName, "ambrel.log");
  EXPECT_EQ(TServerHost::StorePathFor(HostOptions{.port = {}, .programDir = program.path()}), program.file("ambrel.reg"));
  EXPECT_EQ(std::filesystem::current_path(), program.path()) << "relative root paths resolve here";
  host->SaveSettings();
  host.reset();
  EXPECT_TRUE(Exists(program.file("ambrel.reg")));
  EXPECT_NE(program.read("ambrel.log").find("Ambrel SESSION STARTED at "), std::string::npos);
  // Nothing of the program's own in the user's folders: only the public folder
  // a new install shares, made for it and left empty.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(user.path())) entries.push_back(entry.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"Public"});
  EXPECT_TRUE(std::filesystem::is_empty(user.file("Public")));
  EXPECT_TRUE(boxes.shown.empty());
  std::filesystem::current_path("/");
}

}  // namespace
