#include "platform/passfiles.h"

namespace platform {

std::optional<TFileStream> TPassFiles::Open(const std::string& linuxPath, const FileFacts& facts) {
  if (facts.identity) {
    for (const Kept& k : kept_) {
      const FileIdentity& held = k.stream.Identity();
      // The same inode is the file a new open would give; what the stat found
      // of it now (size, times) is what the answer announces.
      if (held.device == facts.identity->device && held.inode == facts.identity->inode && k.path == linuxPath)
        return k.stream.Share(facts.size, facts.lastWrite, *facts.identity);
    }
  }
  std::optional<TFileStream> stream = TFileStream::OpenRead(linuxPath);
  if (!stream || !active_) return stream;
  if (kept_.size() == kMaxKept) kept_.erase(kept_.begin());
  kept_.push_back({linuxPath, stream->Share(stream->Size(), stream->LastWriteTime(), stream->Identity())});
  return stream;
}

void TPassFiles::EndPass() {
  active_ = false;
  kept_.clear();
}

}  // namespace platform
