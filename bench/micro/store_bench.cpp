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
  for (auto _ : state)
    for (const std::string& m : masks) hits += ipfilter::MatchIpMask("203.0.113.77", m).inside;
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(masks.size()));
}
BENCHMARK(BM_MatchIpMask);

void BM_SaveSettings(benchmark::State& state) {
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
    host.WrongIPs.clear();
    host.LoadSettings();
  }
}
BENCHMARK(BM_LoadSettings)->Arg(15)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A store that a hand edit or a tool filled with thousands of other sections
// before the program's own: the reader stays linear in the sections.
void BM_LoadSettingsBesideManySections(benchmark::State& state) {
  QTemporaryDir dir;
  std::string text = "REGEDIT4\n\n";
  for (int i = 0; i < state.range(0); ++i) text += "[HKEY_LOCAL_MACHINE\\Software\\Other" + std::to_string(i) + "]\n\"A\"=\"b\"\n\n";
  {
    std::FILE* f = std::fopen((dir.path().toStdString() + "/ambrel.reg").c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  TServerHost host(HostOptions{.port = 0, .programDir = dir.path().toStdString()});
  for (auto _ : state) host.LoadSettings();
}
BENCHMARK(BM_LoadSettingsBesideManySections)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
