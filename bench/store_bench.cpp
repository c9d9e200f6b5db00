// The banned-range test and the settings store: masks tested per second (a
// connect goes through the whole list), and SaveSettings and LoadSettings with a
// long list of banned ranges.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "access/iprangefilter.h"
#include "host/serverhost.h"

namespace {

// Entry i takes form i % 4 and number i % 256. As 4 divides 256, the list repeats after 256
// entries, so Masks(1000) holds 256 distinct strings.
std::vector<std::string> Masks(int n) {
  const char* forms[] = {"192.168.%d.*", "10.%d-15.*.*", "172.16.%d.5-172.16.%d.200", "111-222.%d.111-222.1"};
  std::vector<std::string> masks;
  char buf[64];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, forms[i % 4], i % 256, i % 256);
    masks.push_back(buf);
  }
  return masks;
}

void BM_MatchIpMask(benchmark::State& state) {
  std::vector<std::string> masks = Masks(1000);
  size_t hits = 0;
  // 203 and 113 lie within the fourth form's 111-222 ranges, but its last number is 1, not 77.
  for (auto _ : state)
    for (const std::string& m : masks) hits += ipfilter::MatchIpMask("203.0.113.77", m).inside;
  // Keeps the sum observable, so the compiler cannot drop the matching as dead code.
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(masks.size()));
}
BENCHMARK(BM_MatchIpMask);

void BM_SaveSettings(benchmark::State& state) {
  // Declared before host, so the directory is removed only after host is destroyed.
  QTemporaryDir dir;
  TServerHost host(HostOptions{.port = 0, .programDir = dir.path().toStdString()});
  host.WrongIPs = Masks(static_cast<int>(state.range(0)));
  for (auto _ : state) host.SaveSettings();
}
BENCHMARK(BM_SaveSettings)->Arg(15)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LoadSettings(benchmark::State& state) {
  QTemporaryDir dir;
  TServerHost host(HostOptions{.port = 0, .programDir = dir.path().toStdString()});
  host.WrongIPs = Masks(static_cast<int>(state.range(0)));
  host.SaveSettings();
  for (auto _ : state) {
    // Timed together with the load; each pass starts from an empty list.
    host.WrongIPs.clear();
    host.LoadSettings();
  }
}
BENCHMARK(BM_LoadSettings)->Arg(15)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
