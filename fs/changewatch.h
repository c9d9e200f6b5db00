// What the kernel says has changed below the directories that hold kept
// facts: one inotify instance with a watch on each such directory and on each
// directory a lookup of its path passes through (symbolic links followed), and
// the mount table, whose change drops everything. Only file systems on which
// the kernel sees every change are watched; elsewhere a directory is "not
// watched" and its entries are stat'ed at every answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sys/uniquefd.h"

namespace platform {

// Whether every change to a file system of this type (as /proc/self/mountinfo
// names it: "ext4", "fuseblk", "nfs4") is made through this kernel: local disk
// file systems and tmpfs. Network ones, other FUSE, overlay and the unknown
// are not.
bool TrustedFileSystem(std::string_view type);
// The type of the file system dirPath lies on, as above; empty when unknown.
std::string FileSystemTypeOf(const std::string& dirPath);

class TChangeWatch {
 public:
  using TTypeOf = std::function<std::string(const std::string& dirPath)>;
  // typeOf names the file system of a directory (a test gives a stand-in).
  explicit TChangeWatch(TTypeOf typeOf = FileSystemTypeOf);
  TChangeWatch(const TChangeWatch&) = delete;
  TChangeWatch& operator=(const TChangeWatch&) = delete;
  // Applies to directories acquired from now on.
  void SetTypeOf(TTypeOf typeOf) { typeOf_ = std::move(typeOf); }

  // The inotify descriptor (readable) and the mount table's (EPOLLPRI): when
  // either is ready, TakeChanges has work. -1 where it could not be made.
  int ChangeDescriptor() const { return inotify_.get(); }
  int MountDescriptor() const { return mounts_.get(); }

  using Id = uint32_t;
  static constexpr Id kNotWatched = 0;
  // A watched directory for dirPath (absolute, in Linux form, no "." or ".."
  // parts, no final slash), one reference more; kNotWatched when its changes
  // cannot all be seen: a file system not trusted, no watch to be had (the
  // user's inotify watches ran out), a path that does not lead to a directory.
  Id Acquire(const std::string& dirPath);
  void Release(Id id);
  // The device of the directory an Id watches (its entries must lie on it).
  uint64_t Device(Id id) const;

  struct TSink {
    // An entry of a watched directory changed (written, its mode or times,
    // made, removed or renamed in or out): what was kept of it is stale.
    std::function<void(Id, std::string_view name)> entry;
    // Anything below the directory may have changed (a folder on its path
    // renamed, it removed, its own mode): drop all kept under it and release it.
    std::function<void(Id)> directory;
    // Changes were lost (the queue overflowed, a mount came or went).
    std::function<void()> everything;
  };
  // Reads the changes waiting, without blocking, and tells the sink.
  void TakeChanges(const TSink& sink);
  // The mount table changed when reported (epoll said so, which consumes the
  // notice), or when a look now says so: the sink's everything.
  void TakeMountChange(const TSink& sink, bool reported);

  size_t WatchCount() const { return watches_.size(); }
  size_t DirectoryCount() const { return dirs_.size(); }

 private:
  struct Watch {
    std::vector<std::string> realPaths;  // several where a bind mount shows the directory twice
    uint32_t mask = 0;
    int users = 0;
    std::vector<Id> owners;                            // directories whose entries it reports
    std::unordered_multimap<std::string, Id> lookups;  // name: directories whose path passes it
  };
  struct Dir {
    std::string path;
    int refs = 0;
    uint64_t device = 0;
    int ownWd = -1;
    std::vector<std::pair<int, std::string>> lookups;  // wd, name
  };
  // A watch on the directory at realPath (no links in it) with at least mask; -1 on failure.
  int AddWatch(const std::string& realPath, uint32_t mask);
  void DropWatchUse(int wd);
  void Forget(Id id);

  TTypeOf typeOf_;
  UniqueFd inotify_;
  UniqueFd mounts_;
  Id nextId_ = 1;
  std::unordered_map<Id, Dir> dirs_;
  std::unordered_map<std::string, Id> byPath_;
  std::unordered_map<int, Watch> watches_;
  std::unordered_map<std::string, int> byRealPath_;
};

}  // namespace platform
