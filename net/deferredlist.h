// The loop's deferred lists: objects waiting for a later point of the event
// pass, each at most once on a list, each leaving it when it goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// What the loop calls on an object it watches or holds on a list.
class TLoopClient {
 public:
  // Readiness reported by epoll for the object's descriptor.
  virtual void HandleEvents(uint32_t events) = 0;
  // Its turn on the flush list: queued output goes out at the end of the pass.
  virtual void FlushDue() = 0;
  // Its turn on the resume list: a file half sent by the last pass goes on.
  virtual void ResumeDue() = 0;
  // Its turn on the rescan list.
  virtual void RescanDue() = 0;
  // Its lingering close has waited long enough.
  virtual void LingerExpired() = 0;
  // Its turn on the turn list has come (see TEventLoop::TakeTurn).
  virtual void TurnDue() = 0;
  // What it waited for outside the loop has come (see TEventLoop::QueueWake).
  virtual void WakeDue() = 0;

 protected:
  ~TLoopClient() = default;
};

// A client that is only ever told of its descriptor's readiness (a datagram
// socket, an outgoing request): on none of the lists.
class TReadinessClient : public TLoopClient {
 public:
  void FlushDue() override {}
  void ResumeDue() override {}
  void RescanDue() override {}
  void LingerExpired() override {}
  void TurnDue() override {}
  void WakeDue() override {}

 protected:
  ~TReadinessClient() = default;
};

class TDeferredList;

// One object's place on one deferred list, a member of that object: it leaves
// the list when reset or destroyed, so no list can hold an object that is gone.
class TDeferredLink {
 public:
  TDeferredLink() = default;
  ~TDeferredLink() { Reset(); }
  TDeferredLink(const TDeferredLink&) = delete;
  TDeferredLink& operator=(const TDeferredLink&) = delete;

  bool Listed() const { return list_ != nullptr; }
  void Reset();

 private:
  friend class TDeferredList;
  TDeferredList* list_ = nullptr;
  uint32_t index_ = 0;
};

// Objects in the order they joined, each at most once, each able to leave in
// O(1) through its link. A round takes the whole list over (MoveTo a local
// list), so what joins meanwhile waits for the next round.
class TDeferredList {
 public:
  using Clock = std::chrono::steady_clock;
  TDeferredList() = default;
  ~TDeferredList();
  TDeferredList(const TDeferredList&) = delete;
  TDeferredList& operator=(const TDeferredList&) = delete;

  // False when the link is on a list already (this one or a round's copy of it).
  bool Add(TDeferredLink& link, TLoopClient* client, Clock::time_point due = {});
  bool Empty() const { return live_ == 0; }
  // The entries it has room for, for tests of its memory.
  size_t Capacity() const { return entries_.capacity(); }
  size_t Size() const { return live_; }
  // The first object, taken off the list; nullptr when empty.
  TLoopClient* PopFront();
  // The due time the first object joined with; only when not Empty.
  Clock::time_point FrontDue();
  // Hands every entry to the empty list `to`.
  void MoveTo(TDeferredList& to);

 private:
  friend class TDeferredLink;
  struct Entry {
    TDeferredLink* link;  // nullptr once it has left
    TLoopClient* client;
    Clock::time_point due;
  };
  void Remove(uint32_t index);
  void SkipLeft();
  // Room an empty list keeps for the next round.
  static constexpr size_t kKeptEntries = 64;
  std::vector<Entry> entries_;
  size_t front_ = 0;  // entries before it have left
  size_t live_ = 0;
};

}  // namespace platform
