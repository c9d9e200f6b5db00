// Small files' bytes kept in memory between answers, so that a repeated answer
// needs only its path's facts: no descriptor is held, every use is checked
// against the facts that answer has, and bytes are read again after a second
// (a write through a shared memory mapping need not change the file's times).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "fs/filestream.h"

namespace platform {

class TSmallFileCache {
 public:
  using TContents = std::shared_ptr<const std::string>;
  // Kept bytes go out by sendmsg, which copies them: beyond the size below
  // which the output queue reads files in anyway, sendfile from the page cache
  // is cheaper than open, fstat and close are dear (64 KiB kept measured at
  // two thirds of the rate of 64 KiB by sendfile).
  static constexpr int64_t kMaxFileBytes = 16 * 1024;
  static constexpr size_t kMaxTotalBytes = 64 * 1024 * 1024;
  static constexpr int64_t kMaxAgeNs = 1'000'000'000;
  // A file is taken in only once its last change is this old: a file system
  // with coarse times (FAT keeps two seconds) could otherwise give a rewrite
  // within the same tick the very times of the version kept.
  static constexpr int64_t kSettledNs = 3'000'000'000;

  explicit TSmallFileCache(size_t maxTotalBytes = kMaxTotalBytes) : maxTotal_(maxTotalBytes) {}
  TSmallFileCache(const TSmallFileCache&) = delete;
  TSmallFileCache& operator=(const TSmallFileCache&) = delete;

  // The bytes kept for the path when they are of exactly this version and
  // were read less than kMaxAgeNs before nowNs (the wall clock, nanoseconds
  // since 1970); others are dropped. nullptr when there are none.
  TContents Find(const std::string& path, const FileIdentity& id, int64_t nowNs);
  // Reads the whole open file and keeps it under the path when it is small and
  // settled (nowNs: the wall clock, nanoseconds since 1970); its bytes, or
  // nullptr when it is not kept or could not be read whole.
  TContents Fill(const std::string& path, const TFileStream& file, int64_t nowNs);
  // What the kept entries count against the bound.
  size_t Bytes() const { return bytes_; }
  size_t Count() const { return index_.size(); }

 private:
  struct Entry {
    std::string path;
    FileIdentity id;
    TContents contents;
    int64_t readNs = 0;
  };
  using TOrder = std::list<Entry>;  // most recently used first
  static size_t Cost(const Entry& e);
  void Drop(TOrder::iterator it);

  size_t maxTotal_;
  size_t bytes_ = 0;
  TOrder order_;
  std::unordered_map<std::string, TOrder::iterator> index_;
};

}  // namespace platform
