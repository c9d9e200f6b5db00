// The socket component on its own: event order, close, streamed files,
// back-pressure, descriptor exhaustion, socket options.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "net/serversocket.h"
#include "support/rawclient.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using testsupport::PumpUntil;
using testsupport::RawClient;

namespace {

// A listener on a free port recording its events as text.
struct Harness {
  TServerSocket server;
  std::vector<std::string> events;
  std::string received;
  std::function<void(TCustomWinSocket*)> onConnect;
  std::function<void(TCustomWinSocket*)> onRead;  // default: read everything waiting
  std::function<void(TCustomWinSocket*)> onDisconnect;

  Harness() {
    server.Port = 0;
    server.OnClientConnect = [this](TServerSocket*, TCustomWinSocket* s) {
      events.push_back("connect");
      if (onConnect) onConnect(s);
    };
    server.OnClientRead = [this](TServerSocket*, TCustomWinSocket* s) {
      if (onRead) return onRead(s);
      ReadAll(s);
    };
    server.OnClientDisconnect = [this](TServerSocket*, TCustomWinSocket* s) {
      events.push_back("disconnect " + s->RemoteAddress());
      if (onDisconnect) onDisconnect(s);
    };
    server.OnClientError = [this](TServerSocket*, TCustomWinSocket*, TErrorEvent e, int& code) {
      events.push_back("error " + std::to_string(code) + (e == TErrorEvent::eeSend ? " send" : " receive"));
      code = 0;
    };
    server.Open();
  }
  int ReadAll(TCustomWinSocket* s) {
    int total = 0;
    for (int n = s->ReceiveLength(); n > 0; n = s->ReceiveLength()) {
      std::string buf(static_cast<size_t>(n), '\0');
      int got = s->ReceiveBuf(buf.data(), n);
      if (got <= 0) break;
      received.append(buf.data(), static_cast<size_t>(got));
      total += got;
    }
    events.push_back("read " + std::to_string(total));
    return total;
  }
  int port() const { return server.LocalPort(); }
};

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

}  // namespace

TEST(ServerSocket, OpenOnATakenPortThrowsTheSystemError) {
  int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(blocker, 0);
  platform::UniqueFd owned(blocker);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);

  int before = testsupport::OpenDescriptorCount();
  TServerSocket server;
  server.Port = ntohs(addr.sin_port);
  try {
    server.Open();
    FAIL() << "Open succeeded on a taken port";
  } catch (const ESocketError& e) {
    EXPECT_STREQ(e.what(), "Address already in use");
    EXPECT_EQ(e.Code, 10048);
    EXPECT_EQ(e.Call, "bind");
  }
  EXPECT_EQ(testsupport::OpenDescriptorCount(), before);
}

TEST(ServerSocket, LocalPortIsTheBoundPort) {
  Harness h;
  EXPECT_GT(h.port(), 0);
  RawClient c;
  EXPECT_TRUE(c.Connect(h.port()));
}

// Moving to another port: the new one takes connections, the old one refuses
// them, a connection made before the move goes on being answered, and the
// descriptors stay as many. A port that cannot be had leaves the listener where
// it was.
TEST(ServerSocket, ReopenMovesTheListenerAndKeepsTheConnections) {
  Harness h;
  h.onRead = [&](TCustomWinSocket* s) {
    h.ReadAll(s);
    s->SendText("echo");
  };
  const int oldPort = h.port();
  RawClient before;
  ASSERT_TRUE(before.Connect(oldPort));
  ASSERT_TRUE(PumpUntil([&] { return h.server.ConnectionCount() == 1; }));
  const int descriptors = testsupport::OpenDescriptorCount();

  const int newPort = testsupport::FreePort();
  ASSERT_GT(newPort, 0);
  h.server.Reopen(newPort);
  EXPECT_EQ(h.port(), newPort);
  EXPECT_EQ(h.server.Port, newPort);
  EXPECT_EQ(testsupport::OpenDescriptorCount(), descriptors);
  RawClient refused;
  EXPECT_FALSE(refused.Connect(oldPort)) << "the old port still takes connections";
  RawClient after;
  ASSERT_TRUE(after.Connect(newPort));
  ASSERT_TRUE(after.Send("x"));
  EXPECT_EQ(after.ReadN(4), "echo");
  ASSERT_TRUE(before.Send("y"));
  EXPECT_EQ(before.ReadN(4), "echo") << "the connection made before the move";

  testsupport::TakenPort taken;
  ASSERT_GT(taken.port(), 0);
  try {
    h.server.Reopen(taken.port());
    FAIL() << "Reopen succeeded on a taken port";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Code, 10048);
    EXPECT_EQ(e.Call, "bind");
    EXPECT_EQ(e.Describe(), "Address already in use (10048), on API 'bind'");
  }
  EXPECT_EQ(h.port(), newPort);
  EXPECT_EQ(h.server.Port, newPort);
  RawClient still;
  ASSERT_TRUE(still.Connect(newPort));
  ASSERT_TRUE(still.Send("z"));
  EXPECT_EQ(still.ReadN(4), "echo");
  EXPECT_EQ(h.events.front(), "connect");
  EXPECT_EQ(std::count(h.events.begin(), h.events.end(), "connect"), 3);
}

// Orderly close by the peer: its last bytes first, then the disconnect, and an
// answer queued meanwhile still reaches it.
TEST(ServerSocket, PeerCloseComesAfterItsBytesAndQueuedOutputStillGoesOut) {
  Harness h;
  std::string addressInDisconnect;
  int portInDisconnect = -1;
  h.onRead = [&](TCustomWinSocket* s) {
    h.ReadAll(s);
    s->SendText("answer");
  };
  h.onDisconnect = [&](TCustomWinSocket* s) {
    addressInDisconnect = s->RemoteAddress();
    portInDisconnect = s->RemotePort();
  };
  RawClient c;
  ASSERT_TRUE(c.Connect(h.port()));
  ASSERT_TRUE(c.Send("hello"));
  c.ShutdownWrite();
  EXPECT_EQ(c.ReadUntilClose(), "answer");
  EXPECT_TRUE(c.sawEof());
  EXPECT_EQ(h.events, (std::vector<std::string>{"connect", "read 5", "disconnect 127.0.0.1"}));
  EXPECT_EQ(addressInDisconnect, "127.0.0.1");
  EXPECT_EQ(portInDisconnect, c.LocalPort());
  EXPECT_TRUE(PumpUntil([&] { return h.server.ConnectionCount() == 0; }));
}

// A connection closed after its input was read whole ends as soon as the peer's
// FIN is in, whether it came before the close or after: never by the timeout.
TEST(ServerSocket, ClosedConnectionEndsWithThePeersFinNotTheTimeout) {
  for (bool finFirst : {true, false}) {
    SCOPED_TRACE(finFirst ? "peer half-closed before the answer" : "peer closes after the answer");
    Harness h;
    h.onRead = [&](TCustomWinSocket* s) {
      h.ReadAll(s);
      if (h.received.find('\n') == std::string::npos) return;
      s->SendText("bye\n");
      s->Close();
    };
    RawClient c;
    ASSERT_TRUE(c.Connect(h.port()));
    ASSERT_TRUE(c.Send("quit\n"));
    if (finFirst) c.ShutdownWrite();
    EXPECT_EQ(c.ReadUntilClose(), "bye\n");
    EXPECT_TRUE(c.sawEof());
    c.Close();
    // The server keeps a closed connection for five seconds at most.
    EXPECT_TRUE(PumpUntil([&] { return h.server.ConnectionCount() == 0; }, 1s));
  }
}

// A reset is a failed receive: the error event (10054), then the disconnect, then nothing.
TEST(ServerSocket, ResetRaisesErrorThenDisconnect) {
  for (bool readFirst : {true, false}) {
    SCOPED_TRACE(readFirst ? "bytes read before the reset" : "bytes still waiting at the reset");
    Harness h;
    RawClient c;
    ASSERT_TRUE(c.Connect(h.port()));
    ASSERT_TRUE(c.Send("abc"));
    if (readFirst) {
      ASSERT_TRUE(PumpUntil([&] { return h.received == "abc"; }));
    }
    c.Reset();
    ASSERT_TRUE(PumpUntil([&] { return h.server.ConnectionCount() == 0; }));
    testsupport::PumpFor(50ms);
    EXPECT_EQ(h.received, "abc");
    EXPECT_EQ(h.events, (std::vector<std::string>{"connect", "read 3", "error 10054 receive", "disconnect 127.0.0.1"}));
  }
}

// Close: the disconnect event runs inside it with the peer's address, the queued
// answer (a multi-megabyte file included) is delivered in full, then the socket closes.
TEST(ServerSocket, CloseDeliversTheQueuedFileAfterTheDisconnectEvent) {
  testsupport::TempDir dir;
  const std::string body = Pattern(5 * 1024 * 1024 + 7);
  dir.write("big.bin", body);
  Harness h;
  bool closeReturned = false;
  std::string addressAfterClose = "unset";
  int portAfterClose = -1;
  std::string addressInDisconnect;
  h.onDisconnect = [&](TCustomWinSocket* s) {
    EXPECT_FALSE(closeReturned);
    addressInDisconnect = s->RemoteAddress();
  };
  h.onConnect = [&](TCustomWinSocket* s) {
    auto file = platform::TFileStream::OpenRead(dir.file("big.bin"));
    ASSERT_TRUE(file);
    EXPECT_EQ(s->SendText("HEAD\n"), 5);
    EXPECT_TRUE(s->SendStream(std::move(*file)));
    EXPECT_EQ(s->SendText("TAIL\n"), 5);
    s->Close();
    closeReturned = true;
    addressAfterClose = s->RemoteAddress();
    portAfterClose = s->RemotePort();
    // Nothing may be queued or raised after the disconnect.
    EXPECT_LT(s->SendText("late"), 0);
    s->Close();
  };
  RawClient c;
  ASSERT_TRUE(c.Connect(h.port()));
  std::string got = c.ReadUntilClose(20s);
  EXPECT_TRUE(c.sawEof());
  ASSERT_EQ(got.size(), body.size() + 10);
  EXPECT_TRUE(got == "HEAD\n" + body + "TAIL\n");
  EXPECT_EQ(addressInDisconnect, "127.0.0.1");
  EXPECT_EQ(addressAfterClose, "");
  EXPECT_EQ(portAfterClose, 0);
  EXPECT_EQ(h.events, (std::vector<std::string>{"connect", "disconnect 127.0.0.1"}));
  c.Close();
  EXPECT_TRUE(PumpUntil([&] { return h.server.ConnectionCount() == 0; }));
}

// Input the server never read must not turn its close into a reset that costs
// the client the end of the answer.
TEST(ServerSocket, CloseWithUnreadInputDoesNotResetTheAnswer) {
  Harness h;
  const std::string answer = Pattern(3 * 1024 * 1024);
  h.onRead = [&](TCustomWinSocket* s) {
    char first[3];
    s->ReceiveBuf(first, 3);  // the rest stays unread
    s->SendText(answer);
    s->Close();
  };
  RawClient c;
  ASSERT_TRUE(c.Connect(h.port()));
  ASSERT_TRUE(c.Send("req" + std::string(200000, 'j')));
  ASSERT_TRUE(PumpUntil([&] { return h.events.size() >= 2; }));
  // The client keeps talking after the close, and only then reads.
  c.Send(std::string(50000, 'k'), 1s);
  std::string got = c.ReadUntilClose(20s);
  EXPECT_FALSE(c.sawReset());
  EXPECT_TRUE(c.sawEof());
  EXPECT_EQ(got.size(), answer.size());
  EXPECT_TRUE(got == answer);
}

// A peer that has sent all it means to: the socket goes as soon as its answer is
// out, the FIN behind the answer, without waiting for the peer's FIN; input found
// unread still makes it wait, so that no reset costs the peer the answer.
TEST(ServerSocket, CloseAnsweredEndsAtOnceUnlessInputWaits) {
  for (bool unread : {false, true}) {
    SCOPED_TRACE(unread ? "input left unread" : "everything read");
    Harness h;
    const std::string answer = Pattern(3 * 1024 * 1024);
    h.onRead = [&](TCustomWinSocket* s) {
      char first[3];
      if (unread)
        s->ReceiveBuf(first, 3);
      else
        h.ReadAll(s);
      s->SendText(answer);
      s->CloseAnswered();
    };
    RawClient c;
    ASSERT_TRUE(c.Connect(h.port()));
    ASSERT_TRUE(c.Send("req" + std::string(unread ? 200000 : 0, 'j')));
    ASSERT_TRUE(PumpUntil([&] { return h.events.size() >= 2; }));
    if (unread) c.Send(std::string(50000, 'k'), 1s);
    std::string got = c.ReadUntilClose(20s);
    EXPECT_FALSE(c.sawReset());
    EXPECT_TRUE(c.sawEof());
    EXPECT_TRUE(got == answer);
    // The client has not closed its side: only a lingering socket is still there.
    testsupport::PumpFor(100ms);
    EXPECT_EQ(h.server.ConnectionCount(), unread ? 1 : 0);
  }
}

// After the close the server waits a few seconds for the peer's FIN, no longer.
TEST(ServerSocket, ClosedConnectionGoesAfterAFewSecondsWithoutThePeersFin) {
  Harness h;
  h.onConnect = [](TCustomWinSocket* s) { s->Close(); };
  RawClient c;
  ASSERT_TRUE(c.Connect(h.port()));
  ASSERT_TRUE(PumpUntil([&] { return !h.events.empty(); }));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return h.server.ConnectionCount() == 0; }, 20s));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 4s);
  EXPECT_LE(waited, 10s);
}

// The file is sent exactly as long as it was at open: a grown file is cut.
TEST(ServerSocket, SendStreamCutsAFileThatGrew) {
  testsupport::TempDir dir;
  dir.write("f", std::string(1000, 'a'));
  Harness h;
  h.onConnect = [&](TCustomWinSocket* s) {
    auto file = platform::TFileStream::OpenRead(dir.file("f"));
    ASSERT_TRUE(file);
    dir.write("f", std::string(1500, 'b'));  // same inode, now longer
    s->SendStream(std::move(*file));
    s->SendText("END");
  };
  RawClient c;
  ASSERT_TRUE(c.Connect(h.port()));
  std::string got = c.ReadN(1003);
  EXPECT_EQ(got, std::string(1000, 'b') + "END");
  EXPECT_EQ(c.ReadFor(100ms), "");
  EXPECT_FALSE(c.sawEof());
  EXPECT_EQ(h.events, std::vector<std::string>{"connect"});
}

// A file that shrank ends the connection with error 10053 after what it had.
TEST(ServerSocket, SendStreamOfAShrunkFileEndsWithError10053) {
  testsupport::TempDir dir;
  dir.write("f", Pattern(1024 * 1024));
  Harness h;
  h.onConnect = [&](TCustomWinSocket* s) {
    auto file = platform::TFileStream::OpenRead(dir.file("f"));
    ASSERT_TRUE(file);
    std::filesystem::resize_file(dir.file("f"), 100000);
    s->SendStream(std::move(*file));
  };
  RawClient c;
  ASSERT_TRUE(c.Connect(h.port()));
  std::string got = c.ReadUntilClose();
  EXPECT_TRUE(c.sawEof() || c.sawReset());
  EXPECT_LE(got.size(), 100000u);
  EXPECT_TRUE(got == Pattern(1024 * 1024).substr(0, got.size()));
  EXPECT_EQ(h.events, (std::vector<std::string>{"connect", "error 10053 send", "disconnect 127.0.0.1"}));
  EXPECT_TRUE(PumpUntil([&] { return h.server.ConnectionCount() == 0; }));
}

// An echo server and a client that sends without reading: the server stops
// reading once its output queue is long, and goes on when the client reads.
TEST(ServerSocket, ALongOutputQueueStopsReading) {
  Harness h;
  size_t readTotal = 0;
  h.onRead = [&](TCustomWinSocket* s) {
    for (int n = s->ReceiveLength(); n > 0; n = s->ReceiveLength()) {
      std::string buf(static_cast<size_t>(n), '\0');
      int got = s->ReceiveBuf(buf.data(), n);
      if (got <= 0) return;
      buf.resize(static_cast<size_t>(got));
      readTotal += buf.size();
      s->SendText(std::move(buf));
    }
  };
  RawClient c;
  ASSERT_TRUE(c.Connect(h.port()));
  const std::string data = Pattern(48 * 1024 * 1024);
  size_t sent = 0;
  auto sendSome = [&] {
    ssize_t n = ::send(c.fd(), data.data() + sent, std::min<size_t>(256 * 1024, data.size() - sent),
                       MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<size_t>(n);
    return n > 0;
  };
  // Send without reading until nothing moves for a while.
  auto lastProgress = std::chrono::steady_clock::now();
  while (sent < data.size() && std::chrono::steady_clock::now() - lastProgress < 300ms) {
    if (sendSome())
      lastProgress = std::chrono::steady_clock::now();
    else
      testsupport::PumpFor(2ms);
  }
  ASSERT_LT(sent, data.size()) << "the server read everything though nobody read its answers";
  size_t stalledAt = readTotal;
  testsupport::PumpFor(200ms);
  EXPECT_EQ(readTotal, stalledAt);
  EXPECT_LT(readTotal, 24u * 1024 * 1024);

  // Reading the echo lets the server go on; everything comes back in order.
  std::string echo;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (echo.size() < data.size() && std::chrono::steady_clock::now() < deadline) {
    echo += c.ReadFor(1ms);
    if (sent < data.size()) sendSome();
  }
  EXPECT_EQ(readTotal, data.size());
  EXPECT_TRUE(echo == data) << echo.size() << " of " << data.size() << " bytes came back";
}

// Out of descriptors: accepting pauses instead of spinning, and resumes.
TEST(ServerSocket, DescriptorExhaustionOnAcceptDoesNotSpin) {
  Harness h;
  std::vector<RawClient> clients(5);
  for (RawClient& c : clients) ASSERT_TRUE(c.Connect(h.port()));
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  // New descriptors take the lowest free number, which the limit bounds.
  int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  low.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  {
    // Waits for events like the real loop does, so a spinning notifier would show as CPU time.
    QTimer tick;
    tick.start(50);
    auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  getrusage(RUSAGE_SELF, &after);
  setrlimit(RLIMIT_NOFILE, &old);
  auto cpu = [](const rusage& r) {
    return r.ru_utime.tv_sec * 1e6 + r.ru_utime.tv_usec + r.ru_stime.tv_sec * 1e6 + r.ru_stime.tv_usec;
  };
  EXPECT_LT(cpu(after) - cpu(before), 300000.0) << "microseconds of CPU in one second of waiting";
  EXPECT_TRUE(h.events.empty()) << h.events.size() << " accepted";
  EXPECT_TRUE(PumpUntil([&] { return h.events.size() == clients.size(); }, 3s));
}

// Accepted sockets: no Nagle delay, keep-alive after about a minute with a few probes.
TEST(ServerSocket, AcceptedSocketOptions) {
  Harness h;
  RawClient c;
  ASSERT_TRUE(c.Connect(h.port()));
  ASSERT_TRUE(PumpUntil([&] { return !h.events.empty(); }));
  int serverSide = testsupport::FindAcceptedSocket(h.port(), c.LocalPort());
  ASSERT_GE(serverSide, 0);
  auto opt = [&](int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    ::getsockopt(serverSide, level, name, &v, &len);
    return v;
  };
  EXPECT_EQ(opt(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(opt(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPCNT), 3);
}

// Destroying the component closes everything and raises no event.
TEST(ServerSocket, DestructorClosesEverythingSilently) {
  int baseline = testsupport::OpenDescriptorCount();
  testsupport::TempDir dir;
  dir.write("f", Pattern(8 * 1024 * 1024));
  RawClient a, b;
  std::vector<std::string> events;
  {
    Harness h;
    h.onConnect = [&](TCustomWinSocket* s) {
      auto file = platform::TFileStream::OpenRead(dir.file("f"));
      s->SendStream(std::move(*file));  // stays queued: nobody reads
    };
    ASSERT_TRUE(a.Connect(h.port()));
    ASSERT_TRUE(b.Connect(h.port()));
    ASSERT_TRUE(b.Send("pending"));
    ASSERT_TRUE(PumpUntil([&] { return h.events.size() >= 3; }));
    events = h.events;
    h.events.clear();
    h.server.OnClientDisconnect = [&](TServerSocket*, TCustomWinSocket*) { events.push_back("disconnect"); };
    h.server.OnClientError = [&](TServerSocket*, TCustomWinSocket*, TErrorEvent, int&) { events.push_back("error"); };
  }
  EXPECT_EQ(events.size(), 3u);
  EXPECT_TRUE(a.WaitClosed(10s));
  EXPECT_TRUE(b.WaitClosed(10s));
  a.Close();
  b.Close();
  EXPECT_EQ(testsupport::OpenDescriptorCount(), baseline);
}

// A modal dialog opened from a window event runs a nested loop: the server goes
// on serving inside it, and what happened there is settled when it returns.
TEST(ServerSocket, ConnectionsAreServedInsideANestedLoop) {
  Harness h;
  h.onRead = [&](TCustomWinSocket* s) {
    h.ReadAll(s);
    s->SendText("ok");
    s->Close();
  };
  RawClient a;
  bool servedInside = false;
  QTimer::singleShot(0, [&] {
    // Stands in for a dialog's exec(): the client is accepted, read, answered and closed in here.
    ASSERT_TRUE(a.Connect(h.port()));
    ASSERT_TRUE(a.Send("x"));
    servedInside = PumpUntil([&] { return h.events.size() == 3; });
  });
  ASSERT_TRUE(PumpUntil([&] { return servedInside; }));
  EXPECT_EQ(h.events, (std::vector<std::string>{"connect", "read 1", "disconnect 127.0.0.1"}));
  EXPECT_EQ(a.ReadUntilClose(), "ok");
  a.Close();
  // The connection closed inside the nested loop is freed once it has returned.
  EXPECT_TRUE(PumpUntil([&] { return h.server.ConnectionCount() == 0; }));
}

// Many answers queued at once (a client pipelining requests without reading):
// only the first few files hold a descriptor; the rest are opened at the head
// of the queue, and every answer arrives whole and in order.
TEST(ServerSocket, QueuedFilesBeyondTheFirstFewHoldNoDescriptor) {
  testsupport::TempDir dir;
  const std::string bodies[3] = {Pattern(3000), std::string(5000, 'b'), std::string(700, 'c')};
  for (int i = 0; i < 3; ++i) dir.write("f" + std::to_string(i), bodies[i]);
  constexpr int kAnswers = 300;
  Harness h;
  int baseline = 0, peak = 0;
  h.onRead = [&](TCustomWinSocket* s) {
    h.ReadAll(s);
    baseline = testsupport::OpenDescriptorCount();
    for (int i = 0; i < kAnswers; ++i) {
      auto file = platform::TFileStream::OpenRead(dir.file("f" + std::to_string(i % 3)));
      ASSERT_TRUE(file);
      s->SendText("#" + std::to_string(i) + "\n");
      s->SendStream(std::move(*file));
      peak = std::max(peak, testsupport::OpenDescriptorCount() - baseline);
    }
  };
  RawClient c;
  ASSERT_TRUE(c.Connect(h.port()));
  ASSERT_TRUE(c.Send("many requests"));
  std::string expected;
  for (int i = 0; i < kAnswers; ++i) expected += "#" + std::to_string(i) + "\n" + bodies[i % 3];
  std::string got = c.ReadN(expected.size(), 20s);
  EXPECT_LE(peak, 4);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(h.events, (std::vector<std::string>{"connect", "read 13"}));
}

// A peer that stops reading holds one descriptor, for the file it is being sent,
// not one for each of the answers queued behind it.
TEST(ServerSocket, AReaderThatStopsHoldsOneFileDescriptor) {
  testsupport::TempDir dir;
  const std::string body = Pattern(2 << 20);
  dir.write("big", body);
  constexpr int kAnswers = 5;
  Harness h;
  int baseline = 0;
  h.onRead = [&](TCustomWinSocket* s) {
    h.ReadAll(s);
    baseline = testsupport::OpenDescriptorCount();
    for (int i = 0; i < kAnswers; ++i) {
      auto file = platform::TFileStream::OpenRead(dir.file("big"));
      ASSERT_TRUE(file);
      s->SendStream(std::move(*file));
    }
  };
  RawClient c;
  ASSERT_TRUE(c.Connect(h.port()));
  ASSERT_TRUE(c.Send("five downloads"));
  // The socket fills at once: the queue waits on the peer.
  ASSERT_TRUE(PumpUntil([&] { return baseline != 0; }));
  testsupport::PumpFor(200ms);
  EXPECT_EQ(testsupport::OpenDescriptorCount() - baseline, 1);
  std::string expected;
  for (int i = 0; i < kAnswers; ++i) expected += body;
  const std::string got = c.ReadN(expected.size(), 20s);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_TRUE(PumpUntil([&] { return testsupport::OpenDescriptorCount() == baseline; }));
}

// A waiting file replaced under its name before its turn: its answer cannot be
// kept, so the connection ends with error 10053 after the answers before it.
TEST(ServerSocket, AQueuedFileReplacedBeforeItsTurnEndsTheConnection) {
  testsupport::TempDir dir;
  dir.write("f", std::string(100, 'o'));
  Harness h;
  h.onRead = [&](TCustomWinSocket* s) {
    h.ReadAll(s);
    for (int i = 0; i < 8; ++i) {
      auto file = platform::TFileStream::OpenRead(dir.file("f"));
      ASSERT_TRUE(file);
      s->SendStream(std::move(*file));
    }
    // Same name, another file: the streams still open keep the old one.
    dir.write("new", std::string(100, 'n'));
    std::filesystem::rename(dir.file("new"), dir.file("f"));
  };
  RawClient c;
  ASSERT_TRUE(c.Connect(h.port()));
  ASSERT_TRUE(c.Send("x"));
  std::string got = c.ReadUntilClose();
  EXPECT_EQ(got, std::string(400, 'o'));
  EXPECT_EQ(h.events, (std::vector<std::string>{"connect", "read 1", "error 10053 send", "disconnect 127.0.0.1"}));
}

// A file of many slices on a keep-alive connection, then a text: the bytes are
// exact and, once the file is out, the socket sends small segments at once again.
TEST(ServerSocket, AFileOfManySlicesLeavesTheSocketAsItFoundIt) {
  testsupport::TempDir dir;
  const std::string body = Pattern(3 * 1024 * 1024 + 123);
  dir.write("big.bin", body);
  Harness h;
  h.onRead = [&](TCustomWinSocket* s) {
    h.ReadAll(s);
    auto file = platform::TFileStream::OpenRead(dir.file("big.bin"));
    ASSERT_TRUE(file);
    s->SendText("HEAD\n");
    s->SendStream(std::move(*file));
    s->SendText("TAIL\n");
  };
  RawClient c;
  ASSERT_TRUE(c.Connect(h.port()));
  int serverSide = -1;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(c.Send("x"));
    std::string got = c.ReadN(body.size() + 10, 20s);
    ASSERT_EQ(got.size(), body.size() + 10);
    EXPECT_TRUE(got == "HEAD\n" + body + "TAIL\n");
    if (serverSide < 0) serverSide = testsupport::FindAcceptedSocket(h.port(), c.LocalPort());
    ASSERT_GE(serverSide, 0);
    int noDelay = -1;
    socklen_t len = sizeof noDelay;
    ASSERT_EQ(::getsockopt(serverSide, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
    EXPECT_EQ(noDelay, 1) << "round " << round;
  }
}

// A client downloading a large file as fast as the socket takes it must not
// hold up another connection: that one is answered while the file still flows.
TEST(ServerSocket, AFastDownloadDoesNotHoldUpAnotherAnswer) {
  testsupport::TempDir dir;
  // Sparse: half a gigabyte the kernel sends from zero pages.
  const int64_t kSize = 512LL * 1024 * 1024;
  {
    platform::UniqueFd f(::open(dir.file("huge.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ASSERT_TRUE(f);
    ASSERT_EQ(::ftruncate(f.get(), kSize), 0);
  }
  Harness h;
  h.onRead = [&](TCustomWinSocket* s) {
    std::string in(static_cast<size_t>(s->ReceiveLength()), '\0');
    in.resize(static_cast<size_t>(std::max(s->ReceiveBuf(in.data(), static_cast<int>(in.size())), 0)));
    if (in == "file") {
      auto file = platform::TFileStream::OpenRead(dir.file("huge.bin"));
      ASSERT_TRUE(file);
      s->SendStream(std::move(*file));
    } else if (!in.empty()) {
      s->SendText("answer to " + in);
    }
  };
  // The downloader: a receive window as large as the system allows, read on a
  // thread of its own as fast as it can, so the server's socket seldom fills.
  platform::UniqueFd big(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(big);
  int window = 64 << 20;
  ::setsockopt(big.get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(h.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(big.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(big.get(), "file", 4, MSG_NOSIGNAL), 4);
  RawClient other;
  ASSERT_TRUE(other.Connect(h.port()));
  std::atomic<int64_t> downloaded{0};
  std::atomic<bool> started{false};
  std::thread reader([&] {
    std::vector<char> buf(8 << 20);
    while (downloaded < kSize) {
      ssize_t r = ::recv(big.get(), buf.data(), buf.size(), 0);
      if (r > 0) {
        downloaded += r;
        started = true;
      } else if (r == 0 || errno != EINTR) {
        break;
      }
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return started.load(); }));
  ASSERT_TRUE(other.Send("ping"));
  std::string answer = other.ReadN(14, 10s);
  int64_t atAnswer = downloaded;
  ASSERT_TRUE(PumpUntil([&] { return downloaded >= kSize; }, 60s));
  reader.join();
  EXPECT_EQ(answer, "answer to ping");
  EXPECT_LT(atAnswer, kSize / 2) << "the other connection waited for most of the download";
  EXPECT_EQ(downloaded.load(), kSize);
}

// Bytes a read handler gives back while its answers back up are not offered
// while they stay backed up; once they have drained, one read event offers the
// given-back bytes first and on their own, then what it left unread, then what
// arrived since, each by its own ReceiveBuf however much is asked. The event
// comes even when nothing at all waits.
TEST(ServerSocket, GivenBackInputComesFirstAndOnItsOwnOnceTheAnswersDrain) {
  struct Case {
    const char* name;
    int take;          // of "AAAABBBB", by the first read event
    size_t giveBack;   // the last bytes of what it took
    std::string later;  // sent while the answer is backed up
    std::vector<std::string> then;
  };
  const Case cases[] = {
      {"all taken, part given back", 8, 6, "", {"AABBBB"}},
      {"all taken, part given back, more came", 8, 6, "CC", {"AABBBB", "CC"}},
      {"half taken, part given back, the rest unread", 4, 2, "CC", {"AA", "BBBB", "CC"}},
      {"all taken, nothing given back", 8, 0, "", {}},
  };
  const std::string answer = Pattern(16 * 1024 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    int readEvents = 0;
    std::vector<std::string> then;
    h.onRead = [&](TCustomWinSocket* s) {
      if (++readEvents == 1) {
        char buf[8];
        ASSERT_EQ(s->ReceiveBuf(buf, c.take), c.take);
        s->SendText(answer);
        ASSERT_TRUE(s->OutputBacklogged());
        s->HoldInput(buf + c.take - c.giveBack, c.giveBack);
        EXPECT_EQ(s->ReceiveLength(), 0);
        return;
      }
      for (int n = s->ReceiveLength(); n > 0; n = s->ReceiveLength()) {
        std::string buf(static_cast<size_t>(n) + 100, '\0');
        int got = s->ReceiveBuf(buf.data(), static_cast<int>(buf.size()));
        if (got <= 0) break;
        then.push_back(buf.substr(0, static_cast<size_t>(got)));
      }
    };
    RawClient client;
    ASSERT_TRUE(client.Connect(h.port()));
    ASSERT_TRUE(client.Send("AAAABBBB"));
    ASSERT_TRUE(PumpUntil([&] { return readEvents == 1; }));
    if (!c.later.empty()) {
      ASSERT_TRUE(client.Send(c.later));
    }
    testsupport::PumpFor(100ms);
    EXPECT_EQ(readEvents, 1) << "read while the answer was still backed up";
    ASSERT_TRUE(client.ReadN(answer.size(), 20s) == answer);
    ASSERT_TRUE(PumpUntil([&] { return readEvents == 2; }));
    testsupport::PumpFor(50ms);
    EXPECT_EQ(readEvents, 2);
    EXPECT_EQ(then, c.then);
  }
}

// A connection whose request waits outside the loop (a password checked on a
// worker thread) reads nothing more, not even the peer's close, until its
// wake: then the wake event, and the read event with what came meanwhile, in
// that order and in the connection's own event, so an answer queued at the
// wake leaves before the read.
TEST(ServerSocket, AWaitingConnectionReadsNothingUntilItsWake) {
  for (bool peerCloses : {false, true}) {
    SCOPED_TRACE(peerCloses ? "the peer closes while it waits" : "the peer sends more");
    Harness h;
    TCustomWinSocket* waiting = nullptr;
    h.onRead = [&](TCustomWinSocket* s) {
      const bool first = h.received.empty();
      h.ReadAll(s);
      if (first) {
        waiting = s;
        s->Wait();
      }
    };
    h.server.OnClientWake = [&](TServerSocket*, TCustomWinSocket* s) {
      h.events.push_back("wake");
      s->SendText("answer");
    };
    RawClient client;
    ASSERT_TRUE(client.Connect(h.port()));
    ASSERT_TRUE(client.Send("request"));
    ASSERT_TRUE(PumpUntil([&] { return waiting != nullptr; }));
    if (peerCloses)
      client.ShutdownWrite();
    else
      ASSERT_TRUE(client.Send("more"));
    testsupport::PumpFor(100ms);
    EXPECT_EQ(h.events, (std::vector<std::string>{"connect", "read 7"})) << "nothing read while it waits";
    waiting->Wake();
    waiting->Wake();
    ASSERT_EQ(client.ReadN(6), "answer");
    ASSERT_TRUE(PumpUntil([&] { return h.events.size() >= (peerCloses ? 5u : 4u); }));
    testsupport::PumpFor(50ms);
    if (peerCloses)
      EXPECT_EQ(h.events, (std::vector<std::string>{"connect", "read 7", "wake", "read 0", "disconnect 127.0.0.1"}));
    else
      EXPECT_EQ(h.events, (std::vector<std::string>{"connect", "read 7", "wake", "read 4"}));
    EXPECT_EQ(h.received, peerCloses ? "request" : "requestmore");
  }
}

