// Paths' facts kept between answers, for as long as the kernel says nothing
// has changed: each entry sits under the watched directory that holds it
// (TChangeWatch), goes when a change there or on its path is reported, and is
// never older than a second (a change through a shared memory mapping raises
// no event). Where a directory is not watched, nothing of it is kept.
#pragma once

#include <cstdint>
#include <list>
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

  // What the change watch reports (its sink's calls).
  TChangeWatch::TSink Sink();
  void DropAll();

  size_t Count() const { return index_.size(); }

 private:
  struct Entry {
    std::string path;
    FileFacts facts;
    int64_t takenNs = 0;
    TChangeWatch::Id dir = TChangeWatch::kNotWatched;
    size_t nameAt = 0;  // where the name begins in path
  };
  using TOrder = std::list<Entry>;  // most recently used first
  struct Holder {
    std::string path;
    std::unordered_map<std::string_view, TOrder::iterator> entries;  // names point into the entries' paths
  };
  void Drop(TOrder::iterator it);
  void DropEntry(TChangeWatch::Id dir, std::string_view name);
  void DropDirectory(TChangeWatch::Id dir);

  TChangeWatch& watch_;
  size_t max_;
  TOrder order_;
  std::unordered_map<std::string, TOrder::iterator> index_;
  std::unordered_map<std::string, TChangeWatch::Id> holderIds_;  // directory path
  std::unordered_map<TChangeWatch::Id, Holder> holders_;
  // Directories whose changes cannot all be seen, and when to look again.
  std::unordered_map<std::string, int64_t> notWatched_;
};

}  // namespace platform
