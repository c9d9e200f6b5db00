// The thumbnails kept in memory and the workers that make them.
#include "thumbs/thumbnailmaker.h"

#include <sys/stat.h>

#include <QEventLoop>
#include <QImage>
#include <QThread>
#include <atomic>

#include "support/picturefixtures.h"
#include "support/rawclient.h"
#include "support/tempdir.h"

namespace {

using platform::FileIdentity;
using testsupport::PumpUntil;
using testsupport::TempDir;

FileIdentity Version(uint64_t inode, int64_t modifiedNs = 1) { return {1, inode, 100, modifiedNs, modifiedNs}; }

std::shared_ptr<const TThumbnail> Jpeg(size_t bytes) {
  auto t = std::make_shared<TThumbnail>();
  t->outcome = TThumbnail::Outcome::Made;
  t->jpeg.assign(bytes, 'j');
  return t;
}

TEST(ThumbnailCache, KeepsOneVersionPerFile) {
  TThumbnailCache cache;
  cache.Keep(Version(7, 1), Jpeg(10));
  EXPECT_NE(cache.Find(Version(7, 1)), nullptr);
  // The file changed: the old thumbnail is no answer, and is let go.
  EXPECT_EQ(cache.Find(Version(7, 2)), nullptr);
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(cache.Find(Version(7, 1)), nullptr);
  cache.Keep(Version(7, 1), Jpeg(10));
  cache.Keep(Version(7, 3), Jpeg(20));
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(cache.Find(Version(7, 3))->jpeg.size(), 20u);
}

TEST(ThumbnailCache, LetsTheLeastLatelyUsedGoBeyondItsBounds) {
  TThumbnailCache byCount(3, 1 << 20);
  for (uint64_t i = 1; i <= 3; ++i) byCount.Keep(Version(i), Jpeg(10));
  ASSERT_NE(byCount.Find(Version(1)), nullptr);  // 2 is now the least lately used
  byCount.Keep(Version(4), Jpeg(10));
  EXPECT_EQ(byCount.Count(), 3u);
  EXPECT_EQ(byCount.Find(Version(2)), nullptr);
  EXPECT_NE(byCount.Find(Version(1)), nullptr);

  TThumbnailCache byBytes(100, 5000);
  for (uint64_t i = 1; i <= 5; ++i) byBytes.Keep(Version(i), Jpeg(1500));
  EXPECT_LE(byBytes.Bytes(), 5000u);
  EXPECT_EQ(byBytes.Find(Version(1)), nullptr);
  EXPECT_NE(byBytes.Find(Version(5)), nullptr);
  // One larger than the whole bound is not kept, and drives nothing out.
  byBytes.Keep(Version(9), Jpeg(6000));
  EXPECT_EQ(byBytes.Find(Version(9)), nullptr);
  EXPECT_NE(byBytes.Find(Version(5)), nullptr);
}

class ThumbnailMakerTest : public testing::Test {
 protected:
  std::string Picture(const std::string& name) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(testsupport::QuarteredImage(640, 480).save(QString::fromStdString(path), "PNG"));
    return path;
  }
  static FileIdentity VersionOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return platform::IdentityOf(st);
  }
  TempDir dir_;
};

TEST_F(ThumbnailMakerTest, OneMakingServesEveryoneWhoAsks) {
  TThumbnailMaker maker(2);
  const std::string path = Picture("a.png");
  const FileIdentity version = VersionOf(path);
  std::vector<std::shared_ptr<const TThumbnail>> got;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(maker.Make(path, version, [&](std::shared_ptr<const TThumbnail> t) { got.push_back(t); }));
  EXPECT_EQ(maker.Pending(), 1u);
  // Never inside the call, even when the worker is quick.
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 3; }));
  EXPECT_EQ(got[0], got[2]);
  EXPECT_TRUE(got[0]->Made());
  EXPECT_EQ(maker.Pending(), 0u);
  EXPECT_EQ(maker.Kept(version), got[0]);
}

TEST_F(ThumbnailMakerTest, RefusesBeyondItsBoundAndKeepsNoUnreadableOne) {
  TThumbnailMaker maker(1, 2);
  const std::string a = Picture("a.png"), b = Picture("b.png");
  int done = 0;
  auto count = [&](std::shared_ptr<const TThumbnail>) { ++done; };
  ASSERT_TRUE(maker.Make(a, VersionOf(a), count));
  ASSERT_TRUE(maker.Make(b, VersionOf(b), count));
  EXPECT_FALSE(maker.Make(a, Version(99), count));
  // A version already being made is no more work.
  EXPECT_TRUE(maker.Make(a, VersionOf(a), count));
  ASSERT_TRUE(PumpUntil([&] { return done == 3; }));

  // Asked for a version the file no longer is: answered, not kept.
  std::shared_ptr<const TThumbnail> stale;
  ASSERT_TRUE(maker.Make(a, Version(99), [&](std::shared_ptr<const TThumbnail> t) { stale = t; }));
  ASSERT_TRUE(PumpUntil([&] { return stale != nullptr; }));
  EXPECT_EQ(stale->outcome, TThumbnail::Outcome::Unreadable);
  EXPECT_EQ(maker.Kept(Version(99)), nullptr);
  EXPECT_EQ(maker.Cache().Count(), 2u);
}

TEST_F(ThumbnailMakerTest, AnswersAfterTheMakerIsGoneAreDropped) {
  const std::string path = Picture("a.png");
  bool called = false;
  {
    TThumbnailMaker maker(1);
    ASSERT_TRUE(maker.Make(path, VersionOf(path), [&](std::shared_ptr<const TThumbnail>) { called = true; }));
  }
  testsupport::PumpFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(called);
}

// A maker on a thread of its own (a benchmark's server) answers there, not
// in the application's thread, which may not be running its loop.
TEST_F(ThumbnailMakerTest, AnswersInTheThreadThatMadeIt) {
  const std::string path = Picture("a.png");
  const FileIdentity version = VersionOf(path);
  std::atomic<bool> there{false};
  std::unique_ptr<QThread> thread(QThread::create([&] {
    QEventLoop loop;
    TThumbnailMaker maker(1);
    maker.Make(path, version, [&](std::shared_ptr<const TThumbnail>) {
      there = QThread::currentThread() == thread.get();
      loop.quit();
    });
    loop.exec();
  }));
  thread->start();
  ASSERT_TRUE(thread->wait(QDeadlineTimer(10000)));
  EXPECT_TRUE(there);
}

}  // namespace
