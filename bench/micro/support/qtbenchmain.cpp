// The main of the benchmarks that drive the server: its sockets and timers want
// a Qt application object, and many connections want the descriptor limit raised.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "sys/process.h"

int main(int argc, char** argv) {
  platform::RaiseDescriptorLimit();
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
