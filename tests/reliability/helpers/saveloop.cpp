// Saves the settings over and over, switching between two configurations,
// until it is killed. Prints "saved" once the first save is on disk.
//   saveloop DIRECTORY
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>

#include "host/serverhost.h"
#include "reliability/helpers/saveconfigs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: saveloop DIRECTORY\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  TServerHost host(HostOptions{.port = 0, .programDir = argv[1]});
  for (long i = 0;; ++i) {
    saveconfigs::Apply(host, i % 2 == 0 ? saveconfigs::kNew : saveconfigs::kOld);
    host.SaveSettings();
    if (i == 0) {
      static const char line[] = "saved\n";
      if (::write(1, line, sizeof line - 1) < 0) return 1;
    }
  }
}
