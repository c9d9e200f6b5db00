#include "fs/uploadfile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace platform {

namespace {
constexpr size_t kMaxName = 255;
// Numbered forms tried before the folder is taken as too crowded for the name.
constexpr int kMaxNumber = 9999;
}  // namespace

std::string NumberedName(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const size_t dot = name.rfind('.');
  // A dot that starts the name or ends it makes no extension.
  const size_t stemEnd = dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() ? name.size() : dot;
  const std::string suffix = " (" + std::to_string(n) + ")";
  const std::string_view extension = name.substr(stemEnd);
  std::string_view stem = name.substr(0, stemEnd);
  if (stem.size() + suffix.size() + extension.size() > kMaxName) {
    size_t cut = kMaxName > suffix.size() + extension.size() ? kMaxName - suffix.size() - extension.size() : 0;
    cut = std::min(cut, stem.size());
    // Back to the start of a character.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
  }
  std::string numbered(stem);
  numbered += suffix;
  numbered += extension;
  return numbered;
}

std::optional<TDiskRoom> DiskRoomOf(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return std::nullopt;
  const auto unit = static_cast<int64_t>(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
  return TDiskRoom{static_cast<int64_t>(fs.f_bavail) * unit, static_cast<int64_t>(fs.f_blocks) * unit,
                   fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC};
}

TArrivingFile::TArrivingFile(int dirFd, UniqueFd fd, std::string dotName)
    : dirFd_(dirFd), fd_(std::move(fd)), dotName_(std::move(dotName)) {}

TArrivingFile::TArrivingFile(TArrivingFile&& other) noexcept
    : dirFd_(other.dirFd_),
      fd_(std::move(other.fd_)),
      dotName_(std::move(other.dotName_)),
      size_(other.size_),
      named_(std::exchange(other.named_, true)) {}

TArrivingFile::~TArrivingFile() {
  if (!named_ && !dotName_.empty()) ::unlinkat(dirFd_, dotName_.c_str(), 0);
}

std::optional<TArrivingFile> TArrivingFile::Create(int dirFd) {
  // An unnamed file vanishes by itself with its descriptor, however the run ends.
  int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) return TArrivingFile(dirFd, UniqueFd(fd), std::string());
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
  // A dot name: hidden, so never listed nor served while it arrives.
  for (int tries = 0; tries < 16; ++tries) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) random ^= static_cast<uint64_t>(::getpid()) << tries;
    char name[48];
    std::snprintf(name, sizeof name, ".ambrel-upload-%016llx", static_cast<unsigned long long>(random));
    fd = ::openat(dirFd, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return TArrivingFile(dirFd, UniqueFd(fd), name);
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

bool TArrivingFile::Write(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    size_ += n;
  }
  return true;
}

namespace {

// Whether linking by the descriptor itself was refused once (it takes
// CAP_DAC_READ_SEARCH); the /proc path, a walk through procfs, does then.
std::atomic<bool> emptyPathRefused{false};

int LinkUnnamed(int fd, int dirFd, const char* name) {
  if (!emptyPathRefused.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return -1;
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const int linked = ::linkat(AT_FDCWD, self, dirFd, name, AT_SYMLINK_FOLLOW);
  // ENOENT both ways is the folder's own (gone), not the capability's.
  if (linked == 0) emptyPathRefused.store(true, std::memory_order_relaxed);
  return linked;
}

}  // namespace

std::optional<std::string> TArrivingFile::Commit(std::string_view name) {
  if (::fsync(fd_.get()) != 0) return std::nullopt;
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::string candidate = NumberedName(name, n);
    // link fails on a name that exists: no arrival replaces a file, whoever
    // made it a moment before.
    const int linked = dotName_.empty() ? LinkUnnamed(fd_.get(), dirFd_, candidate.c_str())
                                        : ::linkat(dirFd_, dotName_.c_str(), dirFd_, candidate.c_str(), 0);
    if (linked == 0) {
      named_ = true;
      if (!dotName_.empty()) ::unlinkat(dirFd_, dotName_.c_str(), 0);
      // The new name itself reaches the disk with the folder.
      ::fsync(dirFd_);
      return candidate;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  errno = EEXIST;
  return std::nullopt;
}

}  // namespace platform
