// One server host per fuzzing process, in a temporary program directory, with
// its log sent nowhere so iterations stay fast.
#pragma once

#include <stdlib.h>

#include <QCoreApplication>

#include <memory>
#include <string>

#include "../support/nosystembus.h"
#include "host/serverhost.h"

// The event loop's timers and notifiers need an application object; one for
// the process, made before the first host.
inline QCoreApplication& FuzzApplication() {
  static int argc = 1;
  static char name[] = "ambrel_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

inline TServerHost& FuzzHost() {
  static std::unique_ptr<TServerHost> host = [] {
    // Never announced by the machine's avahi-daemon.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", testsupport::kNoSystemBus, 1);
    std::string dir = "/tmp/ambrel-fuzz-XXXXXX";
    if (!mkdtemp(dir.data())) abort();
    // The rigs feed their connection straight to ProcessInput, past the read
    // path that notes progress: without a long idle time a run of a minute or
    // more saw it closed as quiet.
    auto h = std::make_unique<TServerHost>(
        HostOptions{.port = 0, .programDir = dir, .idleTimeout = std::chrono::hours(24)});
    h->LogFileName = "/dev/null";
    return h;
  }();
  return *host;
}
