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
#include "support/rawclient.h"
#include "support/tempdir.h"

namespace testsupport {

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
    // A new install shows the modern listing; the wire tests compare the
    // classic page's bytes, so a test asks for the modern one itself.
    host_->ListingStyle = 0;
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

}  // namespace testsupport
