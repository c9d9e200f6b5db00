// Downloads over a bad network: a 1 GiB file through a proxy on loopback that
// throttles, stalls for seconds or trickles a byte at a time; 50 clients at
// once through the same faults, and 50 taking a folder of 2 GiB as a .zip; and 50 ranges at once over a vde2 link between
// two namespaces of the test's own that delays, drops and reorders frames.
// Every body byte is compared with the file's; afterwards the program holds
// no more descriptors than at rest and its log pairs every connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "core/eventlog.h"
#include "doctree/archivestream.h"
#include "doctree/doctree.h"
#include "reliability/faultproxy.h"
#include "reliability/reliabilitytools.h"
#include "support/programprocess.h"
#include "support/tempdir.h"
#include "support/vdelink.h"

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
  // A made body (a folder's archive): its CRC-32 is taken for comparison instead.
  bool archive = false;
  uint32_t crc = 0;

  platform::UniqueFd fd{};
  bool sent = false;
  std::string head{};
  bool headDone = false;
  int64_t body = 0;
  bool done = false;
  std::string fault{};
  Clock::duration took{};
  // From the client's TCP_INFO at the end: segments that came out of order
  // (after a loss or overtaking), and the round trip.
  uint32_t outOfOrder = 0;
  uint32_t rttUs = 0;
};

Download Whole(const std::string& path, int64_t size) { return Download{.path = path, .length = size}; }

// Makes a non-blocking socket whose connect is under way; empty on failure.
using Connector = std::function<platform::UniqueFd()>;

// Starts the non-blocking fd connecting to address:port; empty on failure.
platform::UniqueFd StartConnect(platform::UniqueFd fd, const char* address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  if (!fd || (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS))
    return platform::UniqueFd();
  return fd;
}

Connector Loopback(int port) {
  return [port] {
    return StartConnect(platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
                        "127.0.0.1", port);
  };
}

// Runs the downloads at once, each on a connection of connect's, and checks
// every byte; the bytes compared. All connects start together: over a slow
// link one after another would spread the starts over seconds.
int64_t RunDownloads(std::vector<Download>& downloads, const Connector& connect, std::chrono::seconds limit) {
  reliability::Poller poller;
  const Clock::time_point start = Clock::now();
  for (size_t i = 0; i < downloads.size(); ++i) {
    Download& d = downloads[i];
    d.fd = connect();
    if (!d.fd) {
      d.fault = "no connection";
      continue;
    }
    poller.Add(d.fd.get(), EPOLLOUT, i);
  }
  int64_t compared = 0;
  size_t finished = 0;
  std::vector<char> buf(4 * kMiB);
  auto end = [&](Download& d, std::string fault) {
    d.fault = std::move(fault);
    d.done = d.fault.empty();
    d.took = Clock::now() - start;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(d.fd.get(), IPPROTO_TCP, TCP_INFO, &info, &len) == 0)
      d.outOfOrder = info.tcpi_rcv_ooopack, d.rttUs = info.tcpi_rtt;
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
      if (!d.sent) {
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(d.fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
          end(d, std::string("no connection: ") + std::strerror(error));
          continue;
        }
        std::string request = "GET " + d.path + " HTTP/1.1\r\nHost: box\r\n";
        if (d.range)
          request += "Range: bytes=" + std::to_string(d.from) + "-" + std::to_string(d.from + d.length - 1) + "\r\n";
        request += "\r\n";
        // A fresh connection's send buffer takes it whole.
        if (::send(d.fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
          end(d, "request not sent");
          continue;
        }
        d.sent = true;
        poller.Modify(d.fd.get(), EPOLLIN, ev.data.u64);
        continue;
      }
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
      if (d.body + static_cast<int64_t>(n) > d.length || (!d.archive && !Matches(data, n, d.from + d.body))) {
        end(d, "wrong bytes at body offset " + std::to_string(d.body));
        continue;
      }
      if (d.archive) d.crc = libdeflate_crc32(d.crc, data, n);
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
    const int64_t compared = RunDownloads(one, Loopback(proxy.port()), 120s);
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
  const int64_t compared = RunDownloads(many, Loopback(proxy.port()), 400s);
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

// Fifty clients take one folder of 2 GiB as a .zip through the proxy, a third
// of them stalling for seconds, a third throttled: every archive is the one the
// stream makes, the program's memory stays within a piece or two per client
// while they read, and its descriptors come back.
TEST(NetworkFaults, FolderArchivesThroughAFaultyProxyArriveWhole) {
  REQUIRE_PRIVATE_NETWORK();
  reliability::Server server;
  server.Put("trip/b-sparse.bin", "");
  MakeFile(server.root() + "/trip/a.bin", kGiB);
  {
    ASSERT_EQ(::truncate((server.root() + "/trip/b-sparse.bin").c_str(), kGiB), 0);
  }
  for (int i = 0; i < 200; ++i) server.Put("trip/small/" + std::to_string(i) + ".txt", std::string(i * 37, 'x'));
  ASSERT_TRUE(server.Start()) << server.program().Stderr();

  // What every client must get, made here by the archive stream itself.
  TServerConfig config;
  config.RootPath = server.root();
  TEventLog log;
  TDocTree tree(config, log);
  auto plan = std::make_shared<const TArchivePlan>(PlanArchive(tree, tree.UrlToPath("/trip/")));
  const auto length = static_cast<int64_t>(plan->TotalLength());
  uint32_t expected = 0;
  TArchiveStream stream(plan);
  ASSERT_EQ(stream.Run([&](std::span<const char> piece) { expected = libdeflate_crc32(expected, piece.data(), piece.size()); }),
            TArchiveStream::TStatus::Done);

  const int kClients = 50;
  reliability::FaultProxy proxy([&](int n) {
    switch (n % 3) {
      case 0:
        return FaultPlan{.stallsAt = {(n * 7919LL * 4099) % length}, .stallFor = 3s};
      case 1:
        return FaultPlan{.bytesPerSecond = 64 * kMiB};
      default:
        return FaultPlan{};
    }
  });
  std::vector<Download> many;
  for (int i = 0; i < kClients; ++i) many.push_back(Download{.path = "/trip/?zip", .length = length, .archive = true});
  std::atomic<bool> running = true;
  long peakKiB = 0;
  std::thread sampler([&] {
    while (running) {
      peakKiB = std::max(peakKiB, server.program().ResidentKiB());
      std::this_thread::sleep_for(100ms);
    }
  });
  const Clock::time_point start = Clock::now();
  const int64_t received = RunDownloads(many, Loopback(proxy.port()), 400s);
  const Clock::duration took = Clock::now() - start;
  running = false;
  sampler.join();
  server.connectionsMade += kClients, server.requestsMade += kClients;
  for (const Download& d : many) {
    EXPECT_TRUE(d.done) << d.fault;
    EXPECT_EQ(d.crc, expected);
  }
  EXPECT_EQ(received, kClients * length);
  // Each client holds at most a piece read (256 KiB) and a batch of records (64 KiB) in the program.
  EXPECT_LT(peakKiB - server.baselineRssKiB(), 64 * 1024) << "peak " << peakKiB << " KiB";
  EXPECT_TRUE(reliability::WaitFor([&] { return proxy.open() == 0; }, 20s)) << "connections left open";
  Figure("archive_fifty_clients", std::to_string(kClients) + " x " + std::to_string(length) + " bytes in " +
                                      Rate(received, took) + ", peak resident " +
                                      std::to_string(peakKiB - server.baselineRssKiB()) + " KiB over the baseline");
  reliability::ExpectSettled(server, "archive_proxy");
}

// The congestion control the server's sockets get: this namespace's default.
std::string CongestionControl() {
  std::string name;
  std::ifstream("/proc/sys/net/ipv4/tcp_congestion_control") >> name;
  return name;
}

// 100 ms each way, 2 % of frames lost each way, the delay spread about 10 ms
// either side with later frames free to overtake: what `tc qdisc add dev lo
// root netem delay 100ms loss 2% reorder 25% 50%` would do, on a kernel without
// netem, over a 1500-byte-MTU vde2 link (the server near, the clients far).
// Fifty clients take the file in fifty ranges at once.
TEST(NetworkFaults, DownloadsOverADelayedLossyLinkArriveWhole) {
  REQUIRE_PRIVATE_NETWORK();
  testsupport::VdeLink link({.delayMs = 100, .jitterMs = 10, .lossPercent = 2, .reorder = true});
  if (!link.error().empty())
    GTEST_SKIP() << link.error() << "; the proxy's faults still ran in DownloadsThroughAFaultyProxyArriveWhole";

  // BBR keeps its pace through random loss (1 GiB in about 30 s here); a
  // loss-based control (Reno, CUBIC) holds about 3 MB/s for all fifty at 200 ms
  // and 2 % (1 GiB took 384 s with Reno), so there the file is a quarter.
  const std::string control = CongestionControl();
  const int64_t size = control == "bbr" ? kGiB : kGiB / 4;
  reliability::Server server;
  MakeFile(server.root() + "/big.bin", size);
  ASSERT_TRUE(server.Start()) << server.program().Stderr();

  const int kClients = 50;
  std::vector<Download> parts;
  for (int i = 0; i < kClients; ++i) {
    const int64_t from = size * i / kClients, to = size * (i + 1) / kClients;
    parts.push_back(Download{.path = "/big.bin", .from = from, .length = to - from, .range = true});
  }
  const Connector far = [&] {
    return StartConnect(link.FarSocket(SOCK_NONBLOCK), testsupport::VdeLink::kNearAddress, 80);
  };
  const Clock::time_point start = Clock::now();
  const int64_t compared = RunDownloads(parts, far, 400s);
  const Clock::duration took = Clock::now() - start;
  server.connectionsMade += kClients, server.requestsMade += kClients;
  uint64_t outOfOrder = 0;
  uint32_t rttMinUs = UINT32_MAX;
  for (const Download& d : parts) {
    EXPECT_TRUE(d.done) << d.fault;
    outOfOrder += d.outOfOrder;
    rttMinUs = std::min(rttMinUs, d.rttUs);
  }
  EXPECT_EQ(compared, size);
  // The link's faults did reach the transfers.
  EXPECT_GE(rttMinUs, 150'000u) << "round trip";
  EXPECT_GT(outOfOrder, 0u) << "no segment came out of order";
  Figure("lossy_link_fifty_ranges", std::to_string(size / kMiB) + " MiB in 50 ranges at once in " +
                                        Rate(compared, took) + ", " + std::to_string(compared) +
                                        " bytes compared; " + std::to_string(outOfOrder) +
                                        " segments out of order, round trip at least " +
                                        std::to_string(rttMinUs / 1000) + " ms; " + control + " (" +
                                        link.filterCommand() + ")");
  reliability::ExpectSettled(server, "lossy_link");
}
