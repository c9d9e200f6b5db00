// Where the store and the log go: beside a program whose directory can be
// written, else below the user's XDG directories; and the directories made for
// them, mode 0700, only when asked.
#include "sys/fileplaces.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "store/registry.h"
#include "settings/settingsstore.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/unwritable.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Sets umask for a scope.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, so this one call both sets the new mask and saves the old
  // one for the destructor.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// A writable directory gives bare file names, whatever the variables hold. Otherwise a variable
// counts only when it holds an absolute path: unset, empty and relative ones all fall back to the
// directories below HOME. The trailing slash of "/x/state/" must not be doubled in the result.
TEST(FilePlaces, BesideAWritableProgramElseBelowTheXdgDirectories) {
  struct Case {
    const char* name;
    bool writable;
    std::optional<std::string> configHome, stateHome;
    std::string store, log;
  } cases[] = {
      {"portable", true, "/x/config", "/x/state", "ambrel.reg", "ambrel.log"},
      {"installed, variables unset", false, std::nullopt, std::nullopt, "/home/u/.config/ambrel/ambrel.reg",
       "/home/u/.local/state/ambrel/ambrel.log"},
      {"installed, variables set", false, "/x/config", "/x/state/", "/x/config/ambrel/ambrel.reg",
       "/x/state/ambrel/ambrel.log"},
      {"installed, variables empty", false, "", "", "/home/u/.config/ambrel/ambrel.reg",
       "/home/u/.local/state/ambrel/ambrel.log"},
      {"installed, variables relative", false, "x/config", "state", "/home/u/.config/ambrel/ambrel.reg",
       "/home/u/.local/state/ambrel/ambrel.log"},
  };
  ScopedEnv home("HOME", "/home/u");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
    ScopedEnv state("XDG_STATE_HOME", c.stateHome);
    const platform::FilePlaces places = platform::ChooseFilePlaces(c.writable);
    EXPECT_EQ(places.portable, c.writable);
    EXPECT_EQ(places.store, c.store);
    EXPECT_EQ(places.log, c.log);
  }
  // A home that is not absolute is not trusted either: the password database's entry is.
  ScopedEnv relativeHome("HOME", "home/u");
  // With this variable unset the home directory has to be used. Which home the password database
  // gives depends on the machine, so only the leading slash and the fixed tail are checked.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const std::string store = platform::ChooseFilePlaces(false).store;
  EXPECT_EQ(store.front(), '/') << store;
  EXPECT_TRUE(store.ends_with("/.config/ambrel/ambrel.reg")) << store;
}

TEST(FilePlaces, WritableIsWhatAccessSays) {
  TempDir dir;
  EXPECT_TRUE(platform::DirectoryWritable(dir.path()));
  EXPECT_FALSE(platform::DirectoryWritable(dir.file("missing")));
  EXPECT_FALSE(platform::DirectoryWritable(""));
  // Locking comes last because it may not be possible for the user running the tests; the skip
  // then loses only the final expectation.
  testsupport::Unwritable locked(dir.path());
  if (!locked.ok()) GTEST_SKIP() << locked.why();
  EXPECT_FALSE(platform::DirectoryWritable(dir.path()));
}

TEST(FilePlaces, MakeDirectoriesGivesNewOnesMode0700WhateverTheUmask) {
  // Mask 022 takes nothing from 0700, but 0277 turns it into 0500. A mode left to mkdir alone
  // would then be wrong, and an ordinary user could not create "b" inside "a".
  for (mode_t mask : {mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("kept")));
    // The mode is set explicitly because the one create_directory gives depends on the umask the
    // tests were started with.
    ASSERT_EQ(::chmod(dir.file("kept").c_str(), 0755), 0);
    {
      // The mask covers just the two calls, so the file written further down is created under the
      // usual one.
      ScopedUmask umask(mask);
      EXPECT_TRUE(platform::MakeDirectories(dir.file("kept/a/b/"), 0700));
      EXPECT_TRUE(platform::MakeDirectories(dir.file("kept/a/b"), 0700)) << "an existing directory is fine";
    }
    EXPECT_EQ(testsupport::PermissionBits(dir.file("kept")), 0755u) << "an existing directory keeps its mode";
    EXPECT_EQ(testsupport::PermissionBits(dir.file("kept/a")), 0700u);
    EXPECT_EQ(testsupport::PermissionBits(dir.file("kept/a/b")), 0700u);
    // A regular file in the way is a failure, both as the last part of the path and as a parent.
    dir.write("file", "x");
    EXPECT_FALSE(platform::MakeDirectories(dir.file("file"), 0700));
    EXPECT_FALSE(platform::MakeDirectories(dir.file("file/sub"), 0700));
  }
}

// Reading a store whose directory is missing makes nothing; the first write
// makes the directories, and only a store that asks for them.
TEST(FilePlaces, StoreDirectoryIsMadeAtTheFirstWriteOnly) {
  TempDir dir;
  const std::string file = dir.file("config/ambrel/ambrel.reg");
  TRegistry reg(file);
  // This flag is what lets a write create the missing parent directories; the store named plain
  // below leaves it unset.
  reg.MakeDirectory = true;
  TServerConfig config;
  LoadSettings(reg, config);
  EXPECT_FALSE(reg.KeyExists(settings::kSettingsKey));
  EXPECT_FALSE(reg.OpenKeyReadOnly(settings::kSettingsKey));
  EXPECT_FALSE(std::filesystem::exists(dir.file("config")));

  TRegistry plain(file);
  // The missing directory shows up as a false return from OpenKey, not as an exception, even
  // though creation of the key was asked for.
  EXPECT_FALSE(plain.OpenKey(settings::kSettingsKey, true)) << "without MakeDirectory the directory must exist";
  EXPECT_FALSE(std::filesystem::exists(dir.file("config")));

  // The same object that found no store above now has to write one, so the earlier failed reads
  // must not leave it stuck in that state.
  config.Port = 8080;
  SaveSettings(reg, config);
  EXPECT_EQ(testsupport::PermissionBits(dir.file("config")), 0700u);
  EXPECT_EQ(testsupport::PermissionBits(dir.file("config/ambrel")), 0700u);
  TServerConfig loaded;
  LoadSettings(reg, loaded);
  EXPECT_EQ(loaded.Port, 8080);
}

}  // namespace
