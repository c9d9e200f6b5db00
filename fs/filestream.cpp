/*
 * Opens regular files for reading and turns a stat's result into the last-write time and identity
 * a stream carries. OpenRead goes through OpenReadAt, which stores the path and identity that
 * Reopen needs to take up a parked stream. Share makes another stream on the same descriptor,
 * which closes when the last holder lets go.
 */
#include "fs/filestream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

namespace {
int OpenForReading(int dirFd, const char* path) {
  int fd;
  do {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could refuse it.
    fd = ::openat(dirFd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::optional<FileTime> LastWriteTimeOf(const struct stat& st) {
  int64_t secs = st.st_mtim.tv_sec;
  // The first second of 1601 is refused too, so the smallest time returned is 10,000,000 ticks.
  if (secs <= -kUnixEpochSeconds) return std::nullopt;
  return FileTimeOfUnixSeconds(secs) + st.st_mtim.tv_nsec / 100;
}

FileIdentity IdentityOf(const struct stat& st) {
  constexpr int64_t kNs = 1'000'000'000;
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_size,
          st.st_mtim.tv_sec * kNs + st.st_mtim.tv_nsec, st.st_ctim.tv_sec * kNs + st.st_ctim.tv_nsec};
}

bool TFileStream::Reopen() {
  if (fd_) return true;
  UniqueFd fd(OpenForReading(AT_FDCWD, path_.c_str()));
  if (!fd) return false;
  struct stat st {};
  // Only device and inode are compared, so a file rewritten in place still reopens, with the
  // stream's size and identity as before.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !SameFile(IdentityOf(st), identity_)) return false;
  fd_ = std::make_shared<const UniqueFd>(std::move(fd));
  return true;
}

TFileStream TFileStream::Share(int64_t size, std::optional<FileTime> lastWrite, const FileIdentity& identity) const {
  TFileStream stream(fd_, size, lastWrite);
  stream.path_ = path_;
  stream.identity_ = identity;
  return stream;
}

std::optional<TFileStream> TFileStream::OpenRead(std::string linuxPath) {
  return OpenReadAt(AT_FDCWD, nullptr, std::move(linuxPath));
}

std::optional<TFileStream> TFileStream::OpenReadAt(int dirFd, const char* below, std::string linuxPath) {
  const int fd = OpenForReading(dirFd, below ? below : linuxPath.c_str());
  if (fd < 0) return std::nullopt;
  UniqueFd owned(fd);
  struct stat st {};
  // Checked on the open descriptor, so a name swapped after the caller's test
  // still cannot hand us a FIFO or a device.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  TFileStream stream(std::make_shared<const UniqueFd>(std::move(owned)), st.st_size, LastWriteTimeOf(st));
  stream.path_ = std::move(linuxPath);
  stream.identity_ = IdentityOf(st);
  return stream;
}

}  // namespace platform
