// Slow clients against the real program under a small descriptor limit.
// Under 100, 90 clients send a head and then a body byte a second beside 30
// that read a large file slowly: a fresh client is answered at once (trickling
// bodies are closed to make room for it, the readers are kept), and every
// trickling body is closed by 36 s, for room or at its time limit. Under 64,
// clients that all take their answers keep their descriptors: a newcomer that
// finds no room is let go, and waiting for room costs no CPU.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <thread>
#include <vector>

#include "reliability/reliabilitytools.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {


std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: box\r\n\r\n"; }

// A client of port 80 with a small receive window, so that most of its answer
// waits in the server while it reads.
platform::UniqueFd ConnectSmallWindow() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int size = 16 * 1024;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(80);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return platform::UniqueFd();
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The server has closed or reset the connection; what waits unread stays.
bool ClosedByServer(int fd) {
  char c;
  const ssize_t r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

double ProgramCpuSeconds(const testsupport::ProgramProcess& program) {
  std::ifstream in("/proc/" + std::to_string(program.pid()) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Trickler {
  platform::UniqueFd fd;
  Clock::time_point start;
  std::optional<Clock::duration> closedAfter;
};

}  // namespace

TEST(SlowClients, TricklingBodiesMakeRoomAndEndInTime) {
  REQUIRE_PRIVATE_NETWORK();
  constexpr long kLimit = 100;
  constexpr int kTricklers = 90;
  constexpr int kReaders = 30;
  testsupport::RaiseDescriptorLimit();
  reliability::Server server;
  server.Put("small.txt", "small file contents\n");
  server.Put("big.bin", std::string(16 << 20, 'b'));
  ASSERT_TRUE(server.Start("", kLimit)) << server.program().Stderr();
  // The status and the body: the validators may change as the file settles.
  auto served = [](const std::string& answer) {
    return answer.starts_with("HTTP/1.1 200 OK\r\n") && answer.ends_with("\r\n\r\nsmall file contents\n");
  };
  ASSERT_TRUE(served(reliability::Fetch(Get("/small.txt"))));
  ++server.connectionsMade, ++server.requestsMade;

  // The readers take 16 KiB each every quarter of a second.
  std::vector<platform::UniqueFd> readers;
  std::vector<long> taken(kReaders, 0);
  int readersClosed = 0;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(ConnectSmallWindow());
    ASSERT_TRUE(readers.back()) << "reader " << i;
    ASSERT_TRUE(SendAll(readers.back().get(), Get("/big.bin")));
  }
  server.connectionsMade += kReaders, server.requestsMade += kReaders;
  auto read = [&] {
    char buf[16 * 1024];
    for (int i = 0; i < kReaders; ++i) {
      const ssize_t r = ::recv(readers[i].get(), buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) taken[i] += r;
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++readersClosed;
    }
  };
  ASSERT_TRUE(reliability::WaitFor([&] {
    read();
    return std::all_of(taken.begin(), taken.end(), [](long n) { return n > 0; });
  }, 10s, 250ms)) << "not every reader is served";
  const std::vector<long> takenBefore = taken;

  std::vector<Trickler> tricklers(kTricklers);
  const std::string head = "POST /small.txt HTTP/1.1\r\nHost: box\r\nContent-Length: 1000\r\n\r\n";
  for (Trickler& t : tricklers) {
    t.fd = testsupport::ConnectLoopback(80);
    ASSERT_TRUE(t.fd);
    ASSERT_TRUE(SendAll(t.fd.get(), head));
    reliability::SetNonBlocking(t.fd.get());
    t.start = Clock::now();
  }
  server.connectionsMade += kTricklers;
  auto trickle = [&](bool sendByte) {
    for (Trickler& t : tricklers) {
      if (t.closedAfter) continue;
      if (ClosedByServer(t.fd.get()) || (sendByte && ::send(t.fd.get(), "b", 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN))
        t.closedAfter = Clock::now() - t.start;
    }
  };
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(250ms);
    read();
    trickle(i == 3);
  }

  const auto asked = Clock::now();
  const std::string fresh = reliability::Fetch(Get("/small.txt"), false, 5s);
  const double freshMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  ++server.connectionsMade, ++server.requestsMade;
  EXPECT_TRUE(served(fresh)) << fresh;
  EXPECT_LT(freshMs, 3000.0);

  // A body byte a second from each until all are closed, or 40 s.
  const Clock::time_point first = tricklers.front().start;
  for (int tick = 0; Clock::now() - first < 40s; ++tick) {
    std::this_thread::sleep_for(250ms);
    read();
    trickle(tick % 4 == 3);
    if (std::all_of(tricklers.begin(), tricklers.end(), [](const Trickler& t) { return t.closedAfter.has_value(); }))
      break;
  }
  Clock::duration longest{};
  int forRoom = 0;
  for (size_t i = 0; i < tricklers.size(); ++i) {
    ASSERT_TRUE(tricklers[i].closedAfter) << "trickler " << i << " still open after 40 s";
    longest = std::max(longest, *tricklers[i].closedAfter);
    forRoom += *tricklers[i].closedAfter < 25s;
    EXPECT_LE(*tricklers[i].closedAfter, 36s) << "trickler " << i;
  }
  EXPECT_EQ(readersClosed, 0) << "a reader taking its answer was closed";
  for (int i = 0; i < kReaders; ++i) EXPECT_GT(taken[i], takenBefore[i]) << "reader " << i << " got nothing more";
  reliability::Figure("slow_bodies",
                      std::to_string(kTricklers) + " trickling bodies and " + std::to_string(kReaders) +
                          " slow readers under a limit of " + std::to_string(kLimit) + ": a fresh client answered in " +
                          std::to_string(freshMs) + " ms; " + std::to_string(forRoom) +
                          " bodies closed for room, the last closed after " +
                          std::to_string(std::chrono::duration<double>(longest).count()) + " s");
  readers.clear();
  tricklers.clear();
  reliability::ExpectSettled(server, "slow_bodies");
}

TEST(SlowClients, ReadersTakingTheirAnswersKeepTheirDescriptors) {
  REQUIRE_PRIVATE_NETWORK();
  constexpr long kLimit = 64;
  constexpr int kReaders = 40;  // more than the limit leaves room for
  testsupport::RaiseDescriptorLimit();
  reliability::Server server;
  server.Put("big.bin", std::string(16 << 20, 'b'));
  ASSERT_TRUE(server.Start("", kLimit)) << server.program().Stderr();
  std::vector<platform::UniqueFd> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(ConnectSmallWindow());
    ASSERT_TRUE(readers.back()) << "reader " << i;
    ASSERT_TRUE(SendAll(readers.back().get(), Get("/big.bin")));
    reliability::SetNonBlocking(readers.back().get());
  }
  server.connectionsMade += kReaders, server.requestsMaybe += kReaders;
  // A little each, every quarter of a second: none of them stalls.
  auto read = [&] {
    char buf[4096];
    for (platform::UniqueFd& fd : readers) ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT);
  };
  auto readFor = [&](int quarters) {
    for (int i = 0; i < quarters; ++i) {
      std::this_thread::sleep_for(250ms);
      read();
    }
  };
  readFor(4);
  const double cpu0 = ProgramCpuSeconds(server.program());
  readFor(8);
  const double cpu = ProgramCpuSeconds(server.program()) - cpu0;
  const long letGo = std::count_if(readers.begin(), readers.end(),
                                   [](const platform::UniqueFd& fd) { return ClosedByServer(fd.get()); });
  EXPECT_FALSE(ClosedByServer(readers.front().get())) << "a reader taking its answer was closed";
  EXPECT_GT(letGo, 0) << "every newcomer found room";
  EXPECT_LT(cpu, 0.4) << "the server spins while it cannot accept";
  reliability::Figure("readers_keep_descriptors", std::to_string(kReaders) + " readers under a limit of " +
                                                      std::to_string(kLimit) + ": " + std::to_string(letGo) +
                                                      " let go, " + std::to_string(cpu) + " s of CPU in 2 s");
  readers.clear();
  reliability::ExpectSettled(server, "readers_keep_descriptors");
}
