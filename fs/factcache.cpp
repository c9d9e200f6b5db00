#include "fs/factcache.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

// Directories remembered as not watched, at most; beyond, all are tried anew.
constexpr size_t kMaxNotWatched = 4096;

// Where the name of a path that can be kept begins: an absolute path with no
// empty, "." or ".." part and no final slash (the form a lookup of its
// directory and then its name takes). npos for any other.
size_t NameStart(std::string_view path) {
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return std::string_view::npos;
  size_t at = 1;
  size_t last = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return std::string_view::npos;
    last = at;
    at = end + 1;
  }
  return last;
}

}  // namespace

const FileFacts* TFactCache::Find(const std::string& linuxPath, int64_t nowNs) {
  auto found = index_.find(linuxPath);
  if (found == index_.end()) return nullptr;
  TOrder::iterator it = found->second;
  // An old entry stays in place, so its directory stays watched while Keep renews it.
  if (!Fresh(it->takenNs, nowNs)) return nullptr;
  order_.splice(order_.begin(), order_, it);
  return &it->facts;
}

void TFactCache::Keep(const std::string& linuxPath, const FileFacts& facts, uint64_t device, int error,
                      int64_t nowNs) {
  if (max_ == 0 || (error != 0 && error != ENOENT)) return;
  const size_t nameAt = NameStart(linuxPath);
  if (nameAt == std::string_view::npos) return;
  if (auto old = index_.find(linuxPath); old != index_.end()) {
    TOrder::iterator it = old->second;
    if (error != 0 || device == watch_.Device(it->dir)) {
      // Renewed after its second: its descriptor goes with the old facts.
      LetGo(*it);
      it->facts = facts;
      it->takenNs = nowNs;
      order_.splice(order_.begin(), order_, it);
      return;
    }
    Drop(it);
  }
  const std::string dirPath = nameAt == 1 ? std::string("/") : linuxPath.substr(0, nameAt - 1);
  TChangeWatch::Id dir;
  bool restat = false;
  if (auto known = holderIds_.find(dirPath); known != holderIds_.end()) {
    dir = known->second;
  } else {
    if (auto no = notWatched_.find(dirPath); no != notWatched_.end()) {
      if (nowNs < no->second) return;
      notWatched_.erase(no);
    }
    dir = watch_.Acquire(dirPath);
    if (dir == TChangeWatch::kNotWatched) {
      if (notWatched_.size() >= kMaxNotWatched) notWatched_.clear();
      notWatched_.emplace(dirPath, nowNs + kRetryNs);
      return;
    }
    holderIds_.emplace(dirPath, dir);
    holders_[dir].path = dirPath;
    // A change between the caller's stat and the new watch would go unseen:
    // what is kept comes from a stat made since.
    restat = true;
  }
  Holder& holder = holders_[dir];
  FileFacts again;
  if (restat) again = GetLinuxFileFactsAt(AT_FDCWD, linuxPath.c_str(), linuxPath, device, error);
  // A missing entry, or one on its directory's device: a mount point's own
  // changes are reported on the mounted file system, not here.
  const bool keep = error == ENOENT || (error == 0 && device == watch_.Device(dir));
  if (!keep) {
    if (holder.entries.empty()) {
      holderIds_.erase(holder.path);
      holders_.erase(dir);
      watch_.Release(dir);
    }
    return;
  }
  order_.push_front(Entry{linuxPath, restat ? again : facts, nowNs, dir, nameAt});
  TOrder::iterator it = order_.begin();
  index_.emplace(it->path, it);
  holder.entries.emplace(std::string_view(it->path).substr(nameAt), it);
  while (index_.size() > max_) Drop(std::prev(order_.end()));
}

void TFactCache::Drop(TOrder::iterator it) {
  LetGo(*it);
  auto holder = holders_.find(it->dir);
  if (holder != holders_.end()) {
    holder->second.entries.erase(std::string_view(it->path).substr(it->nameAt));
    if (holder->second.entries.empty()) {
      holderIds_.erase(holder->second.path);
      const TChangeWatch::Id dir = it->dir;
      holders_.erase(holder);
      watch_.Release(dir);
    }
  }
  index_.erase(it->path);
  order_.erase(it);
}

TFactCache::TFiles::iterator TFactCache::Close(TFiles::iterator it) {
  it->entry->held.reset();
  return files_.erase(it);
}

void TFactCache::LetGo(Entry& entry) {
  if (entry.held) Close(*entry.held);
}

std::optional<TFileStream> TFactCache::HeldFile(const std::string& linuxPath, const FileFacts& facts,
                                                int64_t nowNs) {
  if (files_.empty() || !facts.identity) return std::nullopt;
  auto found = index_.find(linuxPath);
  if (found == index_.end() || !found->second->held) return std::nullopt;
  Entry& entry = *found->second;
  if (!Fresh(entry.takenNs, nowNs)) return std::nullopt;
  const TFileStream& file = (*entry.held)->file;
  // The same inode is the file an open would give now; its bytes are read
  // when sent, so they are the file's as it is then.
  if (!SameFile(file.Identity(), *facts.identity)) return std::nullopt;
  (*entry.held)->usedNs = nowNs;
  return file.Share(facts.size, facts.lastWrite, *facts.identity);
}

void TFactCache::Hold(const std::string& linuxPath, const TFileStream& file, int64_t nowNs) {
  auto found = index_.find(linuxPath);
  if (found == index_.end()) return;
  Entry& entry = *found->second;
  if (entry.held || !entry.facts.identity || !SameFile(entry.facts.identity.value(), file.Identity()) ||
      !Fresh(entry.takenNs, nowNs))
    return;
  if (files_.size() >= kMaxFiles)
    Close(std::min_element(files_.begin(), files_.end(),
                           [](const THeld& a, const THeld& b) { return a.usedNs < b.usedNs; }));
  files_.push_back(THeld{&entry, file.Share(file.Size(), file.LastWriteTime(), file.Identity()), nowNs});
  entry.held = std::prev(files_.end());
}

size_t TFactCache::ReleaseFiles() {
  size_t closed = 0;
  for (auto it = files_.begin(); it != files_.end();) {
    closed += it->file.Alone();
    it = Close(it);
  }
  return closed;
}

void TFactCache::ReleaseOldFiles(int64_t nowNs) {
  for (auto it = files_.begin(); it != files_.end();) {
    it = Fresh(it->entry->takenNs, nowNs) ? std::next(it) : Close(it);
  }
}

void TFactCache::DropEntry(TChangeWatch::Id dir, std::string_view name) {
  auto holder = holders_.find(dir);
  if (holder == holders_.end()) return;
  auto entry = holder->second.entries.find(name);
  if (entry != holder->second.entries.end()) Drop(entry->second);
}

void TFactCache::DropDirectory(TChangeWatch::Id dir) {
  // The last entry's drop releases the directory and forgets the holder.
  while (true) {
    auto holder = holders_.find(dir);
    if (holder == holders_.end() || holder->second.entries.empty()) return;
    Drop(holder->second.entries.begin()->second);
  }
}

void TFactCache::DropAll() {
  while (!order_.empty()) Drop(order_.begin());
  notWatched_.clear();
}

TChangeWatch::TSink TFactCache::Sink() {
  return TChangeWatch::TSink{[this](TChangeWatch::Id dir, std::string_view name) { DropEntry(dir, name); },
                             [this](TChangeWatch::Id dir) { DropDirectory(dir); }, [this] { DropAll(); }};
}

}  // namespace platform
