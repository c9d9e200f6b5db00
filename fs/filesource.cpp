#include "fs/filesource.h"

#include <time.h>

namespace platform {

TFileSource::~TFileSource() = default;

int64_t TFileSource::SteadyNs() const {
  // Ages of a second need no finer clock than the coarse one, which costs no system call.
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void TFileSource::BeginPass() {
  pass_.BeginPass();
  if (facts_) passStartNs_ = SteadyNs();
}

FileFacts TFileSource::Facts(const std::string& root, const std::string& linuxPath) {
  if (!facts_) return pass_.Facts(root, linuxPath);
  // Outside a pass no one has taken the changes for this answer.
  if (!pass_.Active()) {
    TakeChanges();
    passStartNs_ = SteadyNs();
  }
  if (const FileFacts* kept = facts_->Find(linuxPath, passStartNs_)) return *kept;
  uint64_t device;
  int error;
  FileFacts facts = pass_.Facts(root, linuxPath, device, error);
  facts_->Keep(linuxPath, facts, device, error, passStartNs_);
  return facts;
}

TFileSource::TChangeDescriptors TFileSource::WatchChanges(TChangeWatch::TTypeOf typeOf) {
  if (!watch_) {
    watch_ = std::make_unique<TChangeWatch>(std::move(typeOf));
    facts_ = std::make_unique<TFactCache>(*watch_);
  } else {
    facts_->DropAll();
    watch_->SetTypeOf(std::move(typeOf));
  }
  return {watch_->ChangeDescriptor(), watch_->MountDescriptor()};
}

void TFileSource::StopWatchingChanges() {
  facts_.reset();
  watch_.reset();
}

void TFileSource::TakeChanges() {
  if (watch_) watch_->TakeChanges(facts_->Sink());
}

void TFileSource::TakeMountChange(bool reported) {
  if (watch_) watch_->TakeMountChange(facts_->Sink(), reported);
}

std::optional<TFileBody> TFileSource::Take(const std::string& root, const std::string& linuxPath,
                                           const FileFacts& facts, int64_t nowNs) {
  TFileBody body;
  // A file named directly has facts that tell whether the bytes kept are still its own.
  if (facts.identity && (body.kept = kept_.Find(linuxPath, *facts.identity, nowNs))) {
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
