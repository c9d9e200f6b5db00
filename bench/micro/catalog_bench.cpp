// Catalog page of a large directory: pages per second for 1,000, 10,000 and
// 100,000 files, and the fitted growth (linear apart from the sort); and the
// whole answer for a directory of 10,000, index search included. TMPDIR=/dev/shm
// puts the fixture on a tmpfs, as the server benchmark's root is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "host/serverhost.h"
#include "fs/filesystem.h"

namespace {

std::unique_ptr<QTemporaryDir> gProgramDir;
std::unique_ptr<TServerHost> gHost;

// A directory of n empty files with ASCII and Russian names, made once per size.
std::string FixtureDir(int n) {
  static std::unique_ptr<QTemporaryDir> base;
  if (!base) base = std::make_unique<QTemporaryDir>();
  std::string dir = base->path().toStdString() + "/d" + std::to_string(n);
  if (::mkdir(dir.c_str(), 0755) == 0) {
    for (int i = 0; i < n; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, i % 4 == 0 ? "/\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE %06d.jpg" : "/File_%06d.txt",
                    (i * 7919) % n);
      int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  return dir;
}

void BM_CatalogPage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string dir = FixtureDir(n);
  gHost->RootPath = dir.substr(0, dir.rfind('/'));
  const std::string dirPath = gHost->RootPath + "\\" + dir.substr(dir.rfind('/') + 1);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page = gHost->MakeCatalogPage(dirPath);
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.SetComplexityN(n);
}
BENCHMARK(BM_CatalogPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// The whole directory answer as the request handler makes it: one reading of the
// directory for the index search (which finds nothing here) and the page.
void BM_DirectoryAnswer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string dir = FixtureDir(n);
  gHost->RootPath = dir.substr(0, dir.rfind('/'));
  const std::string dirPath = gHost->RootPath + "\\" + dir.substr(dir.rfind('/') + 1);
  for (auto _ : state) {
    std::string path = dirPath;
    const auto entries = platform::DirectoryEntries::Read(path);
    if (gHost->DocTree.FindIndexFile(path, entries)) state.SkipWithError("an index file in the fixture");
    std::string page = gHost->DocTree.MakeCatalogPage(path, entries);
    benchmark::DoNotOptimize(page);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectoryAnswer)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  gProgramDir = std::make_unique<QTemporaryDir>();
  gHost = std::make_unique<TServerHost>(HostOptions{.port = 0, .programDir = gProgramDir->path().toStdString()});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gHost.reset();
  return 0;
}
