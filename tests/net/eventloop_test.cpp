// The event loop's deferred lists: what runs in which round and pass, and that
// an object gone is on none of them and never called.
#include "net/eventloop.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>

#include "support/rawclient.h"

using platform::TEventLoop;

namespace {

// Stands in for a connection: its places on the lists, and a log of the loop's calls.
struct Client final : platform::TLoopClient {
  Client(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
  void HandleEvents(uint32_t) override { log.push_back(name + " events"); }
  void FlushDue() override {
    log.push_back(name + " flush");
    if (onFlush) onFlush();
  }
  void ResumeDue() override { log.push_back(name + " resume"); }
  void RescanDue() override {
    log.push_back(name + " rescan");
    if (onRescan) onRescan();
  }
  void LingerExpired() override { log.push_back(name + " linger"); }
  void TurnDue() override {
    log.push_back(name + " turn");
    if (onTurn) onTurn();
  }
  void WakeDue() override {
    log.push_back(name + " wake");
    if (onWake) onWake();
  }
  std::string name;
  std::vector<std::string>& log;
  std::function<void()> onFlush, onRescan, onTurn, onWake;
  platform::TDeferredLink flush, rescan, resume, linger, turn, wake;
};

// A started loop (its listener bound to a free loopback port) that logs the end of each pass.
struct LoopTest : ::testing::Test {
  void SetUp() override {
    listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    const char* failed = nullptr;
    ASSERT_TRUE(loop.Start(listener.get(), &failed)) << failed;
  }
  std::unique_ptr<Client> Make(const std::string& name) { return std::make_unique<Client>(name, log); }

  std::vector<std::string> log;
  platform::UniqueFd listener;
  TEventLoop loop{[] {}, [] {}, [this] { log.push_back("pass end"); }};
};

// Destroyed while on every list, and while a round had it still to run: it is
// on none of them, and the loop goes on with the others without calling it.
TEST_F(LoopTest, AnObjectDestroyedOnTheListsIsOnNoneAndNeverCalled) {
  auto a = Make("a");
  auto b = Make("b");
  auto gone = Make("gone");
  loop.QueueRescan(a->rescan, a.get());
  // Inside the pass: a puts `gone` on every list, after b on the flush list,
  // and b's flush destroys `gone`.
  a->onRescan = [&] {
    loop.QueueFlush(b->flush, b.get());
    loop.QueueFlush(gone->flush, gone.get());
    loop.QueueRescan(gone->rescan, gone.get());
    loop.QueueResume(gone->resume, gone.get());
    loop.AddLingering(gone->linger, gone.get());
    EXPECT_EQ(loop.DeferredCount(), 5u);
  };
  b->onFlush = [&] { gone.reset(); };
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !gone; }));
  testsupport::PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(loop.DeferredCount(), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{"a rescan", "b flush", "pass end"}));
}

// Each round flushes, then reads again, what the last one queued; eight rounds
// in a pass, and what is still queued then runs in a pass of its own.
TEST_F(LoopTest, DeferredWorkRunsInRoundsOfFlushThenRescan) {
  auto a = Make("a");
  int rescans = 0;
  a->onRescan = [&] {
    if (++rescans == 10) return;
    loop.QueueRescan(a->rescan, a.get());
    loop.QueueFlush(a->flush, a.get());
    loop.QueueFlush(a->flush, a.get());  // once on a list, not twice
  };
  loop.QueueRescan(a->rescan, a.get());
  ASSERT_TRUE(testsupport::PumpUntil([&] { return rescans == 10 && loop.DeferredCount() == 0; }));
  testsupport::PumpFor(std::chrono::milliseconds(20));
  std::vector<std::string> expected{"a rescan"};
  for (int round = 2; round <= 8; ++round) expected.insert(expected.end(), {"a flush", "a rescan"});
  expected.insert(expected.end(), {"pass end", "a flush", "a rescan", "a flush", "a rescan", "pass end"});
  EXPECT_EQ(log, expected);
}

// A link reset by its owner leaves the list at once, and the list keeps the others' order.
TEST(DeferredList, ALinkLeavesItsListWhenResetOrDestroyed) {
  std::vector<std::string> log;
  platform::TDeferredList list;
  Client a("a", log), c("c", log);
  auto b = std::make_unique<Client>("b", log);
  EXPECT_TRUE(list.Add(a.flush, &a));
  EXPECT_TRUE(list.Add(b->flush, b.get()));
  EXPECT_TRUE(list.Add(c.flush, &c));
  EXPECT_FALSE(list.Add(a.flush, &a));
  b.reset();
  EXPECT_EQ(list.Size(), 2u);
  platform::TDeferredList round;
  list.MoveTo(round);
  EXPECT_TRUE(list.Empty());
  EXPECT_FALSE(list.Add(a.flush, &a)) << "still on the round's list";
  EXPECT_EQ(round.PopFront(), &a);
  c.flush.Reset();
  EXPECT_FALSE(c.flush.Listed());
  EXPECT_EQ(round.PopFront(), nullptr);
  EXPECT_TRUE(round.Empty());
}

// After a burst the room for it goes back, however the entries left.
TEST(DeferredList, AnEmptiedListGivesItsRoomBack) {
  for (bool popped : {true, false}) {
    SCOPED_TRACE(popped ? "popped" : "reset");
    platform::TDeferredList list;
    std::vector<platform::TDeferredLink> links(10000);
    for (platform::TDeferredLink& link : links) list.Add(link, nullptr);
    EXPECT_GE(list.Capacity(), links.size());
    if (popped) {
      while (!list.Empty()) list.PopFront();
    } else {
      for (platform::TDeferredLink& link : links) link.Reset();
    }
    EXPECT_LE(list.Capacity(), 64u);
    // A list that stays small keeps its room.
    list.Add(links[0], nullptr);
    links[0].Reset();
    EXPECT_GE(list.Capacity(), 1u);
  }
}

}  // namespace

// Long work takes turns: once a pass has run its first milliseconds the
// others wait in line, get their turn in order one pass each (their work being
// long), never twice in line; one destroyed while waiting is never called.
TEST_F(LoopTest, LongWorkTakesTurnsAcrossPasses) {
  auto a = Make("a");
  auto b = Make("b");
  auto c = Make("c");
  auto gone = Make("gone");
  auto work = [&](Client& x) {
    x.log.push_back(x.name + " works");
    std::this_thread::sleep_for(TEventLoop::kTurnBudget + std::chrono::milliseconds(1));
  };
  // Its turn is the grant: a client called in its turn works without asking again.
  auto costly = [&](Client& x) {
    if (loop.TakeTurn(x.turn, &x))
      work(x);
    else
      x.log.push_back(x.name + " waits");
  };
  a->onRescan = [&] {
    costly(*a);
    costly(*b);
    costly(*gone);
    costly(*c);
    costly(*b);
    gone.reset();
  };
  b->onTurn = [&] { work(*b); };
  c->onTurn = [&] {
    work(*c);
    costly(*a);  // a newcomer: its turn comes after those still in line
  };
  a->onTurn = [&] { work(*a); };
  loop.QueueRescan(a->rescan, a.get());
  // Outside a pass there is nothing to spread the work over.
  Client outside("outside", log);
  EXPECT_TRUE(loop.TakeTurn(outside.turn, &outside));
  ASSERT_TRUE(testsupport::PumpUntil([&] { return log.size() >= 16 && loop.DeferredCount() == 0; }));
  EXPECT_EQ(log, (std::vector<std::string>{"a rescan", "a works", "b waits", "gone waits", "c waits", "b waits",
                                           "pass end", "b turn", "b works", "pass end", "c turn", "c works",
                                           "a waits", "pass end", "a turn", "a works", "pass end"}));
}

// A wait outside the loop ends as a worker's answer does, from the Qt event
// queue between passes: the wake comes first in the next pass, which is asked
// for at once, once however often it was asked; one woken inside a pass waits
// for the next; one destroyed while woken is never called.
TEST_F(LoopTest, AWakeComesFirstInTheNextPass) {
  auto a = Make("a");
  auto b = Make("b");
  auto gone = Make("gone");
  a->onWake = [&] { loop.QueueWake(b->wake, b.get()); };
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        loop.QueueWake(a->wake, a.get());
        loop.QueueWake(a->wake, a.get());
        loop.QueueWake(gone->wake, gone.get());
        EXPECT_EQ(loop.DeferredCount(), 2u);
        gone.reset();
        EXPECT_EQ(loop.DeferredCount(), 1u);
      },
      Qt::QueuedConnection);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return log.size() >= 4; }, std::chrono::seconds(2)));
  testsupport::PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(loop.DeferredCount(), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{"a wake", "pass end", "b wake", "pass end"}));
}

