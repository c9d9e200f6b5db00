// Kept facts go when the kernel reports a change to what they depend on, and
// only then: each change below is made through the file system after the
// facts were kept, and the changes are taken as a pass would take them.
#include "fs/factcache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "support/tempdir.h"

namespace {

using platform::FileFacts;
using platform::TChangeWatch;
using platform::TFactCache;
using testsupport::TempDir;

constexpr int64_t kNow = 5'000'000'000;

// Keeps what a stat of path finds now.
void KeepStat(TFactCache& facts, const std::string& path, int64_t nowNs = kNow) {
  uint64_t device;
  int error;
  const FileFacts f = platform::GetLinuxFileFactsAt(AT_FDCWD, path.c_str(), path, device, error);
  facts.Keep(path, f, device, error, nowNs);
}

struct Kept {
  TChangeWatch watch;
  TFactCache facts{watch};

  explicit Kept(TChangeWatch::TTypeOf typeOf = platform::FileSystemTypeOf) : watch(std::move(typeOf)) {}
  void Stat(const std::string& path) { KeepStat(facts, path); }
  bool Has(const std::string& path) { return facts.Find(path, kNow) != nullptr; }
  void Take() { watch.TakeChanges(facts.Sink()); }
};

TEST(FactCache, EachChangeDropsWhatItCoversAndNothingElse) {
  struct Case {
    const char* name;
    const char* kept;  // the path whose facts are kept, below the root
    std::function<void(const TempDir&)> change;
    bool dropped;
  };
  namespace fs = std::filesystem;
  const Case cases[] = {
      {"rewrite", "a.txt", [](const TempDir& t) { t.write("a.txt", "other"); }, true},
      {"truncate", "a.txt", [](const TempDir& t) { ASSERT_EQ(::truncate(t.file("a.txt").c_str(), 1), 0); }, true},
      {"rename over", "a.txt",
       [](const TempDir& t) {
         t.write("new.txt", "new");
         fs::rename(t.file("new.txt"), t.file("a.txt"));
       },
       true},
      {"delete", "a.txt", [](const TempDir& t) { fs::remove(t.file("a.txt")); }, true},
      {"chmod", "a.txt", [](const TempDir& t) { ::chmod(t.file("a.txt").c_str(), 0); }, true},
      {"times", "a.txt", [](const TempDir& t) { ::utimensat(AT_FDCWD, t.file("a.txt").c_str(), nullptr, 0); }, true},
      {"missing one made", "none.txt", [](const TempDir& t) { t.write("none.txt", "x"); }, true},
      {"folder renamed above", "sub/deep/f.txt", [](const TempDir& t) { fs::rename(t.file("sub"), t.file("sub2")); },
       true},
      {"folder above made unsearchable", "sub/deep/f.txt", [](const TempDir& t) { ::chmod(t.file("sub").c_str(), 0); },
       true},
      {"link on the path turned", "link/f.txt",
       [](const TempDir& t) {
         fs::remove(t.file("link"));
         fs::create_directory_symlink(t.file("other"), t.file("link"));
       },
       true},
      {"link's target renamed", "link/f.txt", [](const TempDir& t) { fs::rename(t.file("sub"), t.file("sub2")); },
       true},
      {"the folder itself removed", "sub/deep/f.txt", [](const TempDir& t) { fs::remove_all(t.file("sub/deep")); },
       true},
      // Precision: a neighbour's change, and the file only read, keep it.
      {"neighbour written", "a.txt", [](const TempDir& t) { t.write("b.txt", "bb"); }, false},
      {"read", "a.txt", [](const TempDir& t) { (void)t.read("a.txt"); }, false},
      {"sibling folder renamed", "sub/deep/f.txt", [](const TempDir& t) { fs::rename(t.file("other"), t.file("o2")); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    root.write("a.txt", "aaa");
    root.write("b.txt", "b");
    root.write("sub/deep/f.txt", "f");
    root.write("other/f.txt", "o");
    std::filesystem::create_directory_symlink(root.file("sub/deep"), root.file("link"));
    Kept kept;
    const std::string path = root.file(c.kept);
    kept.Stat(path);
    ASSERT_TRUE(kept.Has(path));
    c.change(root);
    kept.Take();
    EXPECT_EQ(kept.Has(path), !c.dropped);
    ::chmod(root.file("sub").c_str(), 0755);
  }
}

TEST(FactCache, OnlyWhatTheKernelSeesIsKept) {
  TempDir root;
  root.write("a.txt", "aaa");
  root.write("sub/f.txt", "f");
  // A network file system (here a stand-in for one) changes under the kernel's feet.
  Kept remote([](const std::string&) { return std::string("nfs4"); });
  remote.Stat(root.file("a.txt"));
  EXPECT_FALSE(remote.Has(root.file("a.txt")));
  EXPECT_EQ(remote.watch.WatchCount(), 0u);

  Kept local;
  // Paths a lookup would take otherwise than by their directory and name.
  for (const std::string& odd : {root.file("sub/../a.txt"), root.file("sub/"), root.path() + "//a.txt",
                                 root.file("missing/f.txt")}) {
    local.Stat(odd);
    EXPECT_FALSE(local.Has(odd)) << odd;
  }
  // Facts are a second old at most, whatever the kernel says.
  local.Stat(root.file("a.txt"));
  EXPECT_TRUE(local.facts.Find(root.file("a.txt"), kNow + TFactCache::kMaxAgeNs - 1));
  EXPECT_FALSE(local.facts.Find(root.file("a.txt"), kNow + TFactCache::kMaxAgeNs));
  // Renewed in place: its directory stays watched, with no watch made anew.
  const size_t watches = local.watch.WatchCount();
  const std::string path = root.file("a.txt");
  KeepStat(local.facts, path, kNow + TFactCache::kMaxAgeNs);
  EXPECT_TRUE(local.facts.Find(path, kNow + TFactCache::kMaxAgeNs));
  EXPECT_EQ(local.watch.WatchCount(), watches);
  EXPECT_EQ(local.facts.Count(), 1u);
}

TEST(FactCache, BoundedAndWatchesGoWithTheirEntries) {
  TempDir root;
  for (int i = 0; i < 8; ++i) root.write("d" + std::to_string(i) + "/f", "x");
  TChangeWatch watch;
  {
    TFactCache facts(watch, 4);
    for (int i = 0; i < 8; ++i) KeepStat(facts, root.file("d" + std::to_string(i) + "/f"));
    EXPECT_EQ(facts.Count(), 4u);
    // The least recently used went, and their directories' watches with them.
    EXPECT_FALSE(facts.Find(root.file("d0/f"), kNow));
    EXPECT_TRUE(facts.Find(root.file("d7/f"), kNow));
    EXPECT_EQ(watch.DirectoryCount(), 4u);
  }
  EXPECT_EQ(watch.DirectoryCount(), 0u);
  EXPECT_EQ(watch.WatchCount(), 0u);
}

// A descriptor held with a file's facts serves only that file (its inode),
// goes with the facts (a change, their second), stays within its bound (the
// least recently used going first) and closes once no answer sends it.
TEST(FactCache, HeldFilesGoWithTheirFacts) {
  TempDir root;
  Kept kept;
  TFactCache& facts = kept.facts;
  const std::string path = root.write("a.bin", "held");
  auto hold = [&](const std::string& p) {
    kept.Stat(p);
    const std::optional<platform::TFileStream> file = platform::TFileStream::OpenRead(p);
    EXPECT_TRUE(file.has_value());
    if (file) facts.Hold(p, *file, kNow);
    return file ? file->Handle() : -1;
  };
  auto closed = [](int fd) { return ::fcntl(fd, F_GETFD) == -1; };
  const int fd = hold(path);
  const FileFacts now = *facts.Find(path, kNow);
  std::optional<platform::TFileStream> shared = facts.HeldFile(path, now, kNow);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->Handle(), fd);
  EXPECT_FALSE(closed(fd)) << "the stream opened for the answer went, the held one stays";
  // Another file renamed over the name: a stat's facts name another inode.
  root.write("b.bin", "other");
  std::filesystem::rename(root.file("b.bin"), path);
  EXPECT_FALSE(facts.HeldFile(path, platform::GetLinuxFileFacts(path), kNow));
  // The change taken: gone with the facts, open only while its answer sends it.
  kept.Take();
  EXPECT_EQ(facts.FileCount(), 0u);
  EXPECT_FALSE(closed(fd));
  shared.reset();
  EXPECT_TRUE(closed(fd));

  // Their second: the sweep lets them go.
  const int aged = hold(path);
  facts.ReleaseOldFiles(kNow + TFactCache::kMaxAgeNs - 1);
  EXPECT_EQ(facts.FileCount(), 1u);
  EXPECT_FALSE(facts.HeldFile(path, now, kNow + TFactCache::kMaxAgeNs));
  facts.ReleaseOldFiles(kNow + TFactCache::kMaxAgeNs);
  EXPECT_EQ(facts.FileCount(), 0u);
  EXPECT_TRUE(closed(aged));

  // The bound: the one used least recently goes.
  std::vector<int> fds;
  for (size_t i = 0; i <= TFactCache::kMaxFiles; ++i) {
    const std::string p = root.write("many/" + std::to_string(i), "x");
    fds.push_back(hold(p));
    if (i == 0) continue;
    // The first is used again each time: the second is the oldest.
    const std::string first = root.file("many/0");
    EXPECT_TRUE(facts.HeldFile(first, *facts.Find(first, kNow), kNow + static_cast<int64_t>(i)));
  }
  EXPECT_EQ(facts.FileCount(), TFactCache::kMaxFiles);
  EXPECT_FALSE(closed(fds[0]));
  EXPECT_TRUE(closed(fds[1]));
  // Let go for room: counted are those that closed, not one an answer still sends.
  const std::string last = root.file("many/" + std::to_string(TFactCache::kMaxFiles));
  std::optional<platform::TFileStream> sending = facts.HeldFile(last, *facts.Find(last, kNow), kNow);
  ASSERT_TRUE(sending.has_value());
  EXPECT_EQ(facts.ReleaseFiles(), TFactCache::kMaxFiles - 1);
  EXPECT_EQ(facts.FileCount(), 0u);
  EXPECT_FALSE(closed(sending->Handle()));
}

// Mounts, in a mount namespace of a child's own (as root): a folder bound
// elsewhere reports changes made through either path; a mount coming over a
// kept folder, or going, drops what was kept; tmpfs is watched.
TEST(FactCache, BindMountsAndMountsComingAndGoing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for mounts";
  TempDir t;
  t.write("src/f.txt", "source");
  t.write("root/sub/g.txt", "under");
  std::filesystem::create_directory(t.file("root/bound"));
  std::filesystem::create_directory(t.file("root/tmp"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each failed step sets its bit; the parent names them.
    int failed = 0;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(t.file("src").c_str(), t.file("root/bound").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount("tmpfs", t.file("root/tmp").c_str(), "tmpfs", 0, nullptr) != 0)
      ::_exit(64);
    {
      Kept kept;
      const std::string bound = t.file("root/bound/f.txt");
      kept.Stat(bound);
      if (!kept.Has(bound)) failed |= 1;
      t.write("src/f.txt", "changed through the other path");
      kept.Take();
      if (kept.Has(bound)) failed |= 2;

      const std::string inTmp = t.file("root/tmp/h.txt");
      t.write("root/tmp/h.txt", "h");
      kept.Stat(inTmp);
      if (!kept.Has(inTmp)) failed |= 4;
      t.write("root/tmp/h.txt", "hh");
      kept.Take();
      if (kept.Has(inTmp)) failed |= 8;

      const std::string under = t.file("root/sub/g.txt");
      kept.Stat(under);
      kept.Stat(inTmp);
      if (::mount("tmpfs", t.file("root/sub").c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(65);
      kept.watch.TakeMountChange(kept.facts.Sink(), false);
      if (kept.Has(under)) failed |= 16;
      kept.Stat(under);
      if (::umount(t.file("root/tmp").c_str()) != 0) ::_exit(66);
      kept.Take();
      kept.watch.TakeMountChange(kept.facts.Sink(), false);
      if (kept.Has(inTmp) || kept.Has(under)) failed |= 32;
    }
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int failed = WEXITSTATUS(status);
  ASSERT_LT(failed, 64) << "could not mount: " << failed;
  EXPECT_FALSE(failed & 1) << "a bound folder's file not kept";
  EXPECT_FALSE(failed & 2) << "a change through the source path not seen";
  EXPECT_FALSE(failed & 4) << "tmpfs not watched";
  EXPECT_FALSE(failed & 8) << "a change on tmpfs not seen";
  EXPECT_FALSE(failed & 16) << "a mount over a kept folder not seen";
  EXPECT_FALSE(failed & 32) << "an unmount not seen";
}

TEST(FactCache, TrustedFileSystems) {
  for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "vfat", "exfat", "ntfs3", "fuseblk", "f2fs"})
    EXPECT_TRUE(platform::TrustedFileSystem(type)) << type;
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "fuse", "9p", "overlay", ""})
    EXPECT_FALSE(platform::TrustedFileSystem(type)) << type;
  TempDir root;
  EXPECT_FALSE(platform::FileSystemTypeOf(root.path()).empty());
  EXPECT_EQ(platform::FileSystemTypeOf("/dev/shm"), "tmpfs");
}

}  // namespace
