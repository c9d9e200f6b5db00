// Paths' facts kept between answers, for as long as the kernel says nothing
// has changed: each entry sits under the watched directory that holds it
// (TChangeWatch), goes when a change there or on its path is reported, and is
// never older than a second (a change through a shared memory mapping raises
// no event). Where a directory is not watched, nothing of it is kept. A
// regular file answered from an open descriptor keeps that descriptor with its
// facts, so that later answers need no open, fstat and close: it goes with
// them, and before them when it is the least recently used of kMaxFiles or
// descriptors run short.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fs/changewatch.h"
#include "fs/filesystem.h"

namespace platform {

class TFactCache {
 public:
  static constexpr size_t kMaxEntries = 16384;
  static constexpr int64_t kMaxAgeNs = 1'000'000'000;
  // A directory found not watched is tried again after this long.
  static constexpr int64_t kRetryNs = 10'000'000'000;
  // Descriptors held with the facts, at most: enough for the files a home
  // server sends at once, few against the descriptors its connections need.
  static constexpr size_t kMaxFiles = 128;
  // Whether what was taken at takenNs still holds at nowNs (a steady clock):
  // younger than kMaxAgeNs, and not from a clock that went back.
  static bool Fresh(int64_t takenNs, int64_t nowNs) { return nowNs >= takenNs && nowNs - takenNs < kMaxAgeNs; }

  explicit TFactCache(TChangeWatch& watch, size_t maxEntries = kMaxEntries) : watch_(watch), max_(maxEntries) {}
  ~TFactCache() { DropAll(); }
  TFactCache(const TFactCache&) = delete;
  TFactCache& operator=(const TFactCache&) = delete;

  // The facts kept for linuxPath when taken less than kMaxAgeNs before nowNs
  // (a steady clock) and not dropped since; null when there are none (an old
  // entry waits for Keep to renew it).
  const FileFacts* Find(const std::string& linuxPath, int64_t nowNs);
  // Keeps what a stat of linuxPath just found (device: its st_dev; error: its
  // errno, 0 for none): a file or folder on its directory's device, or an
  // entry missing from a directory that exists, in a watched directory only.
  void Keep(const std::string& linuxPath, const FileFacts& facts, uint64_t device, int error, int64_t nowNs);

  // A stream on the descriptor held with linuxPath's facts, when they are
  // fresh at nowNs and the descriptor is of the file that facts (the answer's
  // stat, or these very facts) names; it announces facts' size and time.
  std::optional<TFileStream> HeldFile(const std::string& linuxPath, const FileFacts& facts, int64_t nowNs);
  // Holds file's descriptor with linuxPath's facts, when they are kept, fresh
  // at nowNs and name file's inode.
  void Hold(const std::string& linuxPath, const TFileStream& file, int64_t nowNs);
  // Lets every held descriptor go; how many that closed (one an answer still
  // sends stays open until the answer is done).
  size_t ReleaseFiles();
  // Lets go of those whose facts are kMaxAgeNs old at nowNs: a quiet server
  // keeps no file open (a drive can be unmounted), since no answer renews them.
  void ReleaseOldFiles(int64_t nowNs);
  size_t FileCount() const { return files_.size(); }

  // What the change watch reports (its sink's calls).
  TChangeWatch::TSink Sink();
  void DropAll();

  size_t Count() const { return index_.size(); }

 private:
  struct Entry;
  struct THeld {
    Entry* entry;
    TFileStream file;
    int64_t usedNs;
  };
  using TFiles = std::list<THeld>;
  struct Entry {
    std::string path;
    FileFacts facts;
    int64_t takenNs = 0;
    TChangeWatch::Id dir = TChangeWatch::kNotWatched;
    size_t nameAt = 0;  // where the name begins in path
    std::optional<TFiles::iterator> held;
  };
  using TOrder = std::list<Entry>;  // most recently used first
  struct Holder {
    std::string path;
    std::unordered_map<std::string_view, TOrder::iterator> entries;  // names point into the entries' paths
  };
  void Drop(TOrder::iterator it);
  // Lets a held descriptor go (closed unless an answer still sends it).
  TFiles::iterator Close(TFiles::iterator it);
  void LetGo(Entry& entry);
  void DropEntry(TChangeWatch::Id dir, std::string_view name);
  void DropDirectory(TChangeWatch::Id dir);

  TChangeWatch& watch_;
  size_t max_;
  TOrder order_;
  std::unordered_map<std::string, TOrder::iterator> index_;
  TFiles files_;  // few: the least recently used is found by a walk
  std::unordered_map<std::string, TChangeWatch::Id> holderIds_;  // directory path
  std::unordered_map<TChangeWatch::Id, Holder> holders_;
  // Directories whose changes cannot all be seen, and when to look again.
  std::unordered_map<std::string, int64_t> notWatched_;
};

}  // namespace platform
