// Connections that hold the server without using it: one silent after its
// answers, one that never finishes its header block. Each ends as a disconnect
// does, with its line; a connection still taking its answers is left alone.
#include <gtest/gtest.h>

#include <string>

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
