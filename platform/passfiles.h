// Files opened during one pass of the event loop, shared by the answers of
// that pass: under load a pass answers many requests, and several may send the
// same file (a video seeked by one client, the ranges of a download over four
// connections). Each still finds the file by its own stat, and no descriptor
// outlives the pass except in an answer still sending.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/filestream.h"
#include "platform/filesystem.h"

namespace platform {

class TPassFiles {
 public:
  // The regular file at linuxPath, whose stat was just made (facts): the one
  // opened earlier in the pass when the stat still names its inode, else opened
  // anew (and kept for the rest of the pass while one is running).
  std::optional<TFileStream> Open(const std::string& linuxPath, const FileFacts& facts);

  // Between passes nothing is kept.
  void BeginPass() { active_ = true; }
  void EndPass();
  size_t KeptCount() const { return kept_.size(); }

 private:
  struct Kept {
    std::string path;
    TFileStream stream;
  };
  // Few answers in a pass send files; beyond these the first kept make room.
  static constexpr size_t kMaxKept = 16;
  std::vector<Kept> kept_;
  bool active_ = false;
};

}  // namespace platform
