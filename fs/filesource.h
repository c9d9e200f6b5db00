// Where answers get their files: a path's facts (one stat, or the facts kept
// while the kernel reports no change to them), and its bytes, as the
// small-file bytes kept between answers when they are still the file's, or as
// a stream on a descriptor held with the file's kept facts, or else shared by
// the answers of one event pass. Every
// "is it still the same file?" question asks SameFile or compares the whole
// FileIdentity, in this folder only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "fs/changewatch.h"
#include "fs/factcache.h"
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
  ~TFileSource();
  TFileSource(const TFileSource&) = delete;
  TFileSource& operator=(const TFileSource&) = delete;

  // What a stat of linuxPath finds (as GetLinuxFileFacts); root is the server
  // root in the program's form, whose walk the lookups of one pass share.
  // While changes are watched, what an earlier stat found stands until a
  // change to it is taken (or a second has passed).
  FileFacts Facts(const std::string& root, const std::string& linuxPath);
  // The bytes of the regular file at linuxPath, whose stat gave facts (no
  // identity: none was made, as for an index file): kept ones when they are
  // still of that version, else the file opened (and its bytes kept when it
  // is small and settled by nowNs, the wall clock in nanoseconds since 1970).
  // nullopt when it cannot be opened.
  std::optional<TFileBody> Take(const std::string& root, const std::string& linuxPath, const FileFacts& facts,
                                int64_t nowNs);

  // The reading of the directory at dirPath (the program's form), as
  // DirectoryEntries::Read: while changes are watched, one kept with its
  // files' stats until a change in the directory or on its path is taken (or
  // a second has passed). Null when it cannot be read.
  std::shared_ptr<const DirectoryEntries> Entries(const std::string& dirPath);

  // Lets go of folder readings and held files past their second (each holds
  // a descriptor); for a timer, since a quiet server runs no passes to find them old.
  void DropOld();
  // Descriptors are short: every held file goes at once, and none is held
  // again for kHoldPauseNs. How many descriptors that closed.
  size_t ReleaseHeldFiles();

  // Descriptors and the root's walk are shared only within an event pass.
  void BeginPass();
  void EndPass() { pass_.EndPass(); }

  // Keeps facts between passes from now on, on the promise that whoever
  // calls this takes the changes (TakeChanges, TakeMountChange) at the start of
  // every pass in which one of the two descriptors is ready (the first
  // readable, the second EPOLLPRI), before any answer. typeOf names a
  // directory's file system (a test gives a stand-in); calling it again
  // drops what is kept and keeps the descriptors.
  struct TChangeDescriptors {
    int changes = -1, mounts = -1;
  };
  TChangeDescriptors WatchChanges(TChangeWatch::TTypeOf typeOf = FileSystemTypeOf);
  // Back to a stat at every answer (the descriptors could not be watched).
  void StopWatchingChanges();
  void TakeChanges();
  void TakeMountChange(bool reported);

  const TSmallFileCache& Kept() const { return kept_; }
  const TPassFiles& Pass() const { return pass_; }
  // Null until WatchChanges.
  const TFactCache* KeptFacts() const { return facts_.get(); }
  size_t KeptReadings() const { return readings_.size(); }
  const TChangeWatch* Watch() const { return watch_.get(); }

 private:
  int64_t SteadyNs() const;
  // Takes the changes if no pass has (an answer outside one), and reads the clock.
  void Settle();
  TChangeWatch::TSink Sink();
  void DropReadings(TChangeWatch::Id dir);
  void DropAllReadings();

  // Few folders are listed at once; a reading of 10,000 names is about a megabyte.
  static constexpr size_t kMaxReadings = 32;
  static constexpr int64_t kHoldPauseNs = 10'000'000'000;
  struct TKeptReading {
    TChangeWatch::Id dir;
    std::shared_ptr<const DirectoryEntries> entries;
    int64_t takenNs;
  };

  TPassFiles pass_;
  TSmallFileCache kept_;
  std::unique_ptr<TChangeWatch> watch_;
  std::unique_ptr<TFactCache> facts_;  // before watch_ goes: it releases its directories there
  std::unordered_map<std::string, TKeptReading> readings_;  // by the directory's Linux path
  int64_t passStartNs_ = 0;
  // Files are held only below this descriptor number, and from this time on.
  int holdBelow_ = 0;
  int64_t holdAgainNs_ = 0;
  std::string heldRoot_;  // the root the held files were answered under
};

}  // namespace platform
