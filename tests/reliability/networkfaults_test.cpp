// Downloads over a bad network, all on loopback: a 1 GiB file through a proxy
// that throttles, stalls for seconds or trickles a byte at a time; 50 clients
// at once through the same faults; and, where the kernel has the netem qdisc,
// the loopback of the test's namespace itself delayed, lossy and reordering.
// Every body byte is compared with the file's; afterwards the program holds
// no more descriptors than at rest and its log pairs every connection.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "reliability/faultproxy.h"
#include "reliability/reliabilitytools.h"
#include "support/programprocess.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using reliability::FaultPlan;
using reliability::Figure;

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kGiB = 1024 * kMiB;

// The file's bytes: word k (little-endian) is a mix of k, so a byte that comes
// at the wrong offset shows, however far it strayed.
uint64_t Word(uint64_t k) {
  uint64_t z = k + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

void MakeFile(const std::string& path, int64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(kMiB / 8);
  for (int64_t at = 0; at < size; at += kMiB) {
    for (size_t j = 0; j < block.size(); ++j) block[j] = Word(static_cast<uint64_t>(at / 8) + j);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(std::min(kMiB, size - at)));
  }
}

// True when the n bytes are the file's from offset at.
bool Matches(const char* data, size_t n, int64_t at) {
  while (n > 0) {
    const uint64_t word = Word(static_cast<uint64_t>(at / 8));
    const size_t skip = static_cast<size_t>(at % 8);
    const size_t take = std::min(8 - skip, n);
    if (std::memcmp(data, reinterpret_cast<const char*>(&word) + skip, take) != 0) return false;
    data += take;
    n -= take;
    at += static_cast<int64_t>(take);
  }
  return true;
}

// One download on a connection of its own: the part [from, from + length) of
// the file, as a whole answer (200) or a range (206).
struct Download {
  std::string path{};
  int64_t from = 0;
  int64_t length = 0;
  bool range = false;

  platform::UniqueFd fd{};
  std::string head{};
  bool headDone = false;
  int64_t body = 0;
  bool done = false;
  std::string fault{};
  Clock::duration took{};
};

Download Whole(const std::string& path, int64_t size) { return Download{.path = path, .length = size}; }

// Runs the downloads at once over connections to 127.0.0.1:port and checks
// every byte; the bytes compared.
int64_t RunDownloads(std::vector<Download>& downloads, int port, std::chrono::seconds limit) {
  reliability::Poller poller;
  const Clock::time_point start = Clock::now();
  for (size_t i = 0; i < downloads.size(); ++i) {
    Download& d = downloads[i];
    d.fd = testsupport::ConnectLoopback(port);
    if (!d.fd) {
      d.fault = "no connection";
      continue;
    }
    std::string request = "GET " + d.path + " HTTP/1.1\r\nHost: box\r\n";
    if (d.range)
      request += "Range: bytes=" + std::to_string(d.from) + "-" + std::to_string(d.from + d.length - 1) + "\r\n";
    request += "\r\n";
    if (::send(d.fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      d.fault = "request not sent";
    reliability::SetNonBlocking(d.fd.get());
    poller.Add(d.fd.get(), EPOLLIN, i);
  }
  int64_t compared = 0;
  size_t finished = 0;
  std::vector<char> buf(4 * kMiB);
  auto end = [&](Download& d, std::string fault) {
    d.fault = std::move(fault);
    d.done = d.fault.empty();
    d.took = Clock::now() - start;
    poller.Remove(d.fd.get());
    d.fd.reset();
    ++finished;
  };
  for (const Download& d : downloads)
    if (!d.fd) ++finished;
  while (finished < downloads.size() && Clock::now() - start < limit) {
    for (const epoll_event& ev : poller.Wait(100, 64)) {
      Download& d = downloads[ev.data.u64];
      if (!d.fd) continue;
      ssize_t r = ::recv(d.fd.get(), buf.data(), buf.size(), 0);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (r <= 0) {
        end(d, "connection ended after " + std::to_string(d.body) + " body bytes");
        continue;
      }
      const char* data = buf.data();
      size_t n = static_cast<size_t>(r);
      if (!d.headDone) {
        d.head.append(data, n);
        const size_t headEnd = d.head.find("\r\n\r\n");
        if (headEnd == std::string::npos) continue;
        d.headDone = true;
        const std::string status = d.range ? "HTTP/1.1 206 " : "HTTP/1.1 200 ";
        if (d.head.rfind(status, 0) != 0 ||
            d.head.find("\r\nContent-Length: " + std::to_string(d.length) + "\r\n") == std::string::npos) {
          end(d, "unexpected head: " + d.head.substr(0, headEnd));
          continue;
        }
        // What came after the head is body.
        const size_t bodyStart = headEnd + 4 - (d.head.size() - n);
        data += bodyStart;
        n -= bodyStart;
      }
      if (d.body + static_cast<int64_t>(n) > d.length || !Matches(data, n, d.from + d.body)) {
        end(d, "wrong bytes at body offset " + std::to_string(d.body));
        continue;
      }
      d.body += static_cast<int64_t>(n);
      compared += static_cast<int64_t>(n);
      if (d.body == d.length) end(d, "");
    }
  }
  for (Download& d : downloads)
    if (d.fd) end(d, "unfinished after " + std::to_string(limit.count()) + " s: " + std::to_string(d.body) + " bytes");
  return compared;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Rate(int64_t bytes, Clock::duration d) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f s, %.0f MB/s", Seconds(d), static_cast<double>(bytes) / 1e6 / Seconds(d));
  return text;
}

// Runs tc with these arguments on this namespace's loopback; empty on success, else what it said.
std::string Tc(const std::string& arguments) {
  testsupport::TempDir dir;
  const std::string out = dir.file("tc.out");
  if (std::system(("tc qdisc " + arguments + " >" + out + " 2>&1").c_str()) == 0) return std::string();
  std::string said = dir.read("tc.out");
  return said.empty() ? "tc failed" : said.substr(0, said.find_last_not_of('\n') + 1);
}

constexpr const char* kNetem = "dev lo root netem delay 100ms loss 2% reorder 25% 50%";

}  // namespace

// One 1 GiB download per fault, then 50 clients at once taking the same file
// through the three faults.
TEST(NetworkFaults, DownloadsThroughAFaultyProxyArriveWhole) {
  REQUIRE_PRIVATE_NETWORK();
  reliability::Server server;
  MakeFile(server.root() + "/big.bin", kGiB);
  ASSERT_TRUE(server.Start()) << server.program().Stderr();

  struct Case {
    const char* name;
    FaultPlan plan;
    std::chrono::milliseconds atLeast;  // what the faults alone take: they did hold the stream
  } cases[] = {
      {"throttled", {.bytesPerSecond = 256 * kMiB}, 3900ms},
      {"stalled", {.stallsAt = {256 * kMiB, 768 * kMiB}, .stallFor = 3s}, 6000ms},
      // From the first byte (the request and the head too), and once more mid-file.
      {"trickled", {.tricklesAt = {0, 512 * kMiB}, .trickleBytes = 2000}, 4000ms},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reliability::FaultProxy proxy([&](int) { return k.plan; });
    ASSERT_NE(proxy.port(), 0);
    std::vector<Download> one;
    one.push_back(Whole("/big.bin", kGiB));
    const int64_t compared = RunDownloads(one, proxy.port(), 120s);
    ++server.connectionsMade, ++server.requestsMade;
    EXPECT_TRUE(one[0].done) << one[0].fault;
    EXPECT_EQ(compared, kGiB);
    EXPECT_GE(one[0].took, k.atLeast);
    EXPECT_TRUE(reliability::WaitFor([&] { return proxy.open() == 0; }, 20s)) << "connections left open";
    EXPECT_EQ(server.SettledFds(), server.baselineFds()) << "descriptors not back at the baseline";
    Figure(std::string("fault_") + k.name, "1 GiB in " + Rate(compared, one[0].took) + ", " +
                                               std::to_string(compared) + " bytes compared");
  }

  // Fifty at once, a third of them each way, the faults at offsets of their own.
  const int kClients = 50;
  reliability::FaultProxy proxy([&](int n) {
    const int64_t at = (n * 7919LL * 4099) % kGiB;
    switch (n % 3) {
      case 0:
        return FaultPlan{.bytesPerSecond = 32 * kMiB};
      case 1:
        return FaultPlan{.stallsAt = {at}, .stallFor = 3s};
      default:
        return FaultPlan{.tricklesAt = {at}, .trickleBytes = 1000};
    }
  });
  std::vector<Download> many;
  for (int i = 0; i < kClients; ++i) many.push_back(Whole("/big.bin", kGiB));
  const Clock::time_point start = Clock::now();
  const int64_t compared = RunDownloads(many, proxy.port(), 400s);
  const Clock::duration took = Clock::now() - start;
  server.connectionsMade += kClients, server.requestsMade += kClients;
  int done = 0;
  for (const Download& d : many) {
    EXPECT_TRUE(d.done) << d.fault;
    done += d.done;
  }
  EXPECT_EQ(compared, kClients * kGiB);
  EXPECT_TRUE(reliability::WaitFor([&] { return proxy.open() == 0; }, 20s)) << "connections left open";
  Figure("fault_fifty_clients", std::to_string(done) + " of " + std::to_string(kClients) + " x 1 GiB in " +
                                    Rate(compared, took) + ", " + std::to_string(compared) + " bytes compared");
  reliability::ExpectSettled(server, "fault_proxy");
}

// The namespace's loopback with 100 ms of delay, 2 % loss and reordering:
// fifty clients take the 1 GiB file in fifty ranges at once.
TEST(NetworkFaults, DownloadsOverADelayedLossyLoopbackArriveWhole) {
  REQUIRE_PRIVATE_NETWORK();
  if (std::string why = Tc("add " + std::string(kNetem)); !why.empty())
    GTEST_SKIP() << "this kernel has no netem qdisc (tc qdisc add " << kNetem << ": " << why
                 << "); the proxy's faults still ran in DownloadsThroughAFaultyProxyArriveWhole";
  ASSERT_EQ(Tc("del dev lo root"), "");

  reliability::Server server;
  MakeFile(server.root() + "/big.bin", kGiB);
  ASSERT_TRUE(server.Start()) << server.program().Stderr();
  ASSERT_EQ(Tc("add " + std::string(kNetem)), "");
  struct Cleared {
    ~Cleared() { Tc("del dev lo root"); }
  } cleared;

  const int kClients = 50;
  std::vector<Download> parts;
  for (int i = 0; i < kClients; ++i) {
    const int64_t from = kGiB * i / kClients, to = kGiB * (i + 1) / kClients;
    parts.push_back(Download{.path = "/big.bin", .from = from, .length = to - from, .range = true});
  }
  const Clock::time_point start = Clock::now();
  const int64_t compared = RunDownloads(parts, 80, 400s);
  const Clock::duration took = Clock::now() - start;
  server.connectionsMade += kClients, server.requestsMade += kClients;
  for (const Download& d : parts) EXPECT_TRUE(d.done) << d.fault;
  EXPECT_EQ(compared, kGiB);
  Figure("netem_fifty_ranges", "1 GiB in 50 ranges at once in " + Rate(compared, took) + ", " +
                                   std::to_string(compared) + " bytes compared");
  EXPECT_EQ(Tc("del dev lo root"), "");
  reliability::ExpectSettled(server, "netem");
}
