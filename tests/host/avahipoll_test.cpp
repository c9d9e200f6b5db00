// The Avahi poll interface over the Qt loop, driven as the Avahi client drives
// it: watches report what happened (hang-ups too) and only while wanted;
// timeouts take absolute wall-clock times and fire once; either may be freed
// from inside its own callback.
#include "host/avahipoll.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "support/rawclient.h"
#include "sys/uniquefd.h"

using namespace std::chrono_literals;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

// Both ends of a pipe, closed with the struct. Non-blocking, so a read in OnWatch can't hang the
// loop when nothing is there.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    in = platform::UniqueFd(fds[0]);
    out = platform::UniqueFd(fds[1]);
  }
  platform::UniqueFd in, out;
};

// The userdata of OnWatch: it sets what the callback does and keeps what it saw. The watch holds
// only a pointer to it, so it must outlive the watch's last call.
struct Seen {
  explicit Seen(const AvahiPoll* a) : api(a) {}
  const AvahiPoll* api;
  int calls = 0;
  AvahiWatchEvent last = static_cast<AvahiWatchEvent>(0);
  // What watch_get_events says during the callback, to compare with the event passed in.
  AvahiWatchEvent askedInside = static_cast<AvahiWatchEvent>(0);
  bool freeInside = false;
  // When false the bytes stay in the pipe, so the read end goes on being readable after the call.
  bool drain = true;
};

void OnWatch(AvahiWatch* w, int fd, AvahiWatchEvent event, void* userdata) {
  auto* seen = static_cast<Seen*>(userdata);
  ++seen->calls;
  seen->last = event;
  seen->askedInside = seen->api->watch_get_events(w);
  char buf[64];
  // Takes the single byte a test writes; left there, it would keep the pipe readable and the call
  // counts would no longer match the writes.
  if (seen->drain && (event & AVAHI_WATCH_IN)) (void)!::read(fd, buf, sizeof buf);
  // Last, because the watch must not be used once it is freed.
  if (seen->freeInside) seen->api->watch_free(w);
}

// The wall-clock time that far from now, as the Avahi interface takes it. Microseconds over a full
// second carry over: 900000 us now plus 150 ms is 1050000 us, so one second more and 50000 us.
timeval In(std::chrono::milliseconds ms) {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  const long long us = now.tv_usec + static_cast<long long>(ms.count()) * 1000;
  return timeval{now.tv_sec + static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

struct Fired {
  explicit Fired(const AvahiPoll* a) : api(a) {}
  const AvahiPoll* api;
  int calls = 0;
  // Steady time, so the measured delay is not bent by a wall clock set during the test.
  std::chrono::steady_clock::time_point at;
  bool freeInside = false;
};

void OnTimeout(AvahiTimeout* t, void* userdata) {
  auto* fired = static_cast<Fired*>(userdata);
  ++fired->calls;
  fired->at = std::chrono::steady_clock::now();
  if (fired->freeInside) fired->api->timeout_free(t);
}

}  // namespace

TEST(AvahiPoll, WatchReportsInputOnlyWhileWanted) {
  TAvahiPoll poll;
  const AvahiPoll* api = poll.Api();
  Pipe p;
  Seen seen{api};
  AvahiWatch* w = api->watch_new(api, p.in.get(), AVAHI_WATCH_IN, OnWatch, &seen);
  ASSERT_NE(w, nullptr);
  PumpFor(50ms);
  EXPECT_EQ(seen.calls, 0) << "nothing to read yet";

  ASSERT_EQ(::write(p.out.get(), "x", 1), 1);
  ASSERT_TRUE(PumpUntil([&] { return seen.calls == 1; }, 2s));
  EXPECT_EQ(seen.last, AVAHI_WATCH_IN);
  EXPECT_EQ(seen.askedInside, AVAHI_WATCH_IN);
  EXPECT_EQ(api->watch_get_events(w), 0) << "events belong to the callback alone";

  // Not wanted: a byte waits unreported until input is wanted again.
  api->watch_update(w, static_cast<AvahiWatchEvent>(0));
  ASSERT_EQ(::write(p.out.get(), "y", 1), 1);
  PumpFor(100ms);
  EXPECT_EQ(seen.calls, 1);
  api->watch_update(w, AVAHI_WATCH_IN);
  EXPECT_TRUE(PumpUntil([&] { return seen.calls == 2; }, 2s));
  api->watch_free(w);
}

TEST(AvahiPoll, WatchReportsOutputAndHangUp) {
  TAvahiPoll poll;
  const AvahiPoll* api = poll.Api();
  Pipe p;
  Seen writer{api};
  writer.freeInside = true;
  // The handle is not kept, since the callback frees the watch.
  api->watch_new(api, p.out.get(), AVAHI_WATCH_OUT, OnWatch, &writer);
  ASSERT_TRUE(PumpUntil([&] { return writer.calls == 1; }, 2s));
  EXPECT_EQ(writer.last, AVAHI_WATCH_OUT);

  // The peer gone: the read side is told of the hang-up with its input.
  Seen reader{api};
  reader.drain = false;
  reader.freeInside = true;
  api->watch_new(api, p.in.get(), AVAHI_WATCH_IN, OnWatch, &reader);
  // The byte is written and the end closed before the loop runs again, so input and hang-up are
  // both pending and must arrive in one call.
  ASSERT_EQ(::write(p.out.get(), "z", 1), 1);
  p.out.reset();
  ASSERT_TRUE(PumpUntil([&] { return reader.calls == 1; }, 2s));
  EXPECT_EQ(reader.last, AVAHI_WATCH_IN | AVAHI_WATCH_HUP);
  // Freed inside its callback: never called again, though the input still waits.
  PumpFor(100ms);
  EXPECT_EQ(reader.calls, 1);
  EXPECT_EQ(writer.calls, 1);
}

TEST(AvahiPoll, TimeoutsFireOnceAtTheirWallClockTime) {
  TAvahiPoll poll;
  const AvahiPoll* api = poll.Api();
  struct Case {
    const char* name;
    std::chrono::milliseconds in;  // from now; negative: already past
    // Ten milliseconds under the delay asked for, as slack between the two clocks.
    std::chrono::milliseconds earliest;
  } cases[] = {
      {"in 150 ms", 150ms, 140ms},
      {"now", 0ms, 0ms},
      {"a time past", -5000ms, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fired fired{api};
    const auto start = std::chrono::steady_clock::now();
    const timeval due = In(c.in);
    AvahiTimeout* t = api->timeout_new(api, &due, OnTimeout, &fired);
    ASSERT_TRUE(PumpUntil([&] { return fired.calls == 1; }, 3s));
    EXPECT_GE(fired.at - start, c.earliest);
    // A past time counts as now: for -5000 ms the limit is 1000 ms, where the bare sum would give
    // -4000 ms, which no elapsed time could meet.
    EXPECT_LT(fired.at - start, std::max(c.in, 0ms) + 1000ms);
    PumpFor(50ms);
    EXPECT_EQ(fired.calls, 1) << "a timeout is off once it has fired";
    // Set again, it fires again.
    const timeval again = In(10ms);
    api->timeout_update(t, &again);
    EXPECT_TRUE(PumpUntil([&] { return fired.calls == 2; }, 2s));
    api->timeout_free(t);
  }
}

TEST(AvahiPoll, TimeoutSetOffOrFreedNeverFires) {
  TAvahiPoll poll;
  const AvahiPoll* api = poll.Api();
  Fired off{api}, unset{api}, freed{api}, selfFreed{api};
  const timeval soon = In(30ms);
  AvahiTimeout* a = api->timeout_new(api, &soon, OnTimeout, &off);
  api->timeout_update(a, nullptr);
  // Made with no time at all, so it has nothing to fire at.
  AvahiTimeout* b = api->timeout_new(api, nullptr, OnTimeout, &unset);
  api->timeout_free(api->timeout_new(api, &soon, OnTimeout, &freed));
  // Freed in its callback, then the loop goes on.
  selfFreed.freeInside = true;
  api->timeout_new(api, &soon, OnTimeout, &selfFreed);
  // This one shares its due time with the disarmed and the freed timeout, so once it has fired
  // they would have been due too; the further 100 ms catches a late call.
  ASSERT_TRUE(PumpUntil([&] { return selfFreed.calls == 1; }, 2s));
  PumpFor(100ms);
  EXPECT_EQ(off.calls, 0);
  EXPECT_EQ(unset.calls, 0);
  EXPECT_EQ(freed.calls, 0);
  EXPECT_EQ(selfFreed.calls, 1);
  // Only these two are still the test's to free; the others went right after creation or inside
  // the callback.
  api->timeout_free(a);
  api->timeout_free(b);
}
