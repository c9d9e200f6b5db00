// The loop under the sockets: one epoll descriptor watched by one Qt notifier,
// the event pass, the lists of work deferred to the end of a pass, and the timers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/passfiles.h"
#include "platform/uniquefd.h"

class QSocketNotifier;
class QTimer;

namespace platform {

class THostNames;

// What the loop calls on an object it watches or holds on a list.
class TLoopClient {
 public:
  // Readiness reported by epoll for the object's descriptor.
  virtual void HandleEvents(uint32_t events) = 0;
  // Its turn on the flush list or the resume list.
  virtual void FlushDue() = 0;
  // Its turn on the rescan list.
  virtual void RescanDue() = 0;
  // Its lingering close has waited long enough.
  virtual void LingerExpired() = 0;
  // Its turn at a costly answer has come (see TakeCostlyTurn).
  virtual void TurnDue() = 0;

 protected:
  ~TLoopClient() = default;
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
  std::vector<Entry> entries_;
  size_t front_ = 0;  // entries before it have left
  size_t live_ = 0;
};

class TEventLoop {
 public:
  // Receive buffers lent for one read event: 64 KiB, the size one recv takes.
  static constexpr size_t kInputBufferSize = 64 * 1024;
  static constexpr auto kLinger = std::chrono::seconds(5);
  // Costly answers start only this early in a pass; the rest wait their turn.
  static constexpr auto kCostlyBudget = std::chrono::milliseconds(2);

  // onListenerReady: the listener has connections to accept. onPassEnd: the
  // outermost pass is ending, where no handler can still hold an object.
  TEventLoop(std::function<void()> onListenerReady, std::function<void()> onPassEnd);
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  // Creates the epoll set watching the listener and the notifier on it; false
  // with errno set and the failing call named.
  bool Start(int listener, const char** failedCall);
  // Watches another listener in place of the first (which the owner then
  // closes); the connections stay as they are. False with errno set and the
  // failing call named, the old listener still watched.
  bool ReplaceListener(int listener, const char** failedCall);
  // No pass and no timer runs after this.
  void Stop();
  // Edge-triggered input, output and peer close for a connection.
  bool Watch(int fd, TLoopClient* client);
  // Stops watching the listener for a while (out of descriptors).
  void PauseListener();

  bool InPass() const { return passDepth_ > 0; }
  // Deferred work. Flush: inside a pass only. Rescan: read again. Resume: a
  // file's next slice, next pass. Linger: closed, waiting for the peer's FIN.
  void QueueFlush(TDeferredLink& link, TLoopClient* client);
  void QueueRescan(TDeferredLink& link, TLoopClient* client);
  void QueueResume(TDeferredLink& link, TLoopClient* client);
  void AddLingering(TDeferredLink& link, TLoopClient* client);
  // Costly answers (a large directory read and listed) take turns, so that one
  // pass does not build them all while every other connection waits: true when
  // the client may start one now; false puts it in line (FIFO, each at most
  // once), and TurnDue comes at the start of a later pass.
  bool TakeCostlyTurn(TDeferredLink& link, TLoopClient* client);
  // Asks for a pass of its own when called outside one, to settle what was left.
  void RequestCollect();
  // Objects on the flush, rescan, resume, turn and linger lists together.
  size_t DeferredCount() const;

  // A receive buffer lent for one read event; a nested event borrows another.
  class TLentBuffer {
   public:
    explicit TLentBuffer(TEventLoop& loop);
    ~TLentBuffer();
    TLentBuffer(const TLentBuffer&) = delete;
    TLentBuffer& operator=(const TLentBuffer&) = delete;
    char* data() { return buf_.get(); }

   private:
    TEventLoop& loop_;
    std::unique_ptr<char[]> buf_;
  };
  // The peers' reverse names, shared by the connections; made at the first lookup.
  THostNames& HostNames();
  // Files the answers of the running pass share; nothing is kept outside a pass.
  TPassFiles& PassFiles() { return passFiles_; }

  // Bytes read only to be thrown away.
  char* Scratch() { return scratch_.data(); }
  size_t ScratchSize() const { return scratch_.size(); }

 private:
  class TPassScope;
  void Pass();
  void Resume();
  void CostlyTurns();
  void RunDeferred();
  void CollectPass();
  void LingerTimeout();
  void ArmLingerTimer();
  void ResumeListener();

  std::function<void()> onListenerReady_;
  std::function<void()> onPassEnd_;
  UniqueFd epoll_;
  int listener_ = -1;  // the owner's
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> lingerTimer_;
  std::unique_ptr<QTimer> acceptTimer_;
  std::unique_ptr<QTimer> collectTimer_;
  std::unique_ptr<QTimer> resumeTimer_;
  TDeferredList flush_;
  TDeferredList rescan_;
  TDeferredList resume_;
  TDeferredList turns_;  // waiting for a costly answer's turn
  TDeferredList lingering_;  // in deadline order
  std::vector<char> scratch_;
  std::vector<std::unique_ptr<char[]>> inputPool_;
  std::unique_ptr<THostNames> hostNames_;
  TPassFiles passFiles_;
  TDeferredList::Clock::time_point passStart_;
  int passDepth_ = 0;
  bool turnGranted_ = false;  // TurnDue is running: its client's next ask is granted
  bool stopped_ = false;
};

}  // namespace platform
