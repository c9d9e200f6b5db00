// Reverse names in connection lines for a peer address without a name. In a
// private network namespace the name service answers at once (no DNS reachable).
#include <gtest/gtest.h>

#include "support/privatenetwork.h"
#include "support/serverfixture.h"

TEST(RemoteHost, AnAddressWithoutANameLeavesTwoBlanks) {
  std::string why = testsupport::EnterPrivateNetwork();
  if (!why.empty()) GTEST_SKIP() << "no private network namespace (" << why << ")";
  testsupport::TestServer<> server([](TServerHost& h) { h.LogRemoteHosts = true; });
  testsupport::RawClient c;
  // 127.0.0.55 is a loopback address that /etc/hosts does not name.
  ASSERT_TRUE(c.Connect(server.port(), "127.0.0.55"));
  std::string label = "127.0.0.55:" + std::to_string(c.LocalPort());
  ASSERT_TRUE(server.WaitForLog(label + "  CONNECTED at ")) << server.LogText();
  c.Close();
  EXPECT_TRUE(server.WaitForLog(label + "  DISCONNECTED at ")) << server.LogText();
}
