// The upload folder's place kept between uploads: after each change on the
// disk or in the configuration that moves it, the kept place is the one a
// fresh look finds.
#include "doctree/uploadplace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doctreefixture.h"

namespace {

class UploadPlaceFinderTest : public DocTreeFixture {
 public:
  std::string Linux(const std::string& below) const { return basePath_ + "/" + below; }
  void Link(const std::string& target, const std::string& below) const {
    ::unlink(Linux(below).c_str());
    ASSERT_EQ(::symlink(target.c_str(), Linux(below).c_str()), 0) << below;
  }
  void Dir(const std::string& below) const { ASSERT_EQ(::mkdir(Linux(below).c_str(), 0755), 0) << below; }
};

std::string Shown(const std::optional<TUploadPlace>& place) {
  return place ? place->linuxDir + " | " + place->localPath + " | " + place->url : "(off)";
}

struct Move {
  const char* name;
  // The folders and links before; the upload folder and the root as configured.
  std::function<void(UploadPlaceFinderTest&)> before;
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
         ASSERT_EQ(::rename(t.Linux("root/x").c_str(), t.Linux("root/y").c_str()), 0);
         t.Link(t.Linux("other"), "root/x");
       }},
      {"the root's link turned to another root",
       [](auto& t) {
         t.Dir("root/Uploads");
         t.Dir("second");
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
         t.Dir("root/a/in");
       },
       "root/a/in", "root",
       [](auto& t, auto& config) { config.RootPath = t.Linux("root/a"); }},
      {"uploads turned off", [](auto& t) { t.Dir("root/a"); }, "root/a", "root",
       [](auto&, auto& config) { config.UploadDir.clear(); }},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(move.name);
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
    EXPECT_EQ(Shown(finder.Find(config)), first);
    move.change(*this, config);
    const std::string moved = Shown(FindUploadPlace(config));
    ASSERT_NE(moved, first) << "the case moves nothing";
    EXPECT_EQ(Shown(finder.Find(config)), moved);
    EXPECT_EQ(Shown(finder.Find(config)), moved);
  }
}

}  // namespace
