// An in-process server for tests, and raw clients to talk to it.
//
// The server runs on the test's own thread, driven by the Qt event loop that the
// test entry creates; so every client call that waits (connect aside) pumps that
// loop while it waits, and nothing here needs a second thread.
//
//   testsupport::TestServer<> server;                 // TServerHost on port 0 in a temp dir
//   testsupport::RawClient c;
//   ASSERT_TRUE(c.Connect(server.port()));
//   c.Send("GET / HTTP/1.1\r\n\r\n");
//   std::string answer = c.ReadUntilClose();          // or ReadN(n), ReadSome()
//   ASSERT_TRUE(testsupport::PumpUntil([&] { return server.host().Parsers->Count() == 0; }));
//   auto lines = server.LogLines();                   // "ambrel.log" split at LF
//
// A test that needs to watch or change the host passes its own subclass:
//   struct Recorder : TServerHost { using TServerHost::TServerHost; int ProcessInput(...) override; };
//   testsupport::TestServer<Recorder> server;
// Options read while the host is built (such as the media-types file) go in a HostOptions:
//   testsupport::TestServer<> server(HostOptions{.mediaTypesFile = "/missing"});
// Configuration is changed through server.host() (the host reads it at each use), or in the
// callback given to TestServer's constructor, which runs before any socket event.
//
// Note: the host makes its program directory the process's working directory,
// so relative paths in a test resolve inside server.dir() while a server runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/serverhost.h"
#include "platform/uniquefd.h"
#include "support/tempdir.h"

namespace testsupport {

// Runs the Qt event loop until pred() holds or the time is up; returns pred().
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the Qt event loop for the given time.
void PumpFor(std::chrono::milliseconds time);

// Descriptors open in this process (entries of /proc/self/fd).
int OpenDescriptorCount();

// The server's side of an in-process connection: the descriptor whose local port is
// serverPort and whose peer port is clientPort; -1 when there is none.
int FindAcceptedSocket(int serverPort, int clientPort);

// A listener of the test's own on a free port of every local address, so that
// no server can have that port while it lives.
class TakenPort {
 public:
  TakenPort();
  int port() const { return port_; }

 private:
  platform::UniqueFd fd_;
  int port_ = 0;
};

// A port nothing listens on just now: bound and released at once.
int FreePort();

// Splits a log text at LF; a final LF ends the last line (no empty entry after it).
std::vector<std::string> SplitLines(const std::string& text);

// A TServerHost (or subclass) on a free port, its program directory a TempDir.
// The log file is dir().file("ambrel.log").
template <class Host = TServerHost>
class TestServer {
 public:
  // configure runs on the new host right after it is built, before any event.
  explicit TestServer(const std::function<void(Host&)>& configure = {}) : TestServer(HostOptions{}, configure) {}
  // The same with options of the test's own; the port and the program directory are the fixture's.
  explicit TestServer(HostOptions options, const std::function<void(Host&)>& configure = {}) {
    options.port = 0;
    options.programDir = dir_.path();
    host_ = std::make_unique<Host>(options);
    if (configure) configure(*host_);
  }

  Host& host() { return *host_; }
  bool running() const { return host_ != nullptr; }
  int port() const { return host_->ServerSocket1.LocalPort(); }
  const TempDir& dir() const { return dir_; }

  std::string LogText() const { return dir_.read("ambrel.log"); }
  std::vector<std::string> LogLines() const { return SplitLines(LogText()); }
  // Pumps until some log line contains the text; true when one does.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return PumpUntil([&] { return LogText().find(text) != std::string::npos; }, timeout);
  }

  // Destroys the host: the end-of-run line is written, every connection closed.
  void Stop() { host_.reset(); }

 private:
  TempDir dir_;  // outlives the host, which writes its last line at destruction
  std::unique_ptr<Host> host_;
};

// A raw TCP client on 127.0.0.1. Waiting calls pump the Qt event loop and give up
// after their timeout; the socket itself is non-blocking.
class RawClient {
 public:
  RawClient() = default;
  RawClient(RawClient&&) = default;
  RawClient& operator=(RawClient&&) = default;

  // Connects to 127.0.0.1:port, from the loopback address `from` when given
  // (e.g. "127.0.0.2"); false on failure. Completes without the server's help
  // (the kernel's backlog), so it does not pump.
  bool Connect(int port, const char* from = nullptr);
  bool connected() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  // The client's own port, as the server sees it.
  int LocalPort() const;

  // Sends all bytes, pumping while the socket is full; false on error or timeout.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until n bytes came, the peer closed, an error, or the timeout; returns what came.
  std::string ReadN(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads until the peer closes (or the timeout); returns what came.
  std::string ReadUntilClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads whatever arrives within the time.
  std::string ReadFor(std::chrono::milliseconds time);
  // True once the peer has closed (EOF read) or reset; what was still unread is dropped.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // After a read returned early: the peer closed (FIN) / reset the connection.
  bool sawEof() const { return eof_; }
  bool sawReset() const { return reset_; }

  // Ends our sending side (FIN) but keeps reading.
  void ShutdownWrite();
  // Aborts with SO_LINGER 0: the server gets a reset.
  void Reset();
  // Plain close.
  void Close();

 private:
  // One poll-and-pump step; returns bytes read into out (0 on nothing), -1 on EOF/error.
  int ReadStep(std::string& out, size_t max);
  platform::UniqueFd fd_;
  bool eof_ = false;
  bool reset_ = false;
};

}  // namespace testsupport
