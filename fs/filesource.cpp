#include "fs/filesource.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace platform {

TFileSource::~TFileSource() {
  if (watch_) DropAllReadings();
}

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

void TFileSource::Settle() {
  // Outside a pass no one has taken the changes for this answer.
  if (pass_.Active()) return;
  TakeChanges();
  passStartNs_ = SteadyNs();
}

FileFacts TFileSource::Facts(const std::string& root, const std::string& linuxPath) {
  if (!facts_) return pass_.Facts(root, linuxPath);
  Settle();
  if (const FileFacts* kept = facts_->Find(linuxPath, passStartNs_)) return *kept;
  uint64_t device;
  int error;
  FileFacts facts = pass_.Facts(root, linuxPath, device, error);
  facts_->Keep(linuxPath, facts, device, error, passStartNs_);
  return facts;
}

std::shared_ptr<const DirectoryEntries> TFileSource::Entries(const std::string& dirPath) {
  if (!facts_) return DirectoryEntries::Read(dirPath);
  Settle();
  std::string linuxDir = ToLinuxPath(dirPath);
  while (linuxDir.size() > 1 && linuxDir.back() == '/') linuxDir.pop_back();
  if (auto kept = readings_.find(linuxDir); kept != readings_.end()) {
    if (TFactCache::Fresh(kept->second.takenNs, passStartNs_))
      return kept->second.entries;
    watch_->Release(kept->second.dir);
    readings_.erase(kept);
  }
  // Only a path a lookup takes part by part; the watch comes before the reading.
  const bool plain = !linuxDir.empty() && linuxDir[0] == '/' && linuxDir.find("//") == std::string::npos &&
                     linuxDir.find("/./") == std::string::npos && linuxDir.find("/../") == std::string::npos &&
                     !linuxDir.ends_with("/.") && !linuxDir.ends_with("/..");
  const TChangeWatch::Id dir = plain ? watch_->Acquire(linuxDir) : TChangeWatch::kNotWatched;
  if (dir == TChangeWatch::kNotWatched) return DirectoryEntries::Read(dirPath);
  std::shared_ptr<const DirectoryEntries> entries = DirectoryEntries::Read(dirPath, true);
  if (!entries) {
    watch_->Release(dir);
    return entries;
  }
  if (readings_.size() >= kMaxReadings) {
    auto oldest = std::min_element(readings_.begin(), readings_.end(),
                                   [](const auto& a, const auto& b) { return a.second.takenNs < b.second.takenNs; });
    watch_->Release(oldest->second.dir);
    readings_.erase(oldest);
  }
  readings_.emplace(std::move(linuxDir), TKeptReading{dir, entries, passStartNs_});
  return entries;
}

size_t TFileSource::ReleaseHeldFiles() {
  if (!facts_) return 0;
  holdAgainNs_ = SteadyNs() + kHoldPauseNs;
  return facts_->ReleaseFiles();
}

void TFileSource::DropOld() {
  if (facts_ && facts_->FileCount() > 0) facts_->ReleaseOldFiles(SteadyNs());
  if (readings_.empty()) return;
  const int64_t now = SteadyNs();
  for (auto it = readings_.begin(); it != readings_.end();) {
    if (TFactCache::Fresh(it->second.takenNs, now)) {
      ++it;
      continue;
    }
    watch_->Release(it->second.dir);
    it = readings_.erase(it);
  }
}

void TFileSource::DropReadings(TChangeWatch::Id dir) {
  for (auto it = readings_.begin(); it != readings_.end();) {
    if (it->second.dir != dir) {
      ++it;
      continue;
    }
    watch_->Release(dir);
    it = readings_.erase(it);
  }
}

void TFileSource::DropAllReadings() {
  for (auto& [_, reading] : readings_) watch_->Release(reading.dir);
  readings_.clear();
}

TChangeWatch::TSink TFileSource::Sink() {
  TChangeWatch::TSink facts = facts_->Sink();
  return TChangeWatch::TSink{[this, facts](TChangeWatch::Id dir, std::string_view name) {
                               facts.entry(dir, name);
                               // Any change among a folder's entries changes its listing.
                               DropReadings(dir);
                             },
                             [this, facts](TChangeWatch::Id dir) {
                               facts.directory(dir);
                               DropReadings(dir);
                             },
                             [this, facts] {
                               facts.everything();
                               DropAllReadings();
                             }};
}

TFileSource::TChangeDescriptors TFileSource::WatchChanges(TChangeWatch::TTypeOf typeOf) {
  // Held files may take up to half the descriptors; connections need the rest.
  rlimit limit{};
  holdBelow_ = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur / 2, 1 << 20))
                   : 1 << 20;
  if (!watch_) {
    watch_ = std::make_unique<TChangeWatch>(std::move(typeOf));
    facts_ = std::make_unique<TFactCache>(*watch_);
  } else {
    DropAllReadings();
    facts_->DropAll();
    watch_->SetTypeOf(std::move(typeOf));
  }
  return {watch_->ChangeDescriptor(), watch_->MountDescriptor()};
}

void TFileSource::StopWatchingChanges() {
  if (watch_) DropAllReadings();
  facts_.reset();
  watch_.reset();
}

void TFileSource::TakeChanges() {
  if (watch_) watch_->TakeChanges(Sink());
}

void TFileSource::TakeMountChange(bool reported) {
  if (watch_) watch_->TakeMountChange(Sink(), reported);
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
  // A file is held open with its kept facts while they stand, else by the
  // pass that opened it: an answer opens its file unless one of these did.
  if (facts_ && root != heldRoot_) {
    // Another share: the old one's files go at once, not after their second.
    facts_->ReleaseFiles();
    heldRoot_ = root;
  }
  if (facts_) body.stream = facts_->HeldFile(linuxPath, facts, passStartNs_);
  const bool held = body.stream.has_value();
  if (!held) body.stream = pass_.Open(root, linuxPath, facts);
  // Out of descriptors: what is held goes before the answer fails.
  if (!body.stream && (errno == EMFILE || errno == ENFILE) && ReleaseHeldFiles() > 0)
    body.stream = pass_.Open(root, linuxPath, facts);
  if (!body.stream) return std::nullopt;
  body.size = body.stream->Size();
  body.lastWrite = body.stream->LastWriteTime();
  body.modifiedNs = body.stream->Identity().modifiedNs;
  if (facts.identity && (body.kept = kept_.Fill(linuxPath, *body.stream, nowNs))) {
    body.stream.reset();
  } else if (!held && facts_ && facts.identity && passStartNs_ >= holdAgainNs_ &&
             body.stream->Handle() < holdBelow_) {
    facts_->Hold(linuxPath, *body.stream, passStartNs_);
  }
  return body;
}

}  // namespace platform
