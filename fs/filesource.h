// Where answers get their files: a path's facts (one stat), and its bytes, as
// the small-file bytes kept between answers when they are still the file's,
// or as a stream on a descriptor that the answers of one event pass share.
// Every "is it still the same file?" question asks SameFile or compares the
// whole FileIdentity, in this folder only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fs/filecache.h"
#include "fs/filestream.h"
#include "fs/filesystem.h"
#include "fs/passfiles.h"

namespace platform {

// A file's bytes for one answer: kept bytes or an open stream, with the size
// and last-write time the answer announces.
struct TFileBody {
  std::optional<TFileStream> stream;
  TSmallFileCache::TContents kept;
  int64_t size = 0;
  std::optional<FileTime> lastWrite;
  // The last modification of the version sent, in nanoseconds since 1970, as its identity has it.
  int64_t modifiedNs = 0;
};

class TFileSource {
 public:
  explicit TFileSource(size_t maxKeptBytes = TSmallFileCache::kMaxTotalBytes) : kept_(maxKeptBytes) {}
  TFileSource(const TFileSource&) = delete;
  TFileSource& operator=(const TFileSource&) = delete;

  // The stat of linuxPath (as GetLinuxFileFacts); root is the server root in
  // the program's form, whose walk the lookups of one pass share.
  FileFacts Facts(const std::string& root, const std::string& linuxPath) { return pass_.Facts(root, linuxPath); }
  // The bytes of the regular file at linuxPath, whose stat gave facts (no
  // identity: none was made, as for an index file): kept ones when they are
  // still of that version, else the file opened (and its bytes kept when it
  // is small and settled by nowNs, the wall clock in nanoseconds since 1970).
  // nullopt when it cannot be opened.
  std::optional<TFileBody> Take(const std::string& root, const std::string& linuxPath, const FileFacts& facts,
                                int64_t nowNs);

  // Descriptors and the root's walk are shared only within an event pass.
  void BeginPass() { pass_.BeginPass(); }
  void EndPass() { pass_.EndPass(); }

  const TSmallFileCache& Kept() const { return kept_; }
  const TPassFiles& Pass() const { return pass_; }

 private:
  TPassFiles pass_;
  TSmallFileCache kept_;
};

}  // namespace platform
