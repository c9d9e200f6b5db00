// Raw clients on loopback and the waits that pump the Qt event loop while they
// wait: what every test of a socket needs, with or without the server host.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/uniquefd.h"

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
