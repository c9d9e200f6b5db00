/*
 * Keeps clients in joining order in a vector where a departed entry stays as a hole, so the index
 * held by each link remains right. Holes are dropped together, once the last live entry goes.
 */
#include "net/deferredlist.h"

#include <utility>

namespace platform {

void TDeferredLink::Reset() {
  if (list_) list_->Remove(index_);
}

TDeferredList::~TDeferredList() {
  // Links may outlive the list; cleared, their Reset does not reach back into it.
  for (size_t i = front_; i < entries_.size(); ++i)
    if (entries_[i].link) entries_[i].link->list_ = nullptr;
}

bool TDeferredList::Add(TDeferredLink& link, TLoopClient* client, Clock::time_point due) {
  if (link.list_) return false;
  link.list_ = this;
  link.index_ = static_cast<uint32_t>(entries_.size());
  entries_.push_back({&link, client, due});
  ++live_;
  return true;
}

void TDeferredList::Remove(uint32_t index) {
  Entry& e = entries_[index];
  e.link->list_ = nullptr;
  e.link = nullptr;
  if (--live_ == 0) {
    // After a burst (thousands of connections on one list) the room goes back.
    if (entries_.capacity() > kKeptEntries)
      std::vector<Entry>().swap(entries_);
    else
      entries_.clear();
    front_ = 0;
  }
}

void TDeferredList::SkipLeft() {
  while (front_ < entries_.size() && !entries_[front_].link) ++front_;
}

TLoopClient* TDeferredList::PopFront() {
  SkipLeft();
  if (front_ == entries_.size()) return nullptr;
  // Read before Remove, which empties the vector when this was the last live entry.
  TLoopClient* client = entries_[front_].client;
  Remove(static_cast<uint32_t>(front_));
  return client;
}

TDeferredList::Clock::time_point TDeferredList::FrontDue() {
  SkipLeft();
  return entries_[front_].due;
}

void TDeferredList::MoveTo(TDeferredList& to) {
  to.entries_.swap(entries_);
  std::swap(to.front_, front_);
  std::swap(to.live_, live_);
  // Indices survive the swap, so only the links' owner pointers change.
  for (size_t i = to.front_; i < to.entries_.size(); ++i)
    if (to.entries_[i].link) to.entries_[i].link->list_ = &to;
}

}  // namespace platform
