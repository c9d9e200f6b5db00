/*
 * Lets the Avahi client library run on Qt's event loop by filling its C table of poll functions.
 * Avahi asks for watches and timeouts and gets back pointers to records owned here, whose
 * notifiers and timers lead through Dispatch or Fire into its callbacks. A record freed while a
 * callback runs is moved to a dead list, and a zero-delay timer destroys it once the stack has
 * unwound. depth_, the count of running callbacks, decides between destroying at once and parking.
 */
#include "host/avahipoll.h"

#include <poll.h>
#include <sys/time.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdint>

struct TAvahiPoll::Watch {
  TAvahiPoll* owner;
  int fd;
  AvahiWatchEvent wanted;
  AvahiWatchCallback callback;
  void* userdata;
  std::unique_ptr<QSocketNotifier> read, write;
  // What the running callback was called for; none outside it.
  AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
};

// The timer runs only while a due time is set; stopping it leaves the record usable for a later
// update.
struct TAvahiPoll::Timeout {
  TAvahiPoll* owner;
  AvahiTimeoutCallback callback;
  void* userdata;
  std::unique_ptr<QTimer> timer;
};

namespace {

// The handles Avahi holds are our own records.
template <class T>
T* Record(void* handle) {
  return static_cast<T*>(handle);
}

// Notifiers are level-triggered: input and output each have one, on while wanted.
void ApplyWanted(QSocketNotifier& read, QSocketNotifier& write, AvahiWatchEvent events) {
  read.setEnabled((events & AVAHI_WATCH_IN) != 0);
  write.setEnabled((events & AVAHI_WATCH_OUT) != 0);
}

// Avahi's times are absolute, on the wall clock (gettimeofday), as
// avahi_elapse_time makes them; a time passed is due at once.
int MillisecondsUntil(const timeval& due) {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  const int64_t us = (static_cast<int64_t>(due.tv_sec) - now.tv_sec) * 1000000 + (due.tv_usec - now.tv_usec);
  if (us <= 0) return 0;
  return static_cast<int>(std::min<int64_t>((us + 999) / 1000, INT_MAX));
}

// Moves ownership of the record out of the list to the caller, or returns null when the list does
// not hold it. Only addresses are compared, so the record is not read during the search.
template <class T>
std::unique_ptr<T> TakeOut(std::vector<std::unique_ptr<T>>& from, T* record) {
  auto it = std::find_if(from.begin(), from.end(), [&](const std::unique_ptr<T>& p) { return p.get() == record; });
  if (it == from.end()) return nullptr;
  std::unique_ptr<T> taken = std::move(*it);
  from.erase(it);
  return taken;
}

}  // namespace

TAvahiPoll::TAvahiPoll() {
  // The table holds plain function pointers, so the static functions that create records find
  // their object through this pointer.
  api_.userdata = this;
  api_.watch_new = WatchNew;
  api_.watch_update = WatchUpdate;
  api_.watch_get_events = WatchGetEvents;
  api_.watch_free = WatchFree;
  api_.timeout_new = TimeoutNew;
  api_.timeout_update = TimeoutUpdate;
  api_.timeout_free = TimeoutFree;
  reaper_ = std::make_unique<QTimer>();
  reaper_->setSingleShot(true);
  // Zero delay still means a later turn of the event loop, after the notifier or timer that is
  // emitting has returned.
  reaper_->setInterval(0);
  QObject::connect(reaper_.get(), &QTimer::timeout, [this] { Reap(); });
}

// Defined here because the lists can only destroy Watch and Timeout where those types are
// complete.
TAvahiPoll::~TAvahiPoll() = default;

AvahiWatch* TAvahiPoll::WatchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                                 void* userdata) {
  auto* self = static_cast<TAvahiPoll*>(api->userdata);
  auto w = std::make_unique<Watch>(Watch{self, fd, events, callback, userdata, nullptr, nullptr});
  w->read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  w->write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  // Notifiers start enabled; one left on for writing would fire without pause on a writable socket
  // nobody wants to write to.
  ApplyWanted(*w->read, *w->write, events);
  Watch* raw = w.get();
  QObject::connect(w->read.get(), &QSocketNotifier::activated, [self, raw] { self->Dispatch(raw); });
  QObject::connect(w->write.get(), &QSocketNotifier::activated, [self, raw] { self->Dispatch(raw); });
  self->watches_.push_back(std::move(w));
  return reinterpret_cast<AvahiWatch*>(raw);
}

void TAvahiPoll::WatchUpdate(AvahiWatch* handle, AvahiWatchEvent events) {
  Watch* w = Record<Watch>(handle);
  w->wanted = events;
  ApplyWanted(*w->read, *w->write, events);
}

AvahiWatchEvent TAvahiPoll::WatchGetEvents(AvahiWatch* handle) { return Record<Watch>(handle)->happened; }

void TAvahiPoll::WatchFree(AvahiWatch* handle) {
  if (!handle) return;
  Watch* w = Record<Watch>(handle);
  w->owner->Bury(w);
}

AvahiTimeout* TAvahiPoll::TimeoutNew(const AvahiPoll* api, const timeval* tv, AvahiTimeoutCallback callback,
                                     void* userdata) {
  auto* self = static_cast<TAvahiPoll*>(api->userdata);
  auto t = std::make_unique<Timeout>(Timeout{self, callback, userdata, std::make_unique<QTimer>()});
  t->timer->setSingleShot(true);
  t->timer->setTimerType(Qt::PreciseTimer);
  Timeout* raw = t.get();
  QObject::connect(t->timer.get(), &QTimer::timeout, [self, raw] { self->Fire(raw); });
  self->timeouts_.push_back(std::move(t));
  // A null tv makes a timeout that exists but stays unarmed until an update gives it a time.
  TimeoutUpdate(reinterpret_cast<AvahiTimeout*>(raw), tv);
  return reinterpret_cast<AvahiTimeout*>(raw);
}

void TAvahiPoll::TimeoutUpdate(AvahiTimeout* handle, const timeval* tv) {
  Timeout* t = Record<Timeout>(handle);
  // Starting a timer that already runs restarts it, so the latest due time replaces the earlier
  // one.
  if (tv)
    t->timer->start(MillisecondsUntil(*tv));
  else
    t->timer->stop();
}

void TAvahiPoll::TimeoutFree(AvahiTimeout* handle) {
  if (!handle) return;
  Timeout* t = Record<Timeout>(handle);
  t->owner->Bury(t);
}

void TAvahiPoll::Dispatch(Watch* w) {
  // The notifier says only that one direction is ready; the callback is told
  // all that happened, errors and hang-ups included.
  pollfd p{w->fd, static_cast<short>(w->wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_OUT)), 0};
  // Zero timeout: this only asks, never waits. When both notifiers fire in one turn, the first
  // callback may have used up what the second was called for, and that one ends here.
  if (::poll(&p, 1, 0) <= 0) return;
  const auto events = static_cast<AvahiWatchEvent>(p.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP));
  if (!events) return;
  ++depth_;
  w->happened = events;
  w->callback(reinterpret_cast<AvahiWatch*>(w), w->fd, events, w->userdata);
  // Freed or not, the record lives until Reap.
  w->happened = static_cast<AvahiWatchEvent>(0);
  // Only the outermost callback starts the reaper; with nested ones, an outer record may still be
  // in use.
  if (--depth_ == 0 && !(deadWatches_.empty() && deadTimeouts_.empty())) reaper_->start();
}

// The callback may free or rearm this very timeout; t is not touched after it returns.
void TAvahiPoll::Fire(Timeout* t) {
  ++depth_;
  t->callback(reinterpret_cast<AvahiTimeout*>(t), t->userdata);
  if (--depth_ == 0 && !(deadWatches_.empty() && deadTimeouts_.empty())) reaper_->start();
}

// Taking the record off the live list first makes a second call for it find nothing. Parked
// notifiers are switched off so that they cannot call back into Avahi about a watch it has freed.
void TAvahiPoll::Bury(Watch* w) {
  std::unique_ptr<Watch> taken = TakeOut(watches_, w);
  if (!taken) return;
  if (depth_ == 0) return;  // no callback of it is running: it goes now
  taken->read->setEnabled(false);
  taken->write->setEnabled(false);
  deadWatches_.push_back(std::move(taken));
}

void TAvahiPoll::Bury(Timeout* t) {
  std::unique_ptr<Timeout> taken = TakeOut(timeouts_, t);
  if (!taken) return;
  if (depth_ == 0) return;
  taken->timer->stop();
  deadTimeouts_.push_back(std::move(taken));
}

// Returning early loses nothing: the outermost callback starts the reaper again when it ends.
void TAvahiPoll::Reap() {
  // A callback that opened a nested loop is still on the stack.
  if (depth_ > 0) return;
  deadWatches_.clear();
  deadTimeouts_.clear();
}
