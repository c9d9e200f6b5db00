#include "connections/sessions.h"

#include <bit>
#include <new>


namespace {
// Fibonacci hashing: connection objects lie at aligned, nearby addresses, and
// the multiplication spreads them over the top bits.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;
constexpr size_t kFirstIndexSize = 16;
}  // namespace

mParserList::~mParserList() {
  // Sessions go in creation order, one at a time (no recursion down the links);
  // their connections are not touched.
  while (first_) first_ = std::move(first_->next);
}

size_t mParserList::Home(const TCustomWinSocket* socket) const {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(socket) * kHashMultiplier) >> indexShift_);
}

size_t mParserList::Slot(const TCustomWinSocket* socket) const {
  const size_t mask = index_.size() - 1;
  size_t i = Home(socket);
  while (index_[i] != nullptr && index_[i]->Socket != socket) i = (i + 1) & mask;
  return i;
}

void mParserList::Reserve() {
  if ((static_cast<size_t>(count_) + 1) * 4 <= index_.size() * 3) return;
  std::vector<Node*> grown(index_.empty() ? kFirstIndexSize : index_.size() * 2, nullptr);
  index_.swap(grown);
  indexShift_ = 64 - std::countr_zero(index_.size());
  for (Node* n = first_.get(); n != nullptr; n = n->next.get()) index_[Slot(n->Socket)] = n;
}

void mParserList::Unindex(size_t slot) {
  // Linear probing without tombstones: later entries of the run move up into
  // the hole when it lies between their home slot and where they are.
  const size_t mask = index_.size() - 1;
  size_t hole = slot;
  index_[hole] = nullptr;
  for (size_t i = (hole + 1) & mask; index_[i] != nullptr; i = (i + 1) & mask) {
    const size_t home = Home(index_[i]->Socket);
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      index_[hole] = index_[i];
      index_[i] = nullptr;
      hole = i;
    }
  }
}

mParser* mParserList::Add(TCustomWinSocket* socket) {
  if (mParser* existing = Find(socket)) return existing;
  try {
    Reserve();
    auto node = std::make_unique<Node>();
    Node* session = node.get();
    session->Socket = socket;
    index_[Slot(socket)] = session;
    session->prev = last_;
    (last_ ? last_->next : first_) = std::move(node);
    last_ = session;
    ++count_;
    return session;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

mParser* mParserList::Find(TCustomWinSocket* socket) const {
  if (count_ == 0) return nullptr;
  return index_[Slot(socket)];
}

void mParserList::Remove(TCustomWinSocket* socket) {
  if (count_ == 0) return;
  size_t slot = Slot(socket);
  Node* session = index_[slot];
  if (session == nullptr) return;
  // Room first: once unlinked, the session must reach removed_.
  removed_.reserve(removed_.size() + 1);
  Unindex(slot);
  std::unique_ptr<Node>& owner = session->prev ? session->prev->next : first_;
  std::unique_ptr<Node> self = std::move(owner);
  owner = std::move(self->next);
  (owner ? owner->prev : last_) = self->prev;
  self->prev = nullptr;
  self->Removed = true;
  removed_.push_back(std::move(self));
  if (--count_ == 0) {
    std::vector<Node*>().swap(index_);
    indexShift_ = 64;
  }
}

std::vector<mParser*> mParserList::Items() const {
  std::vector<mParser*> items;
  items.reserve(static_cast<size_t>(count_));
  for (Node* n = first_.get(); n != nullptr; n = n->next.get()) items.push_back(n);
  return items;
}

void mParserList::Collect() { removed_.clear(); }
