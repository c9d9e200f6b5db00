// The Avahi client's poll interface over the program's Qt event loop: a watch
// is a pair of socket notifiers, a timeout a single-shot timer, so the client
// runs on the interface thread beside the sockets and no loop of its own waits.
#pragma once

#include <avahi-common/watch.h>

#include <memory>
#include <vector>

class QTimer;

class TAvahiPoll {
 public:
  TAvahiPoll();
  // Frees the watches and timeouts still made; whatever used them goes first.
  ~TAvahiPoll();
  TAvahiPoll(const TAvahiPoll&) = delete;
  TAvahiPoll& operator=(const TAvahiPoll&) = delete;

  // What avahi_client_new takes; valid while this lives.
  const AvahiPoll* Api() const { return &api_; }

 private:
  struct Watch;
  struct Timeout;

  static AvahiWatch* WatchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                              void* userdata);
  static void WatchUpdate(AvahiWatch* w, AvahiWatchEvent events);
  static AvahiWatchEvent WatchGetEvents(AvahiWatch* w);
  static void WatchFree(AvahiWatch* w);
  static AvahiTimeout* TimeoutNew(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback,
                                  void* userdata);
  static void TimeoutUpdate(AvahiTimeout* t, const struct timeval* tv);
  static void TimeoutFree(AvahiTimeout* t);

  void Dispatch(Watch* w);
  void Fire(Timeout* t);
  // A watch or timeout freed inside a callback may still be on the stack (its
  // notifier or timer emitting): it is parked until no callback runs.
  void Bury(Watch* w);
  void Bury(Timeout* t);
  void Reap();

  AvahiPoll api_;
  std::vector<std::unique_ptr<Watch>> watches_;
  std::vector<std::unique_ptr<Timeout>> timeouts_;
  std::vector<std::unique_ptr<Watch>> deadWatches_;
  std::vector<std::unique_ptr<Timeout>> deadTimeouts_;
  std::unique_ptr<QTimer> reaper_;
  int depth_ = 0;  // callbacks running
};
