#include "connections/sessions.h"

#include <new>

#include "host/serverhost.h"

mParserList::~mParserList() {
  // Sessions go in creation order; their connections are not touched.
  while (!order_.empty()) order_.pop_front();
}

mParser* mParserList::Add(TCustomWinSocket* socket) {
  if (mParser* existing = Find(socket)) return existing;
  try {
    auto session = std::make_unique<mParser>();
    session->Socket = socket;
    index_.reserve(index_.size() + 1);
    order_.push_back(std::move(session));
    index_.emplace(socket, std::prev(order_.end()));
    return order_.back().get();
  } catch (const std::bad_alloc&) {
    if (host_) {
      ++host_->ErrorCount;
      host_->WriteLog("ERROR: cannot realloc in mParserList::Add");
    }
    return nullptr;
  }
}

mParser* mParserList::Find(TCustomWinSocket* socket) const {
  auto it = index_.find(socket);
  return it == index_.end() ? nullptr : it->second->get();
}

void mParserList::Remove(TCustomWinSocket* socket) {
  auto it = index_.find(socket);
  if (it == index_.end()) return;
  Order::iterator pos = it->second;
  index_.erase(it);
  (*pos)->Removed = true;
  removed_.push_back(std::move(*pos));
  order_.erase(pos);
}

std::vector<mParser*> mParserList::Items() const {
  std::vector<mParser*> items;
  items.reserve(order_.size());
  for (const auto& s : order_) items.push_back(s.get());
  return items;
}

void mParserList::Collect() { removed_.clear(); }
