// Heap and resident memory per idle keep-alive connection, in process: the
// server host answers a GET of a 1 KiB file (once with a short request, twice
// with a browser's) on each of many connections, which then stay open and silent. Prints the growth of the bytes allocated (malloc's
// own count, chunk headers included) and of the resident set, per connection.
//   idlememory_bench [--benchmark_filter=...]; connections: IDLE_CONNECTIONS (10000, fewer
// when the descriptor limit does not allow two per connection)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/serverhost.h"
#include "support/browserrequest.h"
#include "sys/uniquefd.h"

namespace {

constexpr std::string_view kShortRequest = "GET /1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr size_t kAnswerBody = 1024;

long ResidentBytes() {
  std::ifstream status("/proc/self/statm");
  long pages = 0, resident = 0;
  status >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

size_t HeapInUse() { return mallinfo2().uordblks; }

struct Client {
  platform::UniqueFd fd;
  size_t got = 0;
  size_t need = 0;  // the whole answer, once its head is in
  int answers = 0;
  // Fixed storage: the clients must allocate nothing while the server is measured.
  char head[256] = {};
  size_t headLen = 0;
};

// Opens n connections, each sending `requests` requests one after another;
// pumps the server until every answer has been read. The clients stay open in `out`.
bool OpenIdle(int port, int n, std::vector<Client>& out, std::string_view request, int requests) {
  out.reserve(out.size() + static_cast<size_t>(n));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr int kBatch = 100;
  for (int start = 0; start < n; start += kBatch) {
    size_t first = out.size();
    for (int i = start; i < std::min(n, start + kBatch); ++i) {
      Client c;
      c.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!c.fd || ::connect(c.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
      if (::send(c.fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return false;
      out.push_back(std::move(c));
    }
    size_t done = first;
    for (int spins = 0; done < out.size(); ++spins) {
      if (spins > 200000) return false;
      QCoreApplication::processEvents();
      for (size_t k = first; k < out.size(); ++k) {
        Client& c = out[k];
        if (c.answers == requests) continue;
        pollfd p{c.fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) continue;
        char buf[4096];
        ssize_t r = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (r <= 0) return false;
        c.got += static_cast<size_t>(r);
        if (c.need == 0) {
          size_t take = std::min(static_cast<size_t>(r), sizeof c.head - c.headLen);
          std::memcpy(c.head + c.headLen, buf, take);
          c.headLen += take;
          std::string_view head(c.head, c.headLen);
          size_t end = head.find("\r\n\r\n");
          if (end != std::string_view::npos) c.need = end + 4 + kAnswerBody;
        }
        if (c.need != 0 && c.got >= c.need) {
          if (++c.answers == requests) {
            ++done;
            continue;
          }
          c.got = c.need = c.headLen = 0;
          if (::send(c.fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return false;
        }
      }
    }
  }
  // Let the server finish whatever the last answers left (queue storage, events).
  for (int i = 0; i < 100; ++i) QCoreApplication::processEvents();
  return true;
}

// state.range(0): requests per connection before it goes idle; range(1): 1 for browser-like requests.
void BM_IdleKeepAliveMemory(benchmark::State& state) {
  const int requests = static_cast<int>(state.range(0));
  const std::string browser = BrowserRequest("/1k.bin");
  const std::string_view request = state.range(1) ? std::string_view(browser) : kShortRequest;
  // The benchmark's main has raised the soft limit as far as it goes.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  // Both ends of every connection are descriptors of this process.
  const int most = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20) / 2) - 100;
  const int n = std::min(std::getenv("IDLE_CONNECTIONS") ? std::atoi(std::getenv("IDLE_CONNECTIONS")) : 10000, most);
  if (n < 100) {
    state.SkipWithError("descriptor limit too low for the connections");
    return;
  }
  char tmpl[] = "/tmp/ambrel-idlemem-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/1k.bin", std::ios::binary) << std::string(kAnswerBody, 'x');
  for (auto _ : state) {
    HostOptions options;
    options.port = 0;
    options.programDir = dir;
    TServerHost host(options);
    host.RootPath = dir;
    host.LogSessions = host.LogConnects = host.LogFiles = host.LogHeaders = false;
    const int port = host.ServerSocket1.LocalPort();
    std::vector<Client> clients;
    clients.reserve(static_cast<size_t>(n) + 200);
    {
      // Warm-up: pools and tables sized once, then emptied again.
      std::vector<Client> warm;
      if (!OpenIdle(port, 200, warm, request, requests)) state.SkipWithError("warm-up failed");
      warm.clear();
      for (int i = 0; i < 200 && host.Parsers->Count() > 0; ++i) QCoreApplication::processEvents();
      for (int i = 0; i < 1000 && host.ServerSocket1.ConnectionCount() > 0; ++i) QCoreApplication::processEvents();
    }
    malloc_trim(0);
    const size_t heapBefore = HeapInUse();
    const long rssBefore = ResidentBytes();
    if (!OpenIdle(port, n, clients, request, requests)) {
      state.SkipWithError("connections failed");
      break;
    }
    const size_t heapAfter = HeapInUse();
    const long rssAfter = ResidentBytes();
    state.counters["connections"] = host.Parsers->Count();
    state.counters["heap_B_per_conn"] = static_cast<double>(heapAfter - heapBefore) / n;
    state.counters["rss_B_per_conn"] = static_cast<double>(rssAfter - rssBefore) / n;
    clients.clear();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IdleKeepAliveMemory)
    ->ArgNames({"requests", "browser"})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
