// Thumbnails kept in memory, one version per file (device and inode), the
// least lately used let go beyond a count and a byte total. A version is the
// file's whole identity, so a picture changed on disk misses and is made anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "fs/filestream.h"
#include "thumbs/thumbnail.h"

class TThumbnailCache {
 public:
  static constexpr size_t kMaxEntries = 4096;
  static constexpr size_t kMaxBytes = 32 * 1024 * 1024;

  explicit TThumbnailCache(size_t maxEntries = kMaxEntries, size_t maxBytes = kMaxBytes)
      : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

  // The thumbnail of exactly this version, or null; one of another version of
  // the same file is let go.
  std::shared_ptr<const TThumbnail> Find(const platform::FileIdentity& version);
  // Keeps it for this version, in place of any other version of the file.
  void Keep(const platform::FileIdentity& version, std::shared_ptr<const TThumbnail> thumbnail);

  size_t Count() const { return byFile_.size(); }
  size_t Bytes() const { return bytes_; }

 private:
  struct Entry {
    platform::FileIdentity version;
    std::shared_ptr<const TThumbnail> thumbnail;
    size_t bytes = 0;
  };
  struct FileKey {
    uint64_t device;
    uint64_t inode;
    bool operator==(const FileKey&) const = default;
  };
  struct FileKeyHash {
    size_t operator()(const FileKey& k) const { return std::hash<uint64_t>()(k.inode * 0x9E3779B97F4A7C15ULL ^ k.device); }
  };
  static FileKey KeyOf(const platform::FileIdentity& v) { return {v.device, v.inode}; }
  void Drop(std::list<Entry>::iterator it);

  size_t maxEntries_;
  size_t maxBytes_;
  size_t bytes_ = 0;
  std::list<Entry> used_;  // most lately used first
  std::unordered_map<FileKey, std::list<Entry>::iterator, FileKeyHash> byFile_;
};
