/*
 * Sends a prepared request over a non-blocking socket and reports the status code from the
 * answer's first line, or 0 on failure. Start connects and joins the loop; HandleEvents sends what
 * is left, then reads; Finish closes the socket and reports once.
 */
#include "net/outgoingrequest.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

namespace {
// A status line longer than this is no answer of a subscriber's.
constexpr size_t kMaxStatusLine = 512;
}  // namespace

int StatusOfLine(std::string_view head) {
  if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[8] != ' ') return 0;
  int status = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    status = status * 10 + (head[i] - '0');
  }
  // "HTTP/1.1 204 No Content" gives 204, while a fourth digit, as in "HTTP/1.1 2045", gives 0.
  return head.size() > 12 && head[12] != ' ' && head[12] != '\r' ? 0 : status;
}

bool TOutgoingRequest::Start(TEventLoop& loop, const sockaddr_in& to) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) return false;
  // On failure the local fd closes the socket and onDone_ is not called.
  if (!loop.Watch(fd.get(), this)) return false;
  fd_ = std::move(fd);
  return true;
}

void TOutgoingRequest::HandleEvents(uint32_t events) {
  if (done_) return;
  if (events & EPOLLERR) {
    Finish(0);
    return;
  }
  while (sent_ < bytes_.size()) {
    const ssize_t n = ::send(fd_.get(), bytes_.data() + sent_, bytes_.size() - sent_, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The watch is edge-triggered, so sending runs until the socket is full; the next event
      // continues from sent_.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      Finish(0);
      return;
    }
    sent_ += static_cast<size_t>(n);
  }
  char buffer[1024];
  while (true) {
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) break;
    answer_.append(buffer, static_cast<size_t>(n));
    if (answer_.find('\n') != std::string::npos || answer_.size() > kMaxStatusLine) break;
  }
  Finish(StatusOfLine(answer_));
}

void TOutgoingRequest::Finish(int status) {
  if (done_) return;
  // Set before the callback, so a nested call cannot report twice.
  done_ = true;
  fd_.reset();
  if (onDone_) onDone_(status);
}

}  // namespace platform
