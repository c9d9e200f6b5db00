#include "sys/process.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace platform {

std::string ProgramPath() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return std::string();
  return ProgramPathOfLink(std::string(buf.data(), static_cast<size_t>(n)));
}

std::string ProgramPathOfLink(std::string path) {
  // A program replaced while it runs (a package upgrade) reads as "PATH (deleted)":
  // the path it was installed at is where the new one is, and what to start next time.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    std::string installed = path.substr(0, path.size() - kDeleted.size());
    if (::access(installed.c_str(), X_OK) == 0) return installed;
  }
  return path;
}

std::string ExtractFilePath(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool SetCurrentDir(const std::string& dir) { return !dir.empty() && ::chdir(dir.c_str()) == 0; }

void ReturnLargeBlocksToTheSystem() {
  // A fixed threshold turns glibc's moving one off.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace platform
