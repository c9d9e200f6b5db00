// The event loop glue: one epoll descriptor, one Qt notifier on it, one
// epoll_wait per activation dispatching readiness straight to the object stored
// with each descriptor; then the work deferred to the end of the pass.
#include "net/eventloop.h"

#include <sys/epoll.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <utility>


namespace platform {

namespace {
constexpr int kMaxEvents = 256;
constexpr int kAcceptPauseMs = 200;
// Flushing can unblock reading and reading can queue output; a few rounds settle it.
constexpr int kDeferredRounds = 8;
// epoll_event data of the listener; connections carry their object pointer.
char listenerTag;
}  // namespace

// One event pass, however it ends: objects that ended during the outermost pass
// die when it does, where no handler can still hold them.
class TEventLoop::TPassScope {
 public:
  explicit TPassScope(TEventLoop& loop) : loop_(loop) {
    if (loop_.passDepth_++ == 0) {
      loop_.passStart_ = TDeferredList::Clock::now();
      if (loop_.onPassBegin_) loop_.onPassBegin_();
    }
  }
  ~TPassScope() {
    if (--loop_.passDepth_ != 0) return;
    if (loop_.onPassEnd_) loop_.onPassEnd_();
  }
  TPassScope(const TPassScope&) = delete;
  TPassScope& operator=(const TPassScope&) = delete;

 private:
  TEventLoop& loop_;
};

TEventLoop::TLentBuffer::TLentBuffer(TEventLoop& loop) : loop_(loop) {
  if (loop_.inputPool_.empty()) {
    buf_ = std::make_unique_for_overwrite<char[]>(kInputBufferSize);
  } else {
    buf_ = std::move(loop_.inputPool_.back());
    loop_.inputPool_.pop_back();
  }
}

TEventLoop::TLentBuffer::~TLentBuffer() { loop_.inputPool_.push_back(std::move(buf_)); }

TEventLoop::TEventLoop(std::function<void()> onListenerReady, std::function<void()> onPassBegin,
                       std::function<void()> onPassEnd)
    : onListenerReady_(std::move(onListenerReady)),
      onPassBegin_(std::move(onPassBegin)),
      onPassEnd_(std::move(onPassEnd)),
      lingerTimer_(std::make_unique<QTimer>()),
      acceptTimer_(std::make_unique<QTimer>()),
      collectTimer_(std::make_unique<QTimer>()),
      resumeTimer_(std::make_unique<QTimer>()) {
  lingerTimer_->setSingleShot(true);
  QObject::connect(lingerTimer_.get(), &QTimer::timeout, [this] { LingerTimeout(); });
  acceptTimer_->setSingleShot(true);
  QObject::connect(acceptTimer_.get(), &QTimer::timeout, [this] { ResumeListener(); });
  resumeTimer_->setSingleShot(true);
  resumeTimer_->setInterval(0);
  // Files left half-sent by the last pass: another pass, epoll included, so
  // new requests and the other connections' slices take their turn first.
  QObject::connect(resumeTimer_.get(), &QTimer::timeout, [this] { Pass(); });
  collectTimer_->setSingleShot(true);
  collectTimer_->setInterval(0);
  // Work left by calls made outside any event pass: a pass of its own, without epoll.
  QObject::connect(collectTimer_.get(), &QTimer::timeout, [this] { CollectPass(); });
}

TEventLoop::~TEventLoop() = default;

bool TEventLoop::Start(int listener, const char** failedCall) {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) {
    *failedCall = "epoll_create1";
    return false;
  }
  epoll_.reset(ep);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &listenerTag;
  if (::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev) != 0) {
    *failedCall = "epoll_ctl";
    return false;
  }
  listener_ = listener;
  notifier_ = std::make_unique<QSocketNotifier>(ep, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Pass(); });
  return true;
}

bool TEventLoop::ReplaceListener(int listener, const char** failedCall) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &listenerTag;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener, &ev) != 0) {
    *failedCall = "epoll_ctl";
    return false;
  }
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_, nullptr);
  listener_ = listener;
  return true;
}

void TEventLoop::Stop() {
  stopped_ = true;
  notifier_.reset();
}

bool TEventLoop::Watch(int fd, TLoopClient* client) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.ptr = client;
  return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
}

void TEventLoop::PauseListener() {
  // The pending client stays in the backlog; a level-triggered listener would
  // report it again at once, so stop watching for a moment.
  epoll_event ev{};
  ev.data.ptr = &listenerTag;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_, &ev);
  acceptTimer_->start(kAcceptPauseMs);
}

void TEventLoop::ResumeListener() {
  if (stopped_ || !epoll_) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &listenerTag;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_, &ev);
}

bool TEventLoop::WatchSignal(int fd, bool priority, std::function<void(bool)> onReady) {
  if (fd < 0 || !epoll_) return false;
  auto signal = std::make_unique<TSignal>(TSignal{fd, std::move(onReady)});
  epoll_event ev{};
  ev.events = priority ? EPOLLPRI : EPOLLIN;
  ev.data.ptr = signal.get();
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  signals_.push_back(std::move(signal));
  return true;
}

void TEventLoop::TakeSignals(epoll_event* events, int n) {
  if (signals_.empty()) return;
  for (int i = 0; i < n; ++i) {
    for (const auto& signal : signals_) {
      if (events[i].data.ptr == signal.get()) {
        signal->onReady(true);
        events[i].data.ptr = nullptr;
        break;
      }
    }
  }
}

void TEventLoop::Pass() {
  if (stopped_ || !epoll_) return;
  TPassScope pass(*this);
  // On the stack: a handler that runs a nested loop may start a pass of its own.
  epoll_event events[kMaxEvents];
  int n;
  do {
    n = ::epoll_wait(epoll_.get(), events, kMaxEvents, 0);
  } while (n < 0 && errno == EINTR);
  // What the signals report (files changed) holds for every answer of the pass.
  TakeSignals(events, n);
  // Those in line first, so newcomers cannot keep them waiting; then those
  // whose wait outside the loop is over.
  if (passDepth_ == 1) {
    GrantTurns();
    RunWakes();
  }
  for (int i = 0; i < n; ++i) {
    const epoll_event& ev = events[i];
    if (!ev.data.ptr) continue;
    if (ev.data.ptr == &listenerTag)
      onListenerReady_();
    else
      static_cast<TLoopClient*>(ev.data.ptr)->HandleEvents(ev.events);
  }
  Resume();
  RunDeferred();
  if ((!resume_.Empty() || !turns_.Empty() || !woken_.Empty()) && passDepth_ == 1) resumeTimer_->start();
}

void TEventLoop::RunWakes() {
  // Those woken meanwhile wait for the next pass.
  TDeferredList woken;
  woken_.MoveTo(woken);
  while (TLoopClient* c = woken.PopFront()) c->WakeDue();
}

void TEventLoop::QueueWake(TDeferredLink& link, TLoopClient* client) {
  if (woken_.Add(link, client)) resumeTimer_->start();
}

void TEventLoop::GrantTurns() {
  while (!turns_.Empty() && TDeferredList::Clock::now() - passStart_ < kTurnBudget) {
    turns_.PopFront()->TurnDue();
  }
}

bool TEventLoop::TakeTurn(TDeferredLink& link, TLoopClient* client) {
  // Outside a pass there is nothing to spread the work over.
  if (!InPass()) return true;
  if (!link.Listed() && turns_.Empty() && TDeferredList::Clock::now() - passStart_ < kTurnBudget) return true;
  turns_.Add(link, client);
  // Passes run while some wait, whether or not anything else happens.
  resumeTimer_->start();
  return false;
}

void TEventLoop::CollectPass() {
  if (InPass() || stopped_) return;
  TPassScope pass(*this);
  for (const auto& signal : signals_) signal->onReady(false);
  RunDeferred();
}

void TEventLoop::Resume() {
  TDeferredList resume;
  resume_.MoveTo(resume);
  while (TLoopClient* c = resume.PopFront()) c->ResumeDue();
}

void TEventLoop::RunDeferred() {
  for (int round = 0; round < kDeferredRounds && (!flush_.Empty() || !rescan_.Empty()); ++round) {
    // Local copies: a handler may open a nested loop whose pass refills the lists.
    TDeferredList flush;
    flush_.MoveTo(flush);
    while (TLoopClient* c = flush.PopFront()) c->FlushDue();
    TDeferredList rescan;
    rescan_.MoveTo(rescan);
    while (TLoopClient* c = rescan.PopFront()) c->RescanDue();
  }
  // A peer that reads as fast as it is answered keeps the lists full; the rest
  // runs in a pass of its own, so no readiness wait strands it and the other
  // events come in between.
  if (!flush_.Empty() || !rescan_.Empty()) collectTimer_->start();
}

void TEventLoop::QueueFlush(TDeferredLink& link, TLoopClient* client) { flush_.Add(link, client); }

void TEventLoop::QueueRescan(TDeferredLink& link, TLoopClient* client) {
  if (!rescan_.Add(link, client)) return;
  // Outside an event pass nothing would pick the list up.
  RequestCollect();
}

void TEventLoop::QueueResume(TDeferredLink& link, TLoopClient* client) {
  if (resume_.Add(link, client) && !InPass()) resumeTimer_->start();
}

void TEventLoop::RequestCollect() {
  if (!InPass()) collectTimer_->start();
}

size_t TEventLoop::DeferredCount() const {
  return flush_.Size() + rescan_.Size() + resume_.Size() + turns_.Size() + woken_.Size() + lingering_.Size();
}

void TEventLoop::AddLingering(TDeferredLink& link, TLoopClient* client) {
  lingering_.Add(link, client, TDeferredList::Clock::now() + kLinger);
  if (!lingerTimer_->isActive()) ArmLingerTimer();
}

void TEventLoop::ArmLingerTimer() {
  if (lingering_.Empty()) return;
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(lingering_.FrontDue() -
                                                                    TDeferredList::Clock::now());
  lingerTimer_->start(static_cast<int>(std::max<int64_t>(wait.count(), 0)) + 1);
}

void TEventLoop::LingerTimeout() {
  if (stopped_) return;
  TPassScope pass(*this);
  auto now = TDeferredList::Clock::now();
  // Deadlines are all the same distance from their start, so the list is in deadline order.
  while (!lingering_.Empty() && lingering_.FrontDue() <= now) lingering_.PopFront()->LingerExpired();
  ArmLingerTimer();
}

}  // namespace platform
