// A peer that vanishes without a word (its network gone): keep-alive finds it and
// the session goes through the error event. Needs a private network namespace,
// where the loopback can be taken down.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "support/privatenetwork.h"
#include "support/serverfixture.h"

using namespace std::chrono_literals;

TEST(KeepAlive, AVanishedPeerEndsWithError10060) {
  std::string why = testsupport::EnterPrivateNetwork();
  if (!why.empty()) GTEST_SKIP() << "no private network namespace (" << why << ")";

  testsupport::TestServer<> server;
  testsupport::RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(testsupport::PumpUntil([&] { return server.host().Parsers->Count() == 1; }));
  std::string label = "127.0.0.1:" + std::to_string(c.LocalPort());

  // The product probes after a minute; the test shortens the wait on this one socket.
  int fd = testsupport::FindAcceptedSocket(server.port(), c.LocalPort());
  ASSERT_GE(fd, 0);
  int one = 1, two = 2;
  ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &one, sizeof one), 0);
  ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &one, sizeof one), 0);
  ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &two, sizeof two), 0);

  ASSERT_EQ(testsupport::SetLoopbackUp(false), "");
  bool found = server.WaitForLog(label + " socket ERROR (code 10060) at ", 20s);
  EXPECT_EQ(testsupport::SetLoopbackUp(true), "");
  ASSERT_TRUE(found) << server.LogText();
  EXPECT_EQ(server.host().ErrorCount, 1);
  EXPECT_EQ(server.host().Parsers->Count(), 0);
  EXPECT_TRUE(testsupport::PumpUntil([&] { return server.host().ServerSocket1.ConnectionCount() == 0; }));
}
