// The server host in a process of its own, for tests/e2e/announce.py: what the
// Options dialog does to the announcement (a new port, Announce off and on),
// driven from standard input, and the announcement's state as the windows see
// it written to standard output at each change.
//
//   announcehost DIR PORT      the host's directory (store, log) and port
//   stdin:  "port N" | "announce 0" | "announce 1"; end of input: the host goes
//   stdout: "state<TAB>STATUS<TAB>PORT<TAB>HOST<TAB>NAME<TAB>ERROR" lines
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <string>

#include "host/serverhost.h"

namespace {

const char* StatusWord(AnnounceState::Status status) {
  switch (status) {
    case AnnounceState::Status::Off:
      return "off";
    case AnnounceState::Status::NotAvailable:
      return "not-available";
    case AnnounceState::Status::Registering:
      return "registering";
    case AnnounceState::Status::Announced:
      return "announced";
    case AnnounceState::Status::Failed:
      return "failed";
  }
  return "?";
}

void Print(const AnnounceState& s) {
  std::printf("state\t%s\t%d\t%s\t%s\t%s\n", StatusWord(s.status), s.port, s.hostName.c_str(),
              s.instanceName.c_str(), s.error.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: announcehost DIR PORT\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  auto host = std::make_unique<TServerHost>(HostOptions{.port = std::stoi(argv[2]), .programDir = argv[1]});
  host->OnAnnounceChange = [&] { Print(host->Announcement()); };
  Print(host->Announcement());

  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      app.quit();
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      if (line.rfind("port ", 0) == 0) {
        host->Port = std::stoi(line.substr(5));
        host->ApplyPort();
      } else if (line == "announce 0" || line == "announce 1") {
        host->Announce = line == "announce 1";
        host->ApplyAnnounce();
      }
    }
  });
  const int rc = app.exec();
  host.reset();
  return rc;
}
