// The listener: listen and accept, the table of connections, and the raising
// of the four client events, each guarded so a throwing handler is reported.
#include "net/serversocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "sys/eventdispatch.h"
#include "net/winsockerrors.h"

namespace {

// As many waiting clients as the kernel allows (it caps this at net.core.somaxconn):
// a burst of connects is queued, not refused.
constexpr int kListenBacklog = 65535;
// Accepts per pass, so a flood of new clients cannot starve the open ones.
constexpr int kAcceptBatch = 128;
// Descriptors kept free for new clients and the files they ask for; when an
// accepted one falls within this many of the limit, idle connections go, a few
// at a time so that one look over the table serves several accepts.
constexpr long kDescriptorReserve = 16;
constexpr int kRoomBatch = 8;

long DescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1L << 20;
  return static_cast<long>(limit.rlim_cur);
}

// Kept on the listener: accepted sockets inherit them, which saves five calls per accept.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 3;

[[noreturn]] void ThrowSocketError(const char* call) {
  int err = errno;
  throw ESocketError(std::strerror(err), platform::WinsockErrorFromErrno(err), call);
}

}  // namespace

TServerSocket::TServerSocket() = default;

TServerSocket::~TServerSocket() {
  shuttingDown_ = true;
  // The members do the rest: connections close their descriptors and files
  // and raise nothing, then the loop goes.
  if (loop_) loop_->Stop();
}

std::string ESocketError::Describe() const {
  return std::string(what()) + " (" + std::to_string(Code) + "), on API '" + Call + "'";
}

platform::UniqueFd TServerSocket::Listen() const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowSocketError("socket");
  platform::UniqueFd listener(fd);
  int on = 1;
  // Lets a restarted server bind while old connections sit in TIME_WAIT; Linux
  // still refuses a second listener on the port.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(Port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ThrowSocketError("bind");
  if (::listen(fd, kListenBacklog) != 0) ThrowSocketError("listen");
  return listener;
}

void TServerSocket::Open() {
  if (loop_) return;
  // sendfile has no MSG_NOSIGNAL: a peer gone mid-file must give EPIPE, not end the process.
  struct sigaction pipe {};
  if (::sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  platform::UniqueFd listener = Listen();
  auto loop = std::make_unique<platform::TEventLoop>(
      [this] { Accept(); }, [this] { if (OnPassBegin) OnPassBegin(); },
      [this] {
        if (OnPassEnd) OnPassEnd();
        retired_.clear();
      });
  const char* failedCall = nullptr;
  if (!loop->Start(listener.get(), &failedCall)) ThrowSocketError(failedCall);
  listener_ = std::move(listener);
  loop_ = std::move(loop);
  descriptorLimit_ = DescriptorLimit();
}

void TServerSocket::Reopen(int port) {
  const int oldPort = Port;
  Port = port;
  try {
    if (!loop_) {
      Open();
      return;
    }
    platform::UniqueFd listener = Listen();
    const char* failedCall = nullptr;
    if (!loop_->ReplaceListener(listener.get(), &failedCall)) ThrowSocketError(failedCall);
    // The old listener closes here; clients still in its backlog are refused.
    listener_ = std::move(listener);
  } catch (const ESocketError&) {
    Port = oldPort;
    throw;
  }
}

int TServerSocket::LocalPort() const {
  if (!loop_) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

void TServerSocket::Accept() {
  for (int i = 0; i < kAcceptBatch; ++i) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (AcceptFailed(errno)) continue;
      return;
    }
    const bool noRoom = !KeepReserveFree(fd);
    std::unique_ptr<TCustomWinSocket> conn = TCustomWinSocket::Accept(*this, platform::UniqueFd(fd), peer);
    if (!conn) continue;
    TCustomWinSocket* c = conn.get();
    c->SetSlot(static_cast<uint32_t>(connections_.size()));
    connections_.push_back(std::move(conn));
    RaiseConnect(c);
    if (noRoom) {
      // Its connect handler may have ended it already; only the table says so.
      auto kept = std::find_if(connections_.begin(), connections_.end(), [c](const auto& k) { return k.get() == c; });
      if (kept != connections_.end()) c->Abort();
      loop_->PauseListener();
      return;
    }
    // Read now, not after a return to the loop. Still last in the table means
    // still open: the connect handler may have ended it.
    if (!connections_.empty() && connections_.back().get() == c) c->ReadFirstInput();
  }
}

bool TServerSocket::AcceptFailed(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EPERM:
      return true;
    case EMFILE:
    case ENFILE:
      // The client waiting is taken as soon as there is room for it.
      descriptorLimit_ = DescriptorLimit();
      if (MakeRoom()) return true;
      // Nothing could go: the listener, still readable, rests a moment
      // rather than report the same client again and again.
      loop_->PauseListener();
      return false;
    case ENOBUFS:
    case ENOMEM:
      loop_->PauseListener();
      return false;
    default:
      return false;
  }
}

bool TServerSocket::KeepReserveFree(int& fd) {
  // The lowest free number is the one given, so every one below it is in use.
  // The reserve is what the clients being served open their files and the
  // log with, so no connection may keep a number in it: once room is made the
  // new one moves down into it. When none can be made, this client is let go
  // at once (with its connect and disconnect lines, as any other) and the
  // listener rests; with no other connection there is nobody to keep it for.
  if (fd < descriptorLimit_ - kDescriptorReserve) return true;
  if (!MakeRoom()) return connections_.empty();
  const int lower = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lower >= 0 && lower < fd) {
    ::close(fd);
    fd = lower;
  } else if (lower >= 0) {
    ::close(lower);
  }
  return true;
}

bool TServerSocket::MakeRoom() {
  if (shuttingDown_ || !OnDescriptorsShort) return false;
  int closed = 0;
  platform::GuardEvent(*this, [&] { closed = OnDescriptorsShort(this, kRoomBatch); });
  return closed > 0;
}

void TServerSocket::RaiseConnect(TCustomWinSocket* c) {
  if (shuttingDown_ || !OnClientConnect) return;
  platform::GuardEvent(*c, [&] { OnClientConnect(this, c); });
}

void TServerSocket::RaiseRead(TCustomWinSocket* c) {
  if (shuttingDown_ || !OnClientRead) return;
  platform::GuardEvent(*c, [&] { OnClientRead(this, c); });
}

void TServerSocket::RaiseTurn(TCustomWinSocket* c) {
  if (shuttingDown_ || !OnClientTurn) return;
  platform::GuardEvent(*c, [&] { OnClientTurn(this, c); });
}

void TServerSocket::RaiseWake(TCustomWinSocket* c) {
  if (shuttingDown_ || !OnClientWake) return;
  platform::GuardEvent(*c, [&] { OnClientWake(this, c); });
}

void TServerSocket::RaiseDisconnect(TCustomWinSocket* c) {
  if (shuttingDown_ || !OnClientDisconnect) return;
  platform::GuardEvent(*c, [&] { OnClientDisconnect(this, c); });
}

void TServerSocket::RaiseError(TCustomWinSocket* c, TErrorEvent event, int code) {
  if (shuttingDown_) return;
  int errorCode = code;
  platform::GuardEvent(*c, [&] {
    if (OnClientError) OnClientError(this, c, event, errorCode);
    // A handler that leaves the code set asks for the error to be raised.
    if (errorCode != 0)
      throw ESocketError("Socket error " + std::to_string(errorCode), errorCode,
                         event == TErrorEvent::eeSend ? "send" : "recv");
  });
}

void TServerSocket::Retire(TCustomWinSocket* c) {
  const uint32_t slot = c->Slot();
  if (slot >= connections_.size() || connections_[slot].get() != c) return;
  retired_.push_back(std::move(connections_[slot]));
  if (slot + 1 != connections_.size()) {
    connections_[slot] = std::move(connections_.back());
    connections_[slot]->SetSlot(slot);
  }
  connections_.pop_back();
  loop_->RequestCollect();
}
