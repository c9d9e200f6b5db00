/*
 * Drives raw loopback sockets from the same thread that runs the Qt event loop. The waiting calls
 * alternate a non-blocking attempt with a short round of event processing, so a server living in
 * this process can make progress meanwhile. The client's reads all go through ReadStep, which also
 * notes how the connection ended. The remaining helpers find ports and descriptors and split text.
 */
#include "support/rawclient.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cerrno>
#include <cstdlib>

namespace testsupport {

using Clock = std::chrono::steady_clock;

bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto end = Clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    // The deadline comes after the predicate, so even a zero timeout tests it once.
    if (Clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Tested again after the events, to return without the sleep once they made it true.
    if (pred()) return true;
    // processEvents does not wait when nothing is pending; do not spin either.
    ::usleep(500);
  }
}

void PumpFor(std::chrono::milliseconds time) {
  auto end = Clock::now() + time;
  while (Clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ::usleep(500);
  }
}

int OpenDescriptorCount() {
  int count = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++count;
    ::closedir(d);
    --count;  // the directory stream's own descriptor
  }
  return count;
}

// Tries each descriptor of the process in turn; those that are no IPv4 socket or have no peer,
// such as listeners, are passed over.
int FindAcceptedSocket(int serverPort, int clientPort) {
  int found = -1;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    sockaddr_in local{}, peer{};
    socklen_t l1 = sizeof local, l2 = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l1) != 0 || local.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &l2) != 0) continue;
    if (ntohs(local.sin_port) == serverPort && ntohs(peer.sin_port) == clientPort) found = fd;
  }
  ::closedir(d);
  return found;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\n\nb" gives "a", "" and "b"; empty text gives no lines.
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

TakenPort::TakenPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  fd_.reset(fd);
  // The port stays 0, so bind lets the kernel choose a free one and getsockname below reads it
  // back. On failure port_ keeps its 0.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
}

// The temporary releases the port when the expression ends, so another socket may take it before
// the caller does.
int FreePort() { return TakenPort().port(); }

bool RawClient::Connect(int port, const char* from) {
  eof_ = reset_ = false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Closes the socket on the early returns below. fd_ is replaced only on success, so a failed
  // Connect keeps an earlier connection, though its eof_ and reset_ are already cleared.
  platform::UniqueFd owned(fd);
  if (from) {
    // The local port is left 0: only the source address is fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  // The socket is still blocking up to here, so connect does not return EINPROGRESS; the reads and
  // sends need it non-blocking afterwards.
  if (r != 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  fd_ = std::move(owned);
  return true;
}

int RawClient::LocalPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (!fd_ || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// The timeout is looked at only when the socket is full, so data the kernel keeps accepting is
// sent even past it. On false, part of the bytes may already have gone out.
bool RawClient::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (!fd_) return false;
  auto end = Clock::now() + timeout;
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (Clock::now() >= end) return false;
    // Lets a server in this process read and so make room; the poll then waits at most 1 ms.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pollfd p{fd_.get(), POLLOUT, 0};
    ::poll(&p, 1, 1);
  }
  return true;
}

// Needs an open fd_ and a max above 0, because recv of zero bytes returns 0 and would be taken for
// the peer's close.
int RawClient::ReadStep(std::string& out, size_t max) {
  char buf[65536];
  size_t want = std::min(max, sizeof buf);
  ssize_t n = ::recv(fd_.get(), buf, want, 0);
  if (n > 0) {
    out.append(buf, static_cast<size_t>(n));
    return static_cast<int>(n);
  }
  if (n == 0) {
    eof_ = true;
    return -1;
  }
  // An interrupted call counts as nothing read, so the callers' loops go round again until their
  // deadline.
  if (errno == EINTR) return 0;
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pollfd p{fd_.get(), POLLIN, 0};
    ::poll(&p, 1, 1);
    return 0;
  }
  // Other errors also end the read with -1 but set neither flag, so WaitClosed does not report
  // them as a close.
  if (errno == ECONNRESET) reset_ = true;
  return -1;
}

// Asks only for what is still lacking, so bytes beyond n stay in the socket for the next read.
std::string RawClient::ReadN(size_t n, std::chrono::milliseconds timeout) {
  std::string out;
  if (!fd_) return out;
  auto end = Clock::now() + timeout;
  while (out.size() < n && Clock::now() < end)
    if (ReadStep(out, n - out.size()) < 0) break;
  return out;
}

std::string RawClient::ReadUntilClose(std::chrono::milliseconds timeout) {
  std::string out;
  if (!fd_) return out;
  auto end = Clock::now() + timeout;
  while (Clock::now() < end)
    if (ReadStep(out, SIZE_MAX) < 0) break;
  return out;
}

std::string RawClient::ReadFor(std::chrono::milliseconds time) {
  std::string out;
  if (!fd_) return out;
  auto end = Clock::now() + time;
  // Ends before the time is up when the peer closes or an error comes.
  while (Clock::now() < end)
    if (ReadStep(out, SIZE_MAX) < 0) break;
  return out;
}

bool RawClient::WaitClosed(std::chrono::milliseconds timeout) {
  ReadUntilClose(timeout);
  // The flags last until the next Connect, so a close seen by an earlier read counts as well.
  return eof_ || reset_;
}

void RawClient::ShutdownWrite() {
  if (fd_) ::shutdown(fd_.get(), SHUT_WR);
}

void RawClient::Reset() {
  if (!fd_) return;
  // Linger on with zero seconds makes the close below drop unsent data and send RST instead of
  // FIN.
  linger l{1, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  fd_.reset();
}

void RawClient::Close() { fd_.reset(); }

}  // namespace testsupport
