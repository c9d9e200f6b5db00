#include "fs/filesource.h"

namespace platform {

std::optional<TFileBody> TFileSource::Take(const std::string& root, const std::string& linuxPath,
                                           const FileFacts& facts, int64_t nowNs) {
  TFileBody body;
  // A file named directly has a stat that tells whether the bytes kept are still its own.
  if (facts.identity && (body.kept = kept_.Find(linuxPath, *facts.identity))) {
    body.size = facts.size;
    body.lastWrite = facts.lastWrite;
    body.modifiedNs = facts.identity->modifiedNs;
    return body;
  }
  // Files are held open only while they are sent, and by the pass that opened
  // them: an answer opens its file unless one earlier in the pass did.
  body.stream = pass_.Open(root, linuxPath, facts);
  if (!body.stream) return std::nullopt;
  body.size = body.stream->Size();
  body.lastWrite = body.stream->LastWriteTime();
  body.modifiedNs = body.stream->Identity().modifiedNs;
  if (facts.identity && (body.kept = kept_.Fill(linuxPath, *body.stream, nowNs))) body.stream.reset();
  return body;
}

}  // namespace platform
