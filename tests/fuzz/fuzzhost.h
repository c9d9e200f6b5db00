// One server host per fuzzing process, in a temporary program directory, with
// its log sent nowhere so iterations stay fast.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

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
    setenv(testsupport::kSsdpInterfacesVariable, testsupport::kNoSsdpInterfaces, 1);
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

// The shared host with one loopback client of the fuzz target's own, the
// connection the host made for it, and the loop run a step at a time.
struct FuzzRig {
  TServerHost& host = FuzzHost();
  int client = -1;
  TCustomWinSocket* connection = nullptr;
};

inline void FuzzPump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); }

// Connects the rig's client and waits for its session.
inline void ConnectFuzzClient(FuzzRig& r) {
  r.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(r.host.ServerSocket1.LocalPort()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(r.client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) abort();
  for (int i = 0; i < 5000 && r.host.Parsers->Count() == 0; ++i) FuzzPump();
  if (r.host.Parsers->Count() != 1) abort();
  r.connection = r.host.Parsers->Items().front()->Socket;
}

// Everything the client has been sent so far.
inline std::string DrainFuzzClient(int fd) {
  std::string all;
  char buf[65536];
  for (;;) {
    FuzzPump();
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}
