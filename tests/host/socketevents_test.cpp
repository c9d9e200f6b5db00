// The four socket event handlers against real clients on loopback.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "fs/filestream.h"
#include "support/tempdir.h"
#include "support/serverfixture.h"

using namespace std::chrono_literals;
using testsupport::PumpUntil;
using testsupport::RawClient;
using testsupport::TestServer;

namespace {

// Records every delivery instead of parsing it; optionally answers or closes from inside it.
struct RecordingHost : TServerHost {
  using TServerHost::TServerHost;
  int ProcessInput(mParser* p, const char* buf, int count) override {
    deliveries.push_back(count);
    received.append(buf, static_cast<size_t>(count));
    if (onInput) onInput(p);
    return count;
  }
  std::vector<int> deliveries;
  std::string received;
  std::function<void(mParser*)> onInput;
};

// "<label> <what> at <time>": the time is the host's NowString, so only its shape is checked.
::testing::AssertionResult IsLine(const std::string& line, const std::string& label, const std::string& what) {
  std::string head = label + " " + what + " at ";
  if (line.compare(0, head.size(), head) != 0 || line.size() == head.size())
    return ::testing::AssertionFailure() << "'" << line << "' is not '" << head << "<time>'";
  return ::testing::AssertionSuccess();
}

std::string Label(const RawClient& c) { return "127.0.0.1:" + std::to_string(c.LocalPort()); }

// Lines after the start-of-run line and its empty line.
std::vector<std::string> EventLines(const TestServer<RecordingHost>& server) {
  auto lines = server.LogLines();
  if (lines.size() >= 2) lines.erase(lines.begin(), lines.begin() + 2);
  return lines;
}

}  // namespace

TEST(SocketEvents, ConnectAndDisconnectLines) {
  TestServer<RecordingHost> server;
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 1; }));
  mParser* p = server.host().Parsers->Items().front();
  EXPECT_EQ(p->RemoteAddress, "127.0.0.1");
  EXPECT_EQ(p->RemotePort, c.LocalPort());
  EXPECT_EQ(server.host().ConnectCount, 1);

  std::string label = Label(c);
  c.Close();
  ASSERT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 0; }));
  auto lines = EventLines(server);
  ASSERT_EQ(lines.size(), 3u) << server.LogText();
  EXPECT_TRUE(IsLine(lines[0], label, "CONNECTED"));
  EXPECT_TRUE(IsLine(lines[1], label, "DISCONNECTED"));
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(server.host().ErrorCount, 0);
}

TEST(SocketEvents, NoConnectionLinesWithoutLogConnects) {
  TestServer<RecordingHost> server([](RecordingHost& h) { h.LogConnects = false; });
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(PumpUntil([&] { return server.host().ConnectCount == 1; }));
  c.Close();
  ASSERT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 0; }));
  EXPECT_TRUE(EventLines(server).empty()) << server.LogText();
}

// With LogRemoteHosts the label gains one blank and the reverse name (empty when
// there is none, leaving two blanks).
TEST(SocketEvents, RemoteHostInConnectionLines) {
  TestServer<RecordingHost> server([](RecordingHost& h) { h.LogRemoteHosts = true; });
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char name[NI_MAXHOST] = "";
  if (getnameinfo(reinterpret_cast<sockaddr*>(&loopback), sizeof loopback, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) != 0)
    name[0] = '\0';
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  std::string label = Label(c) + " " + name;
  ASSERT_TRUE(server.WaitForLog(" CONNECTED at "));
  c.Close();
  ASSERT_TRUE(server.WaitForLog(" DISCONNECTED at "));
  auto lines = EventLines(server);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(IsLine(lines[0], label, "CONNECTED"));
  EXPECT_TRUE(IsLine(lines[1], label, "DISCONNECTED"));
}

// Chunks of at most 65535 bytes; above that 61440 at a time.
TEST(SocketEvents, WaitingBytesAreReadInChunks) {
  struct Case {
    size_t bytes;
    std::vector<int> deliveries;
  } cases[] = {
      {100000, {61440, 38560}},
      {65536, {61440, 4096}},
      {65535, {65535}},
      {1, {1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bytes);
    TestServer<RecordingHost> server;
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    // All bytes are waiting before the server's loop first runs.
    std::string data(k.bytes, 'x');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(c.Send(data));
    ASSERT_TRUE(PumpUntil([&] { return server.host().received.size() == k.bytes; }));
    EXPECT_EQ(server.host().deliveries, k.deliveries);
    EXPECT_EQ(server.host().received, data);
  }
}

// A reset is logged under (LogConnects or LogDebug) and never counts as an error.
TEST(SocketEvents, ResetByPeer) {
  struct Case {
    bool logConnects, logDebug, breaksLine;
  } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "LogConnects=" << k.logConnects << " LogDebug=" << k.logDebug);
    TestServer<RecordingHost> server([&](RecordingHost& h) {
      h.LogConnects = k.logConnects;
      h.LogDebug = k.logDebug;
    });
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return !server.host().received.empty(); }));
    std::string label = Label(c);
    c.Reset();
    ASSERT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 0; }));
    EXPECT_EQ(server.host().ErrorCount, 0);
    std::string log = server.LogText();
    bool hasBreaks = log.find(label + " BREAKS connection at ") != std::string::npos;
    EXPECT_EQ(hasBreaks, k.breaksLine) << log;
    if (k.breaksLine) {
      // The line is followed by an empty one.
      auto lines = EventLines(server);
      auto it = std::find_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find("BREAKS") != std::string::npos; });
      ASSERT_NE(it, lines.end());
      EXPECT_TRUE(IsLine(*it, label, "BREAKS connection"));
      ASSERT_NE(it + 1, lines.end());
      EXPECT_EQ(*(it + 1), "");
    }
    EXPECT_EQ(log.find("socket ERROR"), std::string::npos);
  }
}

// A client that sends part of a request and goes away: its bytes are delivered,
// then the disconnect ends the session.
TEST(SocketEvents, ClientSendsAndVanishes) {
  TestServer<RecordingHost> server;
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  std::string label = Label(c);
  ASSERT_TRUE(c.Send("GET /half-a-request HTTP/1.1\r\nHost: x"));
  c.Close();
  ASSERT_TRUE(PumpUntil([&] { return server.host().ConnectCount == 1 && server.host().Parsers->Count() == 0; }));
  EXPECT_EQ(server.host().received, "GET /half-a-request HTTP/1.1\r\nHost: x");
  auto lines = EventLines(server);
  ASSERT_EQ(lines.size(), 3u) << server.LogText();
  EXPECT_TRUE(IsLine(lines[0], label, "CONNECTED"));
  EXPECT_TRUE(IsLine(lines[1], label, "DISCONNECTED"));
  EXPECT_EQ(server.host().ErrorCount, 0);
  EXPECT_EQ(server.host().ServerSocket1.ConnectionCount(), 0);
}

// A session closed from inside the delivery is not used again: the rest of the
// waiting bytes is not read, and nothing touches the freed session.
TEST(SocketEvents, SessionRemovedDuringDeliveryStopsTheReadHandler) {
  TestServer<RecordingHost> server;
  server.host().onInput = [](mParser* p) { p->Socket->Close(); };
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Send(std::string(100000, 'z')));
  ASSERT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 0 && !server.host().deliveries.empty(); }));
  EXPECT_EQ(server.host().deliveries, std::vector<int>{61440});
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_NE(server.LogText().find(" DISCONNECTED at "), std::string::npos);
}

// CloseConnection set by the request handling: the read handler closes after the
// delivery, the disconnect line comes at once and the whole answer still arrives.
TEST(SocketEvents, CloseConnectionDeliversAMultiMegabyteFileFirst) {
  TestServer<RecordingHost> server;
  std::string body(6 * 1024 * 1024 + 123, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
  server.dir().write("big.bin", body);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  server.host().onInput = [&](mParser* p) {
    auto file = platform::TFileStream::OpenRead(server.dir().file("big.bin"));
    ASSERT_TRUE(file);
    p->Socket->SendText(head);
    p->Socket->SendStream(std::move(*file));
    p->CloseConnection = true;
  };
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  std::string label = Label(c);
  ASSERT_TRUE(c.Send("GET /big.bin HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(PumpUntil([&] { return !server.host().deliveries.empty(); }));
  // The session went with the read event that asked for the close.
  ASSERT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 0; }));
  bool disconnectedInsideRead = server.LogText().find(label + " DISCONNECTED at ") != std::string::npos;
  EXPECT_TRUE(disconnectedInsideRead);
  std::string got = c.ReadUntilClose(20s);
  EXPECT_TRUE(c.sawEof());
  EXPECT_FALSE(c.sawReset());
  ASSERT_EQ(got.size(), head.size() + body.size());
  EXPECT_EQ(got.compare(0, head.size(), head), 0);
  EXPECT_TRUE(got.compare(head.size(), body.size(), body) == 0);
  // The server waits for our FIN before it lets the socket go.
  c.Close();
  ASSERT_TRUE(PumpUntil([&] { return server.host().ServerSocket1.ConnectionCount() == 0; }));
}

// An exception escaping a handler reaches AppException naming the connection object.
TEST(SocketEvents, ExceptionInAHandlerIsLoggedAndCounted) {
  TestServer<RecordingHost> server;
  server.host().onInput = [](mParser*) { throw std::runtime_error("boom"); };
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Send("x"));
  ASSERT_TRUE(server.WaitForLog("Message: boom"));
  std::string log = server.LogText();
  EXPECT_NE(log.find(" ERROR: Unhandled exception. Sender==TCustomWinSocket\n exception type: std::runtime_error\n "
                     "Message: boom\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(server.host().ErrorCount, 1);
  // The server goes on: the connection still works.
  server.host().onInput = nullptr;
  ASSERT_TRUE(c.Send("y"));
  EXPECT_TRUE(PumpUntil([&] { return server.host().received == "xy"; }));
}

// Many clients at once are all accepted, counted, and leave no descriptor behind.
TEST(SocketEvents, AThousandClientsAtOnce) {
  constexpr int kClients = 1000;
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 2 * kClients + 100) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 2 * kClients + 100);
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 2 * kClients + 100) GTEST_SKIP() << "descriptor limit " << lim.rlim_cur << " is too low";

  int baseline = testsupport::OpenDescriptorCount();
  {
    TestServer<RecordingHost> server;
    int serverBaseline = testsupport::OpenDescriptorCount();
    std::vector<RawClient> clients(kClients);
    for (RawClient& c : clients) ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(PumpUntil([&] { return server.host().ConnectCount == kClients; }, 20s))
        << server.host().ConnectCount;
    EXPECT_EQ(server.host().Parsers->Count(), kClients);
    for (size_t i = 0; i < clients.size(); ++i) {
      if (i % 3 == 0)
        clients[i].Reset();
      else
        clients[i].Close();
    }
    ASSERT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 0; }, 20s));
    ASSERT_TRUE(PumpUntil([&] { return server.host().ServerSocket1.ConnectionCount() == 0; }, 20s));
    EXPECT_EQ(server.host().ErrorCount, 0);
    EXPECT_EQ(testsupport::OpenDescriptorCount(), serverBaseline);
  }
  EXPECT_EQ(testsupport::OpenDescriptorCount(), baseline);
}

// Shutdown with connections open: no disconnect lines, and every descriptor goes.
TEST(SocketEvents, ShutdownWithOpenConnections) {
  int baseline = testsupport::OpenDescriptorCount();
  std::string log;
  {
    TestServer<RecordingHost> server;
    RawClient a, b;
    ASSERT_TRUE(a.Connect(server.port()));
    ASSERT_TRUE(b.Connect(server.port()));
    ASSERT_TRUE(b.Send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return server.host().ConnectCount == 2 && !server.host().received.empty(); }));
    server.Stop();
    log = server.LogText();
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(b.WaitClosed());
  }
  EXPECT_EQ(log.find("DISCONNECTED"), std::string::npos) << log;
  EXPECT_NE(log.find(" connects: 2; requests: 0; errors: 0; attempts to connect from banned IP: 0.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(testsupport::OpenDescriptorCount(), baseline);
}

// A request that closes its connection: with nothing after it the server closes
// once the answer is out; with bytes after it, or a body it did not take, it waits
// for the client's FIN, and the client talking on meanwhile never gets a reset.
TEST(SocketEvents, ClosingAnswerLingersOnlyWhileTheClientMayStillSend) {
  testsupport::TempDir root;
  root.write("f.txt", std::string(100000, 'f'));
  TestServer<> server([&](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
  });
  struct Case {
    const char* name;
    std::string request;
    bool lingers;
  } cases[] = {
      {"connection: close", "GET /f.txt HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"HTTP/1.0", "GET /f.txt HTTP/1.0\r\n\r\n", false},
      {"a body taken", "GET /f.txt HTTP/1.1\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello", false},
      {"a request after it", "GET /f.txt HTTP/1.1\r\nConnection: close\r\n\r\nGET /f.txt HTTP/1.1\r\n\r\n", true},
      {"a body too large to take", "POST /f.txt HTTP/1.1\r\nContent-Length: 900000000\r\n\r\nxyz", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send(k.request));
    ASSERT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 0; }));
    if (k.lingers) c.Send(std::string(50000, 'k'), 1s);
    const std::string got = c.ReadUntilClose(10s);
    EXPECT_FALSE(c.sawReset());
    EXPECT_TRUE(c.sawEof());
    EXPECT_EQ(got.substr(0, 5), "HTTP/");
    if (!k.lingers) {
      EXPECT_EQ(got.size() - got.find("\r\n\r\n") - 4, 100000u);
    }
    testsupport::PumpFor(100ms);
    EXPECT_EQ(server.host().ServerSocket1.ConnectionCount(), k.lingers ? 1 : 0);
    c.Close();
    EXPECT_TRUE(PumpUntil([&] { return server.host().ServerSocket1.ConnectionCount() == 0; }, 2s));
  }
}
