// Connections that hold the server without using it: one silent after its
// answers, one that never finishes its header block or its body, one that
// sends only bytes the parser drops. Each ends as a disconnect does, with its
// line; a connection still taking its answers is left alone. When descriptors
// run short, the one longest without progress goes first, of whatever kind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/serverfixture.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using testsupport::PumpFor;
using testsupport::PumpUntil;
using testsupport::RawClient;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

HostOptions Short() {
  HostOptions options;
  // Wide margins: the tests' own pauses stay well inside them on a loaded machine.
  options.idleTimeout = 1000ms;
  options.headerTimeout = 600ms;
  options.bodyTimeout = 600ms;
  return options;
}

class TimeoutsTest : public ::testing::Test {
 protected:
  TempDir root;
  TestServer<> server{Short(), [this](TServerHost& h) { h.RootPath = root.path(); }};
};

TEST_F(TimeoutsTest, SilentKeepAliveConnectionClosesAfterTheIdleTime) {
  root.write("a.txt", "abc");
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Send("GET /a.txt HTTP/1.1\r\n\r\n"));
  const std::string answer = c.ReadFor(150ms);
  ASSERT_NE(answer.find("\r\n\r\nabc"), std::string::npos) << answer;
  // Still there well within the time, and a request then starts it again.
  PumpFor(300ms);
  ASSERT_TRUE(c.Send("GET /a.txt HTTP/1.1\r\n\r\n"));
  ASSERT_NE(c.ReadFor(200ms).find("abc"), std::string::npos);
  EXPECT_FALSE(c.sawEof());
  EXPECT_TRUE(c.WaitClosed(3s));
  const std::string label = "127.0.0.1:" + std::to_string(c.LocalPort());
  EXPECT_TRUE(server.WaitForLog(label + " DISCONNECTED at "));
  EXPECT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 0; }));
}

TEST_F(TimeoutsTest, ConnectionThatNeverSendsClosesAfterTheIdleTime) {
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  EXPECT_TRUE(c.WaitClosed(3s));
}

// A byte every 50 ms keeps the connection from being silent, not its header
// block from being late: it closes unanswered.
TEST_F(TimeoutsTest, HeaderBlockTricklingInClosesAfterTheHeaderTimeUnanswered) {
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  std::string got;
  const std::string request = "GET / HTTP/1.1\r\nHost: slow.example\r\nX-Padding: " + std::string(200, 'p');
  size_t sent = 0;
  for (; sent < request.size() && !c.sawEof(); ++sent) {
    if (!c.Send(request.substr(sent, 1))) break;
    got += c.ReadFor(50ms);
  }
  EXPECT_LT(sent, request.size()) << "the header block was never cut off";
  EXPECT_TRUE(c.WaitClosed(3s));
  EXPECT_EQ(got, "");
}

// A body is held to its time from its head on, however often bytes come; one
// that comes in time is answered.
TEST_F(TimeoutsTest, BodyTricklingInClosesAfterTheBodyTimeUnanswered) {
  root.write("a.txt", "abc");
  struct Case {
    const char* name;
    int length;
    std::chrono::milliseconds pace;
    bool answered;
  } cases[] = {
      {"in time", 8, 30ms, true},
      {"trickling past its time", 1000, 50ms, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send("POST /a.txt HTTP/1.1\r\nContent-Length: " + std::to_string(k.length) + "\r\n\r\n"));
    const auto start = std::chrono::steady_clock::now();
    std::string got;
    int sent = 0;
    for (; sent < k.length && !c.sawEof() && std::chrono::steady_clock::now() - start < 3s; ++sent) {
      if (!c.Send("b")) break;
      got += c.ReadFor(k.pace);
    }
    if (k.answered) {
      EXPECT_EQ(sent, k.length);
      got += c.ReadFor(200ms);
      EXPECT_EQ(got.substr(0, 9), "HTTP/1.1 ") << got;
      continue;
    }
    EXPECT_TRUE(c.WaitClosed(1s)) << "the body was never cut off";
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 550ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(got, "");
  }
}

// A bare CR is dropped by the parser, so a peer sending one now and then is as
// silent as one sending nothing.
TEST_F(TimeoutsTest, BytesThatAreDroppedDoNotKeepAConnection) {
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  const auto start = std::chrono::steady_clock::now();
  while (!c.sawEof() && !c.sawReset() && std::chrono::steady_clock::now() - start < 3s) {
    if (!c.Send("\r")) break;
    c.ReadFor(100ms);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(c.sawEof() || c.sawReset()) << "the connection outlived the idle time";
  EXPECT_LT(took, 2000ms);
}

// A client that takes its answer slowly is in traffic the whole time: its
// connection stays for the next request.
TEST_F(TimeoutsTest, AnswerStillGoingOutKeepsItsConnection) {
  std::string big(8 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  root.write("big.bin", big);
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Send("GET /big.bin HTTP/1.1\r\n\r\n"));
  // Nothing read for longer than the idle time while the answer waits.
  PumpFor(2000ms);
  std::string got;
  while (got.find("\r\n\r\n") == std::string::npos && !c.sawEof()) got += c.ReadN(1);
  const size_t body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  got += c.ReadN(big.size() - (got.size() - body - 4), 10s);
  EXPECT_EQ(got.size() - body - 4, big.size());
  EXPECT_TRUE(got.compare(body + 4, std::string::npos, big) == 0);
  root.write("a.txt", "abc");
  ASSERT_TRUE(c.Send("GET /a.txt HTTP/1.1\r\n\r\n"));
  EXPECT_NE(c.ReadFor(200ms).find("\r\n\r\nabc"), std::string::npos);
  EXPECT_FALSE(c.sawEof());
}

// Queued answers a peer takes nothing of are dropped with the connection; a
// peer that takes them slowly keeps going.
TEST(StalledOutput, APeerThatTakesNothingIsDroppedAndOneThatReadsIsNot) {
  HostOptions options;
  options.idleTimeout = 5s;
  options.headerTimeout = 5s;
  options.stallTimeout = 600ms;
  TempDir root;
  std::string big(16 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  root.write("big.bin", big);
  TestServer<> server(options, [&](TServerHost& h) { h.RootPath = root.path(); });
  RawClient stalled, slow;
  ASSERT_TRUE(stalled.Connect(server.port()));
  ASSERT_TRUE(slow.Connect(server.port()));
  ASSERT_TRUE(stalled.Send("GET /big.bin HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(slow.Send("GET /big.bin HTTP/1.1\r\n\r\n"));
  // The slow one takes 64 KiB every 100 ms until the other has been dropped.
  const std::string label = "127.0.0.1:" + std::to_string(stalled.LocalPort());
  std::string got;
  for (int i = 0; i < 50 && server.LogText().find(label + " DISCONNECTED at ") == std::string::npos; ++i) {
    got += slow.ReadN(64 * 1024, 100ms);
    testsupport::PumpFor(100ms);
  }
  EXPECT_NE(server.LogText().find(label + " DISCONNECTED at "), std::string::npos);
  EXPECT_FALSE(slow.sawEof());
  EXPECT_TRUE(stalled.WaitClosed(3s));
  const size_t body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  got += slow.ReadN(big.size() - (got.size() - body - 4), 10s);
  EXPECT_TRUE(got.compare(body + 4, std::string::npos, big) == 0);
  EXPECT_FALSE(slow.sawEof());
}

}  // namespace

// Descriptors run short: every connection may go but one whose answers are
// still being taken (or wait their turn), the longest without progress first:
// idle, then stalled, then trickling in, then fresh.
TEST(ShortOfDescriptors, TheIdlestGoFirstOfEveryKind) {
  HostOptions options;
  options.idleTimeout = options.headerTimeout = options.bodyTimeout = 10s;
  options.shortageStall = 600ms;
  TempDir root;
  root.write("small.txt", "small");
  std::string big(16 << 20, 'x');
  root.write("big.bin", big);
  TestServer<> server(options, [&](TServerHost& h) { h.RootPath = root.path(); });
  enum Kind { kIdle, kStalled, kReading, kHeader, kBody, kFresh };
  struct Case {
    Kind kind;
    const char* name;
    int round;  // the call that closes it, 0: none
  } cases[] = {
      {kIdle, "idle after its answer", 1},   {kStalled, "reader taking nothing", 1},
      {kHeader, "header trickling in", 2},   {kBody, "body trickling in", 2},
      {kFresh, "connected just now", 3},     {kReading, "reader taking its answer", 0},
  };
  std::map<Kind, RawClient> clients;
  auto open = [&](Kind kind) {
    ASSERT_TRUE(clients[kind].Connect(server.port()));
  };
  // The reader takes 4 KiB every 20 ms, far from the end of its answer, while the others wait.
  auto pumpReading = [&](std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      clients[kReading].ReadN(4096, 20ms);
      testsupport::PumpFor(20ms);
    }
  };
  open(kIdle);
  ASSERT_TRUE(clients[kIdle].Send("GET /small.txt HTTP/1.1\r\n\r\n"));
  ASSERT_NE(clients[kIdle].ReadFor(100ms).find("small"), std::string::npos);
  open(kStalled);
  ASSERT_TRUE(clients[kStalled].Send("GET /big.bin HTTP/1.1\r\n\r\n"));
  open(kReading);
  ASSERT_TRUE(clients[kReading].Send("GET /big.bin HTTP/1.1\r\n\r\n"));
  // Long enough for the sweep to see the stalled one take nothing past the stall time.
  pumpReading(1800ms);
  open(kHeader);
  ASSERT_TRUE(clients[kHeader].Send("GET / HTTP/1.1\r\nHost: x"));
  pumpReading(50ms);
  open(kBody);
  ASSERT_TRUE(clients[kBody].Send("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nab"));
  pumpReading(50ms);
  open(kFresh);
  ASSERT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 6; }));
  pumpReading(50ms);

  auto openPorts = [&] {
    std::set<std::string> ports;
    for (mParser* p : server.host().Parsers->Items()) ports.insert(std::to_string(p->RemotePort));
    return ports;
  };
  // Files held for later answers would go first (the test below); these rounds are the connections'.
  server.host().Handler.Files().ReleaseHeldFiles();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const int closed = server.host().ServerSocket1.OnDescriptorsShort(&server.host().ServerSocket1, 2);
    const std::set<std::string> ports = openPorts();
    int expected = 0;
    for (const Case& k : cases) {
      const bool gone = k.round != 0 && k.round <= round;
      expected += k.round == round;
      EXPECT_EQ(ports.contains(std::to_string(clients[k.kind].LocalPort())), !gone) << k.name;
    }
    EXPECT_EQ(closed, expected);
  }
}

// Out of descriptors with files held for later answers: the held ones go
// first, and the client waiting is taken without closing the idle connection.
TEST(ShortOfDescriptors, HeldFilesGoBeforeAnyConnection) {
  HostOptions options;
  options.idleTimeout = options.headerTimeout = options.bodyTimeout = 10s;
  TempDir root;
  const std::string big(100'000, 'h');
  root.write("one.bin", big);
  root.write("two.bin", big);
  // No connect line: its log's open would take one of the numbers let go.
  TestServer<> server(options, [&](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
  });
  RawClient idle;
  ASSERT_TRUE(idle.Connect(server.port()));
  for (const char* name : {"one", "two"}) {
    ASSERT_TRUE(idle.Send("GET /" + std::string(name) + ".bin HTTP/1.1\r\n\r\n"));
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 1000) head += idle.ReadN(1);
    ASSERT_EQ(idle.ReadN(big.size()), big);
  }
  const platform::TFactCache& kept = *server.host().Handler.Files().KeptFacts();
  ASSERT_EQ(kept.FileCount(), 2u);

  RawClient waiting;
  ASSERT_TRUE(waiting.Connect(server.port()));
  // Every number below the limit taken: the accept fails until the held
  // files are let go (two, since an accept fails whenever no number is free).
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  std::vector<platform::UniqueFd> filler;
  for (platform::UniqueFd fd(::dup(0)); fd; fd = platform::UniqueFd(::dup(0))) {
    const int number = fd.get();
    filler.push_back(std::move(fd));
    if (filler.size() == 1) {
      rlimit low = old;
      low.rlim_cur = static_cast<rlim_t>(number) + 32;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    }
  }
  const int connects = server.host().ConnectCount;
  const bool taken = PumpUntil([&] { return server.host().ConnectCount == connects + 1; }, 2s);
  PumpFor(20ms);
  const int parsers = server.host().Parsers->Count();
  ::setrlimit(RLIMIT_NOFILE, &old);
  filler.clear();
  EXPECT_TRUE(taken);
  EXPECT_EQ(kept.FileCount(), 0u);
  EXPECT_EQ(parsers, 2);
  // Both still served.
  for (RawClient* c : {&idle, &waiting}) {
    ASSERT_TRUE(c->Send("GET /nothing.txt HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(c->ReadN(22).substr(0, 12), "HTTP/1.1 404");
    EXPECT_FALSE(c->sawEof());
  }
}
