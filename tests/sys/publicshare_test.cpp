// The folder a new install shares: the user's public-share folder, never the
// home folder itself nor the whole file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "sys/fileplaces.h"

namespace {

TEST(PublicShareFolder, TheUsersPublicFolderMadeWhenMissing) {
  testsupport::TempDir dir;
  const std::string home = dir.file("home");
  std::filesystem::create_directories(home);
  // Both variables point into the temporary directory, so the lookup and the folders it creates
  // stay away from the real user's home.
  testsupport::ScopedEnv homeVar("HOME", home);
  testsupport::ScopedEnv configVar("XDG_CONFIG_HOME", dir.file("config"));
  struct Row {
    const char* name;
    std::optional<std::string> userDirs;  // the text of user-dirs.dirs; none: no file
    std::string folder;
  };
  // Besides the fallbacks to Public, the rows fix details of parsing: leading blanks are accepted,
  // a trailing slash is dropped ("shared/" gives "shared"), and $HOMEX is not taken as $HOME
  // followed by X.
  const Row rows[] = {
      {"no user-dirs.dirs", std::nullopt, home + "/Public"},
      {"below the home folder", "XDG_PUBLICSHARE_DIR=\"$HOME/Общее\"\n", home + "/Общее"},
      {"an absolute path, the last line winning",
       "# written by xdg-user-dirs-update\nXDG_PUBLICSHARE_DIR=\"$HOME/x\"\n  XDG_PUBLICSHARE_DIR=\"" + dir.file("shared") +
           "/\"\n",
       dir.file("shared")},
      {"the home folder itself (turned off)", "XDG_PUBLICSHARE_DIR=\"$HOME/\"\n", home + "/Public"},
      {"the whole file system", "XDG_PUBLICSHARE_DIR=\"/\"\n", home + "/Public"},
      {"other folders only", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home + "/Public"},
      {"an unquoted value", "XDG_PUBLICSHARE_DIR=$HOME/y\n", home + "/Public"},
      {"another variable's name in the path", "XDG_PUBLICSHARE_DIR=\"$HOMEX/z\"\n", home + "/Public"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, a row that has no file would read the one the previous row wrote.
    std::filesystem::remove_all(dir.file("config"));
    if (row.userDirs) dir.write("config/user-dirs.dirs", *row.userDirs);
    EXPECT_EQ(platform::PublicShareFolder(), row.folder);
    EXPECT_TRUE(std::filesystem::is_directory(row.folder));
  }
  // The server root takes it in the program's form.
  std::filesystem::remove_all(dir.file("config"));
  // The expected root has a C: prefix and backslashes throughout: a home of /tmp/t/home gives
  // C:\tmp\t\home\Public. With the config removed again, the folder is the default one.
  std::string expected = "C:" + home + "\\Public";
  for (char& c : expected)
    if (c == '/') c = '\\';
  EXPECT_EQ(platform::PublicShareRoot(), expected);
}

}  // namespace
