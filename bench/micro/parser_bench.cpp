// Request intake throughput: a typical browser request through ProcessInput,
// with the answer left out, in requests per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host/serverhost.h"
#include "support/browserrequest.h"

namespace {

// Takes complete requests and drops them, so only the parser is measured.
class DroppingHost : public TServerHost {
 public:
  using TServerHost::TServerHost;
  void HandleRequest(mParser*) override {}
};

// A temporary program directory for the host's log, removed afterwards.
struct ProgramDir {
  std::string path;
  ProgramDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ambrel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~ProgramDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

void BM_ProcessInputBrowserRequest(benchmark::State& state) {
  ProgramDir dir;
  DroppingHost host(HostOptions{.port = 0, .programDir = dir.path});
  mParser session;
  session.RemoteAddress = "192.168.1.20";
  session.RemotePort = 51234;
  const std::string request = BrowserRequest("/photos/2026/sea/index.htm", true);
  for (auto _ : state) {
    host.ProcessInput(&session, request.data(), static_cast<int>(request.size()));
    benchmark::DoNotOptimize(session.HeaderText.data());
  }
  if (host.RequestCount != static_cast<int32_t>(state.iterations())) state.SkipWithError("requests were lost");
  state.SetLabel(std::to_string(request.size()) + "-byte request");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessInputBrowserRequest);

// Hostile shapes cost time in proportion to their bytes: a header block of
// almost 64 KiB in 100-byte deliveries, and a full delivery of lone CRs.
void BM_ProcessInputLongBlockInSmallPieces(benchmark::State& state) {
  ProgramDir dir;
  DroppingHost host(HostOptions{.port = 0, .programDir = dir.path});
  std::string block = "GET / HTTP/1.1\nX: " + std::string(65500 - 20, 'v') + "\n\n";
  mParser session;
  for (auto _ : state) {
    for (size_t i = 0; i < block.size(); i += 100) {
      host.ProcessInput(&session, block.data() + i, static_cast<int>(std::min<size_t>(100, block.size() - i)));
    }
  }
  if (host.RequestCount != static_cast<int32_t>(state.iterations())) state.SkipWithError("requests were lost");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_ProcessInputLongBlockInSmallPieces);

void BM_ProcessInputCarriageReturnFlood(benchmark::State& state) {
  ProgramDir dir;
  DroppingHost host(HostOptions{.port = 0, .programDir = dir.path});
  const std::string flood(65535, '\r');
  mParser session;
  for (auto _ : state) {
    host.ProcessInput(&session, flood.data(), static_cast<int>(flood.size()));
    benchmark::DoNotOptimize(session.HeaderText.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * flood.size()));
}
BENCHMARK(BM_ProcessInputCarriageReturnFlood);

}  // namespace
