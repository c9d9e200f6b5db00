// What the answers of one pass of the event loop share. Under load a pass
// answers many requests: each still makes its own stat, but the walk to the
// server root is made once (the root directory is opened for the pass and the
// paths below it are looked up from there), and a file several answers send
// (the ranges of one download over several connections, a video seeked) is
// opened once. Nothing outlives the pass except a file in an answer still sending.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fs/filestream.h"
#include "fs/filesystem.h"
#include "sys/uniquefd.h"

namespace platform {

class TPassFiles {
 public:
  // The stat of linuxPath (as GetLinuxFileFacts); root is the server root in
  // the program's form.
  FileFacts Facts(const std::string& root, const std::string& linuxPath);
  // The same, with the device it lies on and the stat's errno (GetLinuxFileFactsAt).
  FileFacts Facts(const std::string& root, const std::string& linuxPath, uint64_t& device, int& error);
  // The regular file at linuxPath, whose stat was just made (facts): the one
  // opened earlier in the pass when the stat still names its inode, else opened
  // anew (and kept for the rest of the pass while one is running).
  std::optional<TFileStream> Open(const std::string& root, const std::string& linuxPath, const FileFacts& facts);

  // Between passes nothing is kept.
  void BeginPass() { active_ = true; }
  void EndPass();
  size_t KeptCount() const { return kept_.size(); }
  bool RootOpen() const { return static_cast<bool>(rootFd_); }
  bool Active() const { return active_; }

 private:
  // Where a lookup of linuxPath starts: the root's descriptor, with below the
  // part of the path under it; else AT_FDCWD with the whole path. A stat may
  // open the root (from the pass's second on), an open only uses it.
  int From(const std::string& root, const std::string& linuxPath, const char*& below, bool mayOpen);

  // Few answers in a pass send files; beyond these the first kept make room.
  static constexpr size_t kMaxKept = 16;
  std::vector<TFileStream> kept_;
  std::string rootLocal_;  // the root as given, and its Linux form
  std::string rootPath_;
  UniqueFd rootFd_;
  int stats_ = 0;  // below the root, in this pass
  bool rootFailed_ = false;
  bool active_ = false;
};

}  // namespace platform
