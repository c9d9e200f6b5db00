#include "fs/passfiles.h"

#include <fcntl.h>

namespace platform {

int TPassFiles::From(const std::string& root, const std::string& linuxPath, const char*& below, bool mayOpen) {
  below = linuxPath.c_str();
  if (!active_) return AT_FDCWD;
  if (root != rootLocal_) {
    rootLocal_ = root;
    rootPath_ = ToLinuxPath(root);
    while (!rootPath_.empty() && rootPath_.back() == '/') rootPath_.pop_back();
    rootFd_.reset();
    rootFailed_ = false;
  }
  const size_t n = rootPath_.size();
  // Only a relative rest is looked up from the root ("/" itself gains nothing).
  if (n == 0 || linuxPath.size() <= n + 1 || linuxPath[n] != '/' || linuxPath[n + 1] == '/' ||
      linuxPath.compare(0, n, rootPath_) != 0)
    return AT_FDCWD;
  if (!rootFd_) {
    // A pass of a single answer walks the whole path and opens nothing more.
    if (!mayOpen || ++stats_ < 2 || rootFailed_) return AT_FDCWD;
    rootFd_.reset(::open(rootPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd_) {
      rootFailed_ = true;
      return AT_FDCWD;
    }
  }
  below = linuxPath.c_str() + n + 1;
  return rootFd_.get();
}

FileFacts TPassFiles::Facts(const std::string& root, const std::string& linuxPath) {
  uint64_t device;
  int error;
  return Facts(root, linuxPath, device, error);
}

FileFacts TPassFiles::Facts(const std::string& root, const std::string& linuxPath, uint64_t& device, int& error) {
  const char* below;
  const int from = From(root, linuxPath, below, true);
  return GetLinuxFileFactsAt(from, below, linuxPath, device, error);
}

std::optional<TFileStream> TPassFiles::Open(const std::string& root, const std::string& linuxPath,
                                            const FileFacts& facts) {
  if (facts.identity) {
    for (const TFileStream& held : kept_) {
      // The same inode is the file a new open would give; what the stat found
      // of it now (size, times) is what the answer announces.
      if (SameFile(held.Identity(), *facts.identity) && held.Path() == linuxPath)
        return held.Share(facts.size, facts.lastWrite, *facts.identity);
    }
  }
  const char* below;
  const int from = From(root, linuxPath, below, false);
  std::optional<TFileStream> stream = TFileStream::OpenReadAt(from, below, linuxPath);
  if (!stream || !active_) return stream;
  if (kept_.size() == kMaxKept) kept_.erase(kept_.begin());
  kept_.push_back(stream->Share(stream->Size(), stream->LastWriteTime(), stream->Identity()));
  return stream;
}

void TPassFiles::EndPass() {
  active_ = false;
  kept_.clear();
  rootFd_.reset();
  stats_ = 0;
  rootFailed_ = false;
}

}  // namespace platform
