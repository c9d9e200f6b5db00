// The upload folder's place kept between uploads: after each change on the
// disk or in the configuration that moves it, the kept place is the one a
// fresh look finds, and the kept folder the one at its path.
#include "doctree/uploadplace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doctreefixture.h"

namespace {

// Runs TUploadPlaceFinder against real folders and symbolic links under a temporary directory and
// takes a fresh FindUploadPlace call as the right answer. Each table case fills the finder first,
// with Find, OpenFolder and KeepFolder, and only then moves something, because a finder that keeps
// nothing could not give a stale answer. Shown turns places into text to compare, while
// ExpectFolderOf compares the opened folder with the one on the disk. The helpers build their
// paths from basePath_, so a test sets it before calling them.
class UploadPlaceFinderTest : public DocTreeFixture {
 public:
  std::string Linux(const std::string& below) const { return basePath_ + "/" + below; }
  // An old link is removed first because symlink fails on a name that exists. The result of unlink
  // is ignored, so the same call makes a first link and turns an existing one. It does not remove
  // a folder, which must be renamed away beforehand.
  void Link(const std::string& target, const std::string& below) const {
    ::unlink(Linux(below).c_str());
    ASSERT_EQ(::symlink(target.c_str(), Linux(below).c_str()), 0) << below;
  }
  void Dir(const std::string& below) const { ASSERT_EQ(::mkdir(Linux(below).c_str(), 0755), 0) << below; }
};

// All three fields go into one text, so a single comparison covers them and a failure prints them
// whole.
std::string Shown(const std::optional<TUploadPlace>& place) {
  return place ? place->linuxDir + " | " + place->localPath + " | " + place->url : "(off)";
}

// The folder OpenFolder gives is the one at the place's path (none when there is none).
void ExpectFolderOf(TUploadPlaceFinder& finder, const TUploadPlace& place) {
  const std::shared_ptr<const platform::UniqueFd> folder = finder.OpenFolder(place);
  struct stat there {};
  // stat follows links, so a place reached through a link is judged by the folder the link leads
  // to now.
  if (::stat(place.linuxDir.c_str(), &there) != 0) {
    EXPECT_FALSE(folder) << place.linuxDir;
    return;
  }
  ASSERT_TRUE(folder) << place.linuxDir;
  struct stat opened {};
  ASSERT_EQ(::fstat(folder->get(), &opened), 0);
  // An inode number is unique only within its device, so both must match.
  EXPECT_EQ(opened.st_dev, there.st_dev);
  EXPECT_EQ(opened.st_ino, there.st_ino) << place.linuxDir;
  // On common Linux file systems a removed folder that is still open has a link count of 0, which
  // tells it from a living one.
  EXPECT_GT(opened.st_nlink, 0u);
}

struct Move {
  const char* name;
  // The folders and links before; the upload folder and the root as configured.
  std::function<void(UploadPlaceFinderTest&)> before;
  // Both paths are relative to the case's temporary directory; the test makes them absolute with
  // Linux() after "before" has run.
  std::string uploadDir;
  std::string rootPath;
  // What moves the place.
  std::function<void(UploadPlaceFinderTest&, TServerConfig&)> change;
};

TEST_F(UploadPlaceFinderTest, AKeptPlaceFollowsEveryMove) {
  const std::vector<Move> moves = {
      {"a link to the folder turned elsewhere",
       [](auto& t) {
         t.Dir("root/a");
         t.Dir("root/b");
         t.Link(t.Linux("root/a"), "up");
       },
       "up", "root",
       [](auto& t, auto&) { t.Link(t.Linux("root/b"), "up"); }},
      {"a folder on the way replaced by a link",
       [](auto& t) {
         t.Dir("root/x");
         t.Dir("root/x/Uploads");
         t.Dir("other");
         t.Dir("other/Uploads");
       },
       "root/x/Uploads", "root",
       [](auto& t, auto&) {
         // The old folder lives on as root/y/Uploads, so a descriptor kept for it stays valid;
         // only comparing it with the folder now at the path shows that it is stale.
         ASSERT_EQ(::rename(t.Linux("root/x").c_str(), t.Linux("root/y").c_str()), 0);
         t.Link(t.Linux("other"), "root/x");
       }},
      {"the root's link turned to another root",
       [](auto& t) {
         t.Dir("root/Uploads");
         t.Dir("second");
         // The configured texts and the upload folder itself stay as they are; what changes is the
         // root the folder is placed against.
         t.Link(t.Linux("root"), "share");
       },
       "root/Uploads", "share",
       [](auto& t, auto&) { t.Link(t.Linux("second"), "share"); }},
      {"a missing folder made",
       [](auto& t) { t.Link(t.Linux("root/later"), "up"); }, "up", "root",
       [](auto& t, auto&) { t.Dir("root/later"); }},
      {"another folder configured",
       [](auto& t) {
         t.Dir("root/a");
         t.Dir("root/b");
       },
       "root/a", "root",
       [](auto& t, auto& config) { config.UploadDir = t.Linux("root/b"); }},
      {"another root configured",
       [](auto& t) {
         t.Dir("root/a");
         // The folder lies under both roots, so the change of root alone must move the place.
         t.Dir("root/a/in");
       },
       "root/a/in", "root",
       [](auto& t, auto& config) { config.RootPath = t.Linux("root/a"); }},
      {"uploads turned off", [](auto& t) { t.Dir("root/a"); }, "root/a", "root",
       [](auto&, auto& config) { config.UploadDir.clear(); }},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(move.name);
    // Each case gets an empty directory, since Dir fails on a name left by the case before.
    testsupport::TempDir base;
    basePath_ = base.path();
    Dir("root");
    move.before(*this);
    TServerConfig config;
    config.UploadDir = Linux(move.uploadDir);
    config.RootPath = Linux(move.rootPath);
    TUploadPlaceFinder finder;
    const std::string first = Shown(FindUploadPlace(config));
    EXPECT_EQ(Shown(finder.Find(config)), first);
    // Uploads may be off, so the folder is kept only when there is a place.
    if (const std::optional<TUploadPlace> place = finder.Find(config)) finder.KeepFolder(finder.OpenFolder(*place));
    EXPECT_EQ(Shown(finder.Find(config)), first);
    move.change(*this, config);
    const std::string moved = Shown(FindUploadPlace(config));
    // Guards the table: if the fresh answer did not change, a finder that never looks again would
    // pass too.
    ASSERT_NE(moved, first) << "the case moves nothing";
    EXPECT_EQ(Shown(finder.Find(config)), moved);
    // Asked a second time, because the call before may have renewed what the finder keeps.
    const std::optional<TUploadPlace> place = finder.Find(config);
    EXPECT_EQ(Shown(place), moved);
    if (place) ExpectFolderOf(finder, *place);
  }
}

// The kept descriptor of the folder is given while the folder stays, and a
// folder removed, or removed and made again, is never written through it.
TEST_F(UploadPlaceFinderTest, AKeptFolderIsTheOneThere) {
  testsupport::TempDir base;
  basePath_ = base.path();
  Dir("root");
  Dir("root/Uploads");
  TServerConfig config;
  config.UploadDir = Linux("root/Uploads");
  config.RootPath = Linux("root");
  TUploadPlaceFinder finder;
  const std::shared_ptr<const platform::UniqueFd> kept = finder.OpenFolder(*finder.Find(config));
  ASSERT_TRUE(kept);
  finder.KeepFolder(kept);
  // Comparing the shared pointers asks for the very same descriptor object, not just another one
  // open on the same folder.
  EXPECT_EQ(finder.OpenFolder(*finder.Find(config)), kept);
  // The second round replaces a folder that was itself kept after a replacement, so KeepFolder
  // must also work over an earlier kept folder.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(::rmdir(Linux("root/Uploads").c_str()), 0);
    Dir("root/Uploads");
    ExpectFolderOf(finder, *finder.Find(config));
    finder.KeepFolder(finder.OpenFolder(*finder.Find(config)));
  }
  // Nothing takes the folder's place this time, so a descriptor still held open must not be given
  // out.
  ASSERT_EQ(::rmdir(Linux("root/Uploads").c_str()), 0);
  EXPECT_FALSE(finder.OpenFolder(*finder.Find(config)));
}

}  // namespace
