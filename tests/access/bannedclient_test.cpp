// The server with filtering on: a client from a banned range (127.0.0.2, which
// loopback answers like all of 127/8) is closed at once, counted and logged with
// its disconnect line only; a client from elsewhere is served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>

#include "sys/uniquefd.h"
#include "support/serverfixture.h"

namespace {

// A connection to the server from 127.0.0.2; returns the client's port, 0 on failure.
int ConnectFrom127002(platform::UniqueFd& fd, int serverPort) {
  fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000002);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(serverPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof from;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&from), &len) != 0)
    return 0;
  return ntohs(from.sin_port);
}

TEST(BannedClient, IsClosedAtOnceCountedAndLoggedWithItsDisconnectLineOnly) {
  testsupport::TestServer<> server([](TServerHost& host) {
    host.UseIPFiltering = true;
    host.LogConnects = true;
    host.WrongIPs = {"10.*", "127.0.0.2-127.0.0.9"};
  });
  platform::UniqueFd banned;
  int bannedPort = ConnectFrom127002(banned, server.port());
  ASSERT_NE(bannedPort, 0) << "cannot connect from 127.0.0.2";
  ASSERT_TRUE(testsupport::PumpUntil([&] { return server.host().BannedCount == 1; }));
  pollfd pfd{banned.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
  char byte;
  EXPECT_LE(::recv(banned.get(), &byte, 1, 0), 0);
  EXPECT_EQ(server.host().ConnectCount, 0);
  EXPECT_EQ(server.host().Parsers->Count(), 0);

  testsupport::RawClient served;
  ASSERT_TRUE(served.Connect(server.port()));
  ASSERT_TRUE(served.Send("GET /no-such-file HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(served.ReadUntilClose().rfind("HTTP/1.0 ", 0), 0u);
  EXPECT_EQ(server.host().ConnectCount, 1);
  EXPECT_EQ(server.host().BannedCount, 1);

  const std::string label = "127.0.0.2:" + std::to_string(bannedPort) + " ";
  std::vector<std::string> lines = server.LogLines();
  int found = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(label, 0) != 0) continue;
    ++found;
    EXPECT_EQ(lines[i].rfind(label + "DISCONNECTED at ", 0), 0u) << lines[i];
    ASSERT_LT(i + 1, lines.size());
    EXPECT_EQ(lines[i + 1], "");
  }
  EXPECT_EQ(found, 1) << server.LogText();
}

}  // namespace
