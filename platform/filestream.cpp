#include "platform/filestream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace platform {

namespace {
// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600LL;

int OpenForReading(const std::string& linuxPath) {
  int fd;
  do {
    fd = ::open(linuxPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::optional<FileTime> LastWriteOf(const struct stat& st) {
  int64_t secs = st.st_mtim.tv_sec;
  if (secs <= -kEpochDelta) return std::nullopt;
  return (secs + kEpochDelta) * 10000000LL + st.st_mtim.tv_nsec / 100;
}

// Descriptors of recently answered files, so that a file asked for again and
// again is not opened, stat-ed and closed for every answer. Only regular files
// get here; a kept descriptor idle for a second is closed, so a deleted file's
// space comes back soon and an idle server holds none.
struct Kept {
  dev_t device;
  ino_t inode;
  mode_t mode;
  uid_t uid;
  gid_t gid;
  std::shared_ptr<const UniqueFd> fd;
  std::chrono::steady_clock::time_point used;
};
constexpr size_t kMaxKept = 16;
constexpr auto kKeptIdle = std::chrono::seconds(1);

// Set when the list has been destroyed at exit: a server that lives in a static
// itself may still stream or release files after that, and then keeps nothing.
bool keptListGone = false;

struct KeptList {
  std::vector<Kept> items;
  ~KeptList() {
    items.clear();
    keptListGone = true;
  }
};

std::vector<Kept>* KeptFiles() {
  if (keptListGone) return nullptr;
  static KeptList list;
  return &list.items;
}
}  // namespace

bool TFileStream::Reopen() {
  if (fd_) return true;
  UniqueFd fd(OpenForReading(path_));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device_ || st.st_ino != inode_)
    return false;
  fd_ = std::make_shared<const UniqueFd>(std::move(fd));
  return true;
}

std::optional<TFileStream> TFileStream::OpenRead(const std::string& linuxPath) {
  struct stat st {};
  return OpenChecked(linuxPath, st);
}

std::optional<TFileStream> TFileStream::OpenChecked(const std::string& linuxPath, struct stat& st) {
  int fd = OpenForReading(linuxPath);
  if (fd < 0) return std::nullopt;
  UniqueFd owned(fd);
  // Checked on the open descriptor, so a name swapped after the caller's test
  // still cannot hand us a FIFO or a device.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  TFileStream stream(std::make_shared<const UniqueFd>(std::move(owned)), st.st_size, LastWriteOf(st));
  stream.path_ = linuxPath;
  stream.device_ = st.st_dev;
  stream.inode_ = st.st_ino;
  return stream;
}

std::optional<TFileStream> TFileStream::OpenRead(const std::string& linuxPath, const struct stat& found) {
  auto now = std::chrono::steady_clock::now();
  std::vector<Kept>* list = KeptFiles();
  if (!list) return OpenRead(linuxPath);
  std::vector<Kept>& kept = *list;
  if (S_ISREG(found.st_mode)) {
    for (Kept& k : kept) {
      if (k.device != found.st_dev || k.inode != found.st_ino) continue;
      if (k.mode == found.st_mode && k.uid == found.st_uid && k.gid == found.st_gid) {
        k.used = now;
        TFileStream stream(k.fd, found.st_size, LastWriteOf(found));
        stream.path_ = linuxPath;
        stream.device_ = found.st_dev;
        stream.inode_ = found.st_ino;
        return stream;
      }
      // Owner or mode changed: open again, as the permission check may now differ.
      k = std::move(kept.back());
      kept.pop_back();
      break;
    }
  }
  struct stat st {};
  std::optional<TFileStream> stream = OpenChecked(linuxPath, st);
  if (!stream) return stream;
  if (kept.size() >= kMaxKept) {
    auto oldest = std::min_element(kept.begin(), kept.end(),
                                   [](const Kept& a, const Kept& b) { return a.used < b.used; });
    *oldest = std::move(kept.back());
    kept.pop_back();
  }
  kept.push_back(Kept{st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid, stream->fd_, now});
  return stream;
}

bool TFileStream::ReleaseKept(bool all) {
  std::vector<Kept>* list = KeptFiles();
  if (!list) return false;
  std::vector<Kept>& kept = *list;
  if (all) {
    kept.clear();
    return false;
  }
  auto now = std::chrono::steady_clock::now();
  std::erase_if(kept, [&](const Kept& k) { return now - k.used >= kKeptIdle; });
  return !kept.empty();
}

}  // namespace platform
