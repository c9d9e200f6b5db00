// The loop under the sockets: one epoll descriptor watched by one Qt notifier,
// the event pass with its begin and end hooks, the lists of work deferred to
// the end of a pass, the turn list, and the timers. It knows nothing of what
// its clients do with their bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "net/deferredlist.h"
#include "sys/uniquefd.h"

class QSocketNotifier;
class QTimer;
struct epoll_event;

namespace platform {

class TEventLoop {
 public:
  // Receive buffers lent for one read event (or for input read only to be
  // thrown away): 64 KiB, the size one recv takes.
  static constexpr size_t kInputBufferSize = 64 * 1024;
  static constexpr auto kLinger = std::chrono::seconds(5);
  // Turns are granted only this early in a pass; the rest wait for a later one.
  static constexpr auto kTurnBudget = std::chrono::milliseconds(2);

  // onListenerReady: the listener has connections to accept. onPassBegin: the
  // outermost pass begins. onPassEnd: it is ending, where no handler can still
  // hold an object.
  TEventLoop(std::function<void()> onListenerReady, std::function<void()> onPassBegin,
             std::function<void()> onPassEnd);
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
  // A descriptor whose readiness (readable, or with priority data: the mount
  // table's notice) is taken at the start of every pass that reports it,
  // before any turn, wake or client event: onReady(true). A pass without an
  // epoll look (a collect pass) asks each with onReady(false), to look for itself.
  bool WatchSignal(int fd, bool priority, std::function<void(bool reported)> onReady);

  bool InPass() const { return passDepth_ > 0; }
  // Deferred work. Flush: inside a pass only. Rescan: read again. Resume: a
  // file's next slice, next pass. Linger: closed, waiting for the peer's FIN.
  void QueueFlush(TDeferredLink& link, TLoopClient* client);
  void QueueRescan(TDeferredLink& link, TLoopClient* client);
  void QueueResume(TDeferredLink& link, TLoopClient* client);
  void AddLingering(TDeferredLink& link, TLoopClient* client);
  // Work that takes long (a large directory read and listed) takes turns, so
  // that one pass does not do it all while every other client waits: true when
  // the client may start now; false puts it in line (FIFO, each at most once),
  // and TurnDue comes at the start of a later pass.
  bool TakeTurn(TDeferredLink& link, TLoopClient* client);
  // A client that waited for work done outside the loop (a password checked on
  // a worker thread) may go on: WakeDue comes at the start of the next
  // outermost pass, which is asked for at once.
  void QueueWake(TDeferredLink& link, TLoopClient* client);
  // Asks for a pass of its own when called outside one, to settle what was left.
  void RequestCollect();
  // Objects on the flush, rescan, resume, turn, wake and linger lists together.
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
 private:
  class TPassScope;
  void Pass();
  void Resume();
  void GrantTurns();
  void RunWakes();
  void RunDeferred();
  void CollectPass();
  void LingerTimeout();
  void ArmLingerTimer();
  void ResumeListener();
  // Runs the signals among events, and marks their places taken.
  void TakeSignals(epoll_event* events, int n);

  struct TSignal {
    int fd;
    std::function<void(bool)> onReady;
  };
  std::vector<std::unique_ptr<TSignal>> signals_;
  std::function<void()> onListenerReady_;
  std::function<void()> onPassBegin_;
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
  TDeferredList turns_;  // waiting for a turn
  TDeferredList woken_;  // done waiting outside the loop
  TDeferredList lingering_;  // in deadline order
  std::vector<std::unique_ptr<char[]>> inputPool_;
  TDeferredList::Clock::time_point passStart_;
  int passDepth_ = 0;
  bool stopped_ = false;
};

}  // namespace platform
