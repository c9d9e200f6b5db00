// The modern listing against the classic one for a folder of 10,000 files, in
// the same run: the page's bytes and the time of the whole answer's work (one
// reading of the folder and the page), printed as ratios modern / classic
// (the target is 2 or less for both). TMPDIR=/dev/shm puts the folder on a tmpfs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/eventlog.h"
#include "core/serverconfig.h"
#include "doctree/doctree.h"
#include "doctree/modernpage.h"
#include "fs/filesystem.h"

namespace {

// n empty files, a quarter of them pictures with Russian names, as the catalog benchmark has them.
void MakeFolder(const std::string& dir, int n) {
  ::mkdir(dir.c_str(), 0755);
  for (int i = 0; i < n; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, i % 4 == 0 ? "/\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE %06d.jpg" : "/File_%06d.txt",
                  (i * 7919) % n);
    const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

// The median of rounds, each the best of a few, in milliseconds.
double Milliseconds(const std::function<size_t()>& work, size_t& bytes) {
  std::vector<double> rounds;
  for (int round = 0; round < 9; ++round) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      bytes = work();
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    rounds.push_back(best);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir base;
  const std::string root = base.path().toStdString();
  const std::string dir = root + "/d10000";
  MakeFolder(dir, 10000);
  TServerConfig config;
  config.RootPath = root;
  TEventLog log;
  log.LogFileName = root + "/ambrel.log";
  const TDocTree tree(config, log);
  const std::string dirPath = root + "\\d10000";
  TListingOptions options;
  options.zipLink = true;

  size_t classicBytes = 0, modernBytes = 0;
  const double classicMs = Milliseconds(
      [&] { return tree.MakeCatalogPage(dirPath, platform::DirectoryEntries::Read(dirPath)).size(); }, classicBytes);
  const double modernMs = Milliseconds(
      [&] {
        return MakeModernPage(dirPath, config.RootPath, platform::DirectoryEntries::Read(dirPath), options).size();
      },
      modernBytes);
  std::printf("10,000 files: classic %zu bytes in %.2f ms, modern %zu bytes in %.2f ms\n", classicBytes, classicMs,
              modernBytes, modernMs);
  std::printf("modern / classic: bytes %.2f, time %.2f (target <= 2 for both)\n",
              static_cast<double>(modernBytes) / static_cast<double>(classicBytes), modernMs / classicMs);
  return 0;
}
