// The small files kept in memory: what is taken in, what a changed file's stat
// does to it, and the bound on what it holds.
#include "fs/filecache.h"

#include <gtest/gtest.h>

#include <string>

#include "support/tempdir.h"

using platform::TFileStream;
using platform::TSmallFileCache;

namespace {

constexpr int64_t kSecond = 1'000'000'000;

TFileStream Open(const std::string& path) {
  auto file = TFileStream::OpenRead(path);
  EXPECT_TRUE(file) << path;
  return std::move(*file);
}

// The wall clock this long after the file's last change.
int64_t After(const TFileStream& file, int64_t ns) { return file.Identity().changedNs + ns; }

}  // namespace

TEST(SmallFileCache, KeepsOnlySmallSettledFiles) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    size_t size;
    int64_t age;
    bool kept;
  } cases[] = {
      {"settled", 1024, 5 * kSecond, true},
      {"just at the largest size", TSmallFileCache::kMaxFileBytes, 5 * kSecond, true},
      {"one byte too large", TSmallFileCache::kMaxFileBytes + 1, 5 * kSecond, false},
      {"empty", 0, 5 * kSecond, false},
      // A rewrite within a coarse file system's tick could keep these very times.
      {"changed a second ago", 1024, kSecond, false},
      {"changed in the future", 1024, -10 * kSecond, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSmallFileCache cache;
    const std::string contents(c.size, 'x');
    const std::string path = dir.write("f", contents);
    TFileStream file = Open(path);
    TSmallFileCache::TContents got = cache.Fill(path, file, After(file, c.age));
    EXPECT_EQ(cache.Count(), c.kept ? 1u : 0u);
    if (c.kept) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, contents);
      EXPECT_EQ(cache.Find(path, file.Identity(), After(file, c.age)), got);
    }
    EXPECT_EQ(cache.Find(path, file.Identity(), After(file, c.age)) != nullptr, c.kept);
  }
}

TEST(SmallFileCache, AnotherVersionsStatDropsTheBytes) {
  testsupport::TempDir dir;
  const std::string path = dir.write("f", "old contents");
  TFileStream file = Open(path);
  const platform::FileIdentity kept = file.Identity();
  struct Case {
    const char* name;
    void (*change)(platform::FileIdentity&);
  } cases[] = {
      {"size", [](platform::FileIdentity& id) { ++id.size; }},
      {"last write", [](platform::FileIdentity& id) { ++id.modifiedNs; }},
      {"change time", [](platform::FileIdentity& id) { ++id.changedNs; }},
      {"inode", [](platform::FileIdentity& id) { ++id.inode; }},
      {"device", [](platform::FileIdentity& id) { ++id.device; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSmallFileCache cache;
    ASSERT_TRUE(cache.Fill(path, file, After(file, 5 * kSecond)));
    platform::FileIdentity other = kept;
    c.change(other);
    EXPECT_EQ(cache.Find(path, other, After(file, 5 * kSecond)), nullptr);
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_EQ(cache.Bytes(), 0u);
    EXPECT_EQ(cache.Find(path, kept, After(file, 5 * kSecond)), nullptr);
  }
}

// A write through a shared mapping may leave the times as they were: bytes
// are read again once a second has passed, and never taken from the future.
TEST(SmallFileCache, BytesAreASecondOldAtMost) {
  testsupport::TempDir dir;
  const std::string path = dir.write("f", "contents");
  TFileStream file = Open(path);
  for (const int64_t later : {TSmallFileCache::kMaxAgeNs, -kSecond}) {
    TSmallFileCache cache;
    const int64_t filled = After(file, 5 * kSecond);
    ASSERT_TRUE(cache.Fill(path, file, filled));
    EXPECT_TRUE(cache.Find(path, file.Identity(), filled + TSmallFileCache::kMaxAgeNs - 1));
    EXPECT_FALSE(cache.Find(path, file.Identity(), filled + later)) << later;
    EXPECT_EQ(cache.Count(), 0u);
  }
}

TEST(SmallFileCache, HoldsToItsBoundDroppingTheLeastRecentlyUsed) {
  testsupport::TempDir dir;
  constexpr size_t kBound = 10 * 1024;
  TSmallFileCache cache(kBound);
  std::vector<std::string> paths;
  std::vector<platform::FileIdentity> ids;
  int64_t now = 0;
  for (int i = 0; i < 20; ++i) {
    paths.push_back(dir.write("f" + std::to_string(i), std::string(1000, static_cast<char>('a' + i))));
    TFileStream file = Open(paths.back());
    ids.push_back(file.Identity());
    if (i == 0) now = After(file, 5 * kSecond);
    ASSERT_TRUE(cache.Fill(paths.back(), file, now));
    EXPECT_LE(cache.Bytes(), kBound);
    // The first file stays in use, so it stays.
    EXPECT_TRUE(cache.Find(paths[0], ids[0], now));
  }
  EXPECT_GT(cache.Count(), 5u);
  EXPECT_LT(cache.Count(), 20u);
  EXPECT_TRUE(cache.Find(paths[19], ids[19], now));
  EXPECT_FALSE(cache.Find(paths[1], ids[1], now));
  // A file larger than the whole bound is handed back but not kept.
  TSmallFileCache tiny(512);
  const std::string big = dir.write("big", std::string(4096, 'z'));
  TFileStream file = Open(big);
  TSmallFileCache::TContents got = tiny.Fill(big, file, After(file, 5 * kSecond));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 4096u);
  EXPECT_EQ(tiny.Count(), 0u);
  EXPECT_EQ(tiny.Bytes(), 0u);
}
