/*
 * Keeps small files' bytes in a list ordered by last use, with a map from path to list node. A
 * caller tries Find first and on a miss gives the opened file to Fill, which reads it and drops
 * entries from the list's tail until the total fits. The list, the map and bytes_ must change
 * together.
 */
#include "fs/filecache.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

size_t TSmallFileCache::Cost(const Entry& e) {
  // The list node, the index slot and the key count too, so many tiny files
  // cannot grow it past the bound.
  constexpr size_t kOverhead = 160;
  return e.contents->size() + 2 * e.path.size() + kOverhead;
}

void TSmallFileCache::Drop(TOrder::iterator it) {
  // The node goes last, since Cost and the index erase still read its path.
  bytes_ -= Cost(*it);
  index_.erase(it->path);
  order_.erase(it);
}

TSmallFileCache::TContents TSmallFileCache::Find(const std::string& path, const FileIdentity& id, int64_t nowNs) {
  auto found = index_.find(path);
  if (found == index_.end()) return nullptr;
  TOrder::iterator it = found->second;
  // After the clock is set back an entry would look young for too long, so a read time ahead of
  // nowNs drops it too.
  if (!(it->id == id) || nowNs - it->readNs >= kMaxAgeNs || nowNs < it->readNs) {
    Drop(it);
    return nullptr;
  }
  order_.splice(order_.begin(), order_, it);
  return it->contents;
}

TSmallFileCache::TContents TSmallFileCache::Fill(const std::string& path, const TFileStream& file, int64_t nowNs) {
  const FileIdentity& id = file.Identity();
  if (id.size <= 0 || id.size > kMaxFileBytes) return nullptr;
  if (nowNs - id.changedNs < kSettledNs || nowNs - id.modifiedNs < kSettledNs) return nullptr;
  auto bytes = std::make_shared<std::string>(static_cast<size_t>(id.size), '\0');
  size_t got = 0;
  while (got < bytes->size()) {
    ssize_t r = ::pread(file.Handle(), bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    // Shorter than its stat said: changing under us, so not kept.
    if (r <= 0) return nullptr;
    got += static_cast<size_t>(r);
  }
  if (auto old = index_.find(path); old != index_.end()) Drop(old->second);
  order_.push_front(Entry{path, id, std::move(bytes), nowNs});
  const size_t cost = Cost(order_.front());
  // A file over the whole bound is returned unkept; counted in, it would push out every other
  // entry.
  if (cost > maxTotal_) {
    TContents contents = order_.front().contents;
    order_.pop_front();
    return contents;
  }
  index_.emplace(path, order_.begin());
  bytes_ += cost;
  while (bytes_ > maxTotal_) Drop(std::prev(order_.end()));
  return order_.front().contents;
}

}  // namespace platform
