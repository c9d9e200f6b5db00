// What the archive of a folder holds, decided before its first byte: the walk of
// the folder and everything below it under the listing's rules, resumable in
// bounded steps, and the offsets and the exact length that follow from it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "doctree/zipformat.h"

class TDocTree;
namespace platform {
class FindSearch;
}

struct TArchiveEntry : zipformat::TZipEntry {
  // The Linux path below the folder walked, where it is not the name itself
  // (without a folder's final "/"): below a name that is not UTF-8, which the
  // archive shows with U+FFFD as the listing does. Mostly empty.
  std::string linuxBelow;
};

// A value: the entries in archive order, each with its offset, and the central
// directory's place.
struct TArchivePlan {
  std::string linuxFolder;  // the folder walked
  std::vector<TArchiveEntry> entries;
  uint64_t centralOffset = 0;  // also the entries' span
  uint64_t centralSize = 0;

  // Puts the entry after the others, at the offset where they end.
  void Add(TArchiveEntry entry);
  zipformat::TZipEnd End() const { return {entries.size(), centralOffset, centralSize}; }
  // The exact length of the whole archive.
  uint64_t TotalLength() const;
  std::string LinuxPath(const TArchiveEntry& entry) const;
};

// The walk. It lists what the folder's listings list, and descends every folder
// among it: hidden names, "." and "..", what is neither file nor folder, files
// this process cannot read and names no request reaches (one holding "|", "*"
// or "\", one made only of dots) are left out; links are followed, and a folder
// already on the path to it (a link loop) is an entry but is not descended again.
// Folders come before what they hold, each folder's entries in the listing's order.
class TArchiveWalk {
 public:
  // folderPath: the program's form of a folder below the root, as the tree maps
  // a request onto it. A folder that is not there (or no folder) walks to nothing.
  TArchiveWalk(const TDocTree& tree, std::string folderPath);
  ~TArchiveWalk();
  TArchiveWalk(const TArchiveWalk&) = delete;
  TArchiveWalk& operator=(const TArchiveWalk&) = delete;

  // Goes on with the walk for about maxEntries directory entries (one folder's
  // reading counts as one); true once it is complete.
  bool Step(size_t maxEntries);
  bool Done() const { return pending_.empty() && !search_; }
  // Complete once Done.
  const TArchivePlan& Plan() const { return plan_; }
  TArchivePlan TakePlan() { return std::move(plan_); }

 private:
  // A folder to read: its name's prefixes as the archive shows it and as Linux
  // holds it ("a/b/"; empty for the folder walked) and its place among the marks.
  struct TFolder {
    std::string shown, raw;
    uint32_t mark = 0;
  };
  // The device and inode of a folder descended, and the folder it is in.
  struct TMark {
    dev_t device;
    ino_t inode;
    uint32_t parent;
  };
  static constexpr uint32_t kNoMark = UINT32_MAX;

  void Enter();
  void Leave();
  void Consider(const std::string& name, uint32_t attributes);
  bool Reachable(const std::string& name) const;
  bool OnPath(dev_t device, ino_t inode) const;
  void AddFolder(TArchiveEntry entry, const std::string& raw, dev_t device, ino_t inode);

  const TDocTree& tree_;
  const std::string folderPath_;
  TArchivePlan plan_;
  std::vector<TMark> marks_;
  std::vector<TFolder> pending_;  // the last one is read next
  TFolder current_;
  std::string currentPath_, currentLinux_;
  std::unique_ptr<platform::FindSearch> search_;  // the folder being read, while it is
  std::vector<TFolder> children_;                 // the current folder's, to descend after it
};

// The whole walk at once.
TArchivePlan PlanArchive(const TDocTree& tree, const std::string& folderPath);
