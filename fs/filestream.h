// A file opened read-only for streaming to a client: the descriptor (shared by
// the streams of one file opened once for several answers), the size the
// answer announces (taken at open, or by the stat of the answer sharing it)
// and the last-write time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sys/uniquefd.h"

namespace platform {

// 100-nanosecond intervals since 1 January 1601 UTC, as the program's file times count.
using FileTime = int64_t;
inline constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;
// The file time of 1970-01-01 00:00 UTC, in seconds.
inline constexpr int64_t kUnixEpochSeconds = 11644473600LL;

// Whole seconds since 1970 as a file time, and a file time's whole seconds since 1970.
constexpr FileTime FileTimeOfUnixSeconds(int64_t seconds) {
  return (seconds + kUnixEpochSeconds) * kFileTimeTicksPerSecond;
}
constexpr int64_t UnixSecondsOf(FileTime time) { return time / kFileTimeTicksPerSecond - kUnixEpochSeconds; }

// The UTC last-write time of what stat found; nullopt before 1601.
std::optional<FileTime> LastWriteTimeOf(const struct stat& st);

// What tells one version of a file from another: any write changes the
// change time, and a replacement the inode.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;  // since 1970
  int64_t changedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const struct stat& st);
// Whether two identities name the same file (its device and inode), whatever
// either version holds.
constexpr bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

class TFileStream {
 public:
  // Opens a regular file at a Linux path, non-blocking and close-on-exec;
  // nullopt when it cannot be opened or is not a regular file.
  static std::optional<TFileStream> OpenRead(std::string linuxPath);
  // The same for the path below the directory dirFd names (the whole path when
  // below is null); linuxPath is the whole path, which Reopen takes.
  static std::optional<TFileStream> OpenReadAt(int dirFd, const char* below, std::string linuxPath);

  TFileStream(TFileStream&&) noexcept = default;
  TFileStream& operator=(TFileStream&&) noexcept = default;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Another stream on the same open descriptor (sends give their own offsets,
  // so they do not disturb each other), for the file as a stat just found it:
  // its inode must be this stream's.
  TFileStream Share(int64_t size, std::optional<FileTime> lastWrite, const FileIdentity& identity) const;

  int Handle() const { return fd_ ? fd_->get() : -1; }
  // Whether no other stream shares the descriptor (so letting this one go closes it).
  bool Alone() const { return fd_.use_count() == 1; }
  const std::string& Path() const { return path_; }
  int64_t Size() const { return size_; }
  // The UTC last-write time; nullopt when it cannot be read.
  std::optional<FileTime> LastWriteTime() const { return lastWrite_; }
  // As the descriptor's stat found it at open.
  const FileIdentity& Identity() const { return identity_; }

  // Lets the descriptor go while the stream waits in a long output queue; Reopen
  // takes it up again. Reopen fails (and the stream stays closed) when the path
  // no longer names the same file, since the answer announced for it would not hold.
  void Park() { fd_.reset(); }
  bool Parked() const { return !fd_; }
  bool Reopen();

 private:
  TFileStream(std::shared_ptr<const UniqueFd> fd, int64_t size, std::optional<FileTime> lastWrite)
      : fd_(std::move(fd)), size_(size), lastWrite_(lastWrite) {}
  // Shared by the streams of one file opened once for several answers.
  std::shared_ptr<const UniqueFd> fd_;
  int64_t size_ = 0;
  std::optional<FileTime> lastWrite_;
  std::string path_;  // for Reopen
  FileIdentity identity_;
};

}  // namespace platform
