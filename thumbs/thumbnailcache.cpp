/*
 * Keeps thumbnails in a list ordered by use, with a map from device and inode to the list node.
 * Find moves a hit to the front and Keep evicts from the back, while Drop holds list, map and byte
 * total in step.
 */
#include "thumbs/thumbnailcache.h"

namespace {

// What an entry costs besides its JPEG: the record, the list and index nodes.
constexpr size_t kEntryOverhead = 256;

}  // namespace

void TThumbnailCache::Drop(std::list<Entry>::iterator it) {
  bytes_ -= it->bytes;
  byFile_.erase(KeyOf(it->version));
  used_.erase(it);
}

std::shared_ptr<const TThumbnail> TThumbnailCache::Find(const platform::FileIdentity& version) {
  auto found = byFile_.find(KeyOf(version));
  if (found == byFile_.end()) return nullptr;
  if (!(found->second->version == version)) {
    Drop(found->second);
    return nullptr;
  }
  // splice relinks the node without invalidating its iterator, so the map entry stays right.
  used_.splice(used_.begin(), used_, found->second);
  return found->second->thumbnail;
}

void TThumbnailCache::Keep(const platform::FileIdentity& version, std::shared_ptr<const TThumbnail> thumbnail) {
  if (auto found = byFile_.find(KeyOf(version)); found != byFile_.end()) Drop(found->second);
  const size_t bytes = thumbnail->jpeg.size() + kEntryOverhead;
  // Checked before evicting, so an oversized entry does not empty the cache.
  if (bytes > maxBytes_ || maxEntries_ == 0) return;
  while (!used_.empty() && (used_.size() >= maxEntries_ || bytes_ + bytes > maxBytes_)) Drop(std::prev(used_.end()));
  used_.push_front(Entry{version, std::move(thumbnail), bytes});
  byFile_.emplace(KeyOf(version), used_.begin());
  bytes_ += bytes;
}
