// The listener and the event loop glue: one epoll descriptor, one Qt notifier on
// it, one epoll_wait per activation dispatching readiness straight to the
// connection object stored with each descriptor.
#include "platform/serversocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/eventdispatch.h"
#include "platform/winsockerrors.h"

namespace {

constexpr int kMaxEvents = 256;
// Accepts per pass, so a flood of new clients cannot starve the open ones.
constexpr int kAcceptBatch = 128;
constexpr int kAcceptPauseMs = 200;
constexpr auto kLinger = std::chrono::seconds(5);

// Kept on the listener: accepted sockets inherit them, which saves five calls per accept.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 3;

// epoll_event data of the listener; connections carry their object pointer.
char listenerTag;

[[noreturn]] void ThrowSocketError(const char* call) {
  int err = errno;
  throw ESocketError(std::strerror(err), platform::WinsockErrorFromErrno(err), call);
}

}  // namespace

struct TServerSocket::Loop {
  platform::UniqueFd epoll;
  platform::UniqueFd listener;
  std::unique_ptr<QSocketNotifier> notifier;
  QTimer lingerTimer;
  QTimer acceptTimer;
  QTimer collectTimer;
  QTimer resumeTimer;
};

// One event pass, however it ends: objects that ended during the outermost pass
// die when it does, where no handler can still hold them.
class TServerSocket::PassScope {
 public:
  explicit PassScope(TServerSocket& s) : s_(s) { ++s_.passDepth_; }
  ~PassScope() {
    if (--s_.passDepth_ == 0) s_.retired_.clear();
  }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;

 private:
  TServerSocket& s_;
};

TServerSocket::TServerSocket() : scratch_(64 * 1024) {}

TServerSocket::~TServerSocket() {
  shuttingDown_ = true;
  if (loop_) loop_->notifier.reset();
  lingering_.clear();
  heldInput_.clear();
  flushList_.clear();
  rescanList_.clear();
  resumeList_.clear();
  // Connection destructors close their descriptors and files and raise nothing.
  connections_.clear();
  retired_.clear();
  loop_.reset();
}

void TServerSocket::Open() {
  if (loop_) return;
  // sendfile has no MSG_NOSIGNAL: a peer gone mid-file must give EPIPE, not end the process.
  struct sigaction pipe {};
  if (::sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  auto loop = std::make_unique<Loop>();

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowSocketError("socket");
  loop->listener.reset(fd);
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
  if (::listen(fd, 65535) != 0) ThrowSocketError("listen");

  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) ThrowSocketError("epoll_create1");
  loop->epoll.reset(ep);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &listenerTag;
  if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) ThrowSocketError("epoll_ctl");

  loop->notifier = std::make_unique<QSocketNotifier>(ep, QSocketNotifier::Read);
  QObject::connect(loop->notifier.get(), &QSocketNotifier::activated, [this] { Pass(); });
  loop->lingerTimer.setSingleShot(true);
  QObject::connect(&loop->lingerTimer, &QTimer::timeout, [this] { LingerTimeout(); });
  loop->acceptTimer.setSingleShot(true);
  QObject::connect(&loop->acceptTimer, &QTimer::timeout, [this] { ResumeAccepting(); });
  loop->resumeTimer.setSingleShot(true);
  loop->resumeTimer.setInterval(0);
  // Files left half-sent by the last pass: another pass, epoll included, so
  // new requests and the other connections' slices take their turn first.
  QObject::connect(&loop->resumeTimer, &QTimer::timeout, [this] { Pass(); });
  loop->collectTimer.setSingleShot(true);
  loop->collectTimer.setInterval(0);
  // Work left by calls made outside any event pass: a pass of its own, without epoll.
  QObject::connect(&loop->collectTimer, &QTimer::timeout, [this] {
    if (InPass() || shuttingDown_) return;
    PassScope pass(*this);
    RunDeferred();
  });
  loop_ = std::move(loop);
}

int TServerSocket::LocalPort() const {
  if (!loop_) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(loop_->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

void TServerSocket::Pass() {
  if (!loop_ || shuttingDown_) return;
  PassScope pass(*this);
  // On the stack: a handler that runs a nested loop may start a pass of its own.
  epoll_event events[kMaxEvents];
  int n;
  do {
    n = ::epoll_wait(loop_->epoll.get(), events, kMaxEvents, 0);
  } while (n < 0 && errno == EINTR);
  for (int i = 0; i < n; ++i) {
    const epoll_event& ev = events[i];
    if (ev.data.ptr == &listenerTag)
      Accept();
    else
      static_cast<TCustomWinSocket*>(ev.data.ptr)->HandleEvents(ev.events);
  }
  Resume();
  RunDeferred();
  if (!resumeList_.empty() && passDepth_ == 1) loop_->resumeTimer.start();
}

void TServerSocket::Resume() {
  std::vector<TCustomWinSocket*> resume;
  resume.swap(resumeList_);
  for (TCustomWinSocket* c : resume) {
    c->resumeQueued_ = false;
    if (c->state_ == TCustomWinSocket::State::Open || c->state_ == TCustomWinSocket::State::Draining) c->Flush();
  }
}

void TServerSocket::QueueResume(TCustomWinSocket* c) {
  if (c->resumeQueued_) return;
  c->resumeQueued_ = true;
  resumeList_.push_back(c);
  if (!InPass() && loop_) loop_->resumeTimer.start();
}

void TServerSocket::RemoveResume(TCustomWinSocket* c) {
  if (!c->resumeQueued_) return;
  c->resumeQueued_ = false;
  resumeList_.erase(std::find(resumeList_.begin(), resumeList_.end(), c));
}

void TServerSocket::RunDeferred() {
  // Flushing can unblock reading and reading can queue output; a few rounds settle it.
  for (int round = 0; round < 8 && (!flushList_.empty() || !rescanList_.empty()); ++round) {
    // Local copies: a handler may open a nested loop whose pass refills the lists.
    std::vector<TCustomWinSocket*> flush;
    flush.swap(flushList_);
    for (TCustomWinSocket* c : flush) {
      c->flushQueued_ = false;
      if (c->state_ == TCustomWinSocket::State::Open || c->state_ == TCustomWinSocket::State::Draining) c->Flush();
    }
    std::vector<TCustomWinSocket*> rescan;
    rescan.swap(rescanList_);
    for (TCustomWinSocket* c : rescan) {
      c->rescanQueued_ = false;
      if (c->state_ != TCustomWinSocket::State::Dead) c->HandleEvents(EPOLLIN);
    }
  }
  // A peer that reads as fast as it is answered keeps the lists full; the rest
  // runs in a pass of its own, so no readiness wait strands it and the other
  // events come in between.
  if ((!flushList_.empty() || !rescanList_.empty()) && loop_) loop_->collectTimer.start();
}

void TServerSocket::Accept() {
  for (int i = 0; i < kAcceptBatch; ++i) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(loop_->listener.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      switch (errno) {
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
          continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
          // The pending client stays in the backlog; a level-triggered listener
          // would report it again at once, so stop watching for a moment.
          PauseAccepting();
          return;
        default:
          return;
      }
    }
    platform::UniqueFd owned(fd);
    std::unique_ptr<TCustomWinSocket> conn(new TCustomWinSocket(this, std::move(owned), peer));
    TCustomWinSocket* c = conn.get();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = c;
    if (::epoll_ctl(loop_->epoll.get(), EPOLL_CTL_ADD, c->fd_.get(), &ev) != 0) continue;
    c->slot_ = static_cast<uint32_t>(connections_.size());
    connections_.push_back(std::move(conn));
    RaiseConnect(c);
  }
}

void TServerSocket::PauseAccepting() {
  epoll_event ev{};
  ev.data.ptr = &listenerTag;
  ::epoll_ctl(loop_->epoll.get(), EPOLL_CTL_MOD, loop_->listener.get(), &ev);
  loop_->acceptTimer.start(kAcceptPauseMs);
}

void TServerSocket::ResumeAccepting() {
  if (!loop_ || shuttingDown_) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &listenerTag;
  ::epoll_ctl(loop_->epoll.get(), EPOLL_CTL_MOD, loop_->listener.get(), &ev);
}

void TServerSocket::RaiseConnect(TCustomWinSocket* c) {
  if (shuttingDown_ || !OnClientConnect) return;
  platform::GuardEvent(*c, [&] { OnClientConnect(this, c); });
}

void TServerSocket::RaiseRead(TCustomWinSocket* c) {
  if (shuttingDown_ || !OnClientRead) return;
  platform::GuardEvent(*c, [&] { OnClientRead(this, c); });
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

void TServerSocket::QueueFlush(TCustomWinSocket* c) {
  if (c->flushQueued_) return;
  c->flushQueued_ = true;
  flushList_.push_back(c);
}

void TServerSocket::QueueRescan(TCustomWinSocket* c) {
  if (c->rescanQueued_) return;
  c->rescanQueued_ = true;
  rescanList_.push_back(c);
  // Outside an event pass nothing would pick the list up.
  if (!InPass() && loop_) loop_->collectTimer.start();
}

void TServerSocket::AddLingering(TCustomWinSocket* c) {
  c->lingerPos_ = lingering_.insert(lingering_.end(), {c, std::chrono::steady_clock::now() + kLinger});
  c->lingerListed_ = true;
  if (loop_ && !loop_->lingerTimer.isActive()) ArmLingerTimer();
}

void TServerSocket::RemoveLingering(TCustomWinSocket* c) {
  if (!c->lingerListed_) return;
  lingering_.erase(c->lingerPos_);
  c->lingerListed_ = false;
}

void TServerSocket::ArmLingerTimer() {
  if (!loop_ || lingering_.empty()) return;
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(lingering_.front().until -
                                                                    std::chrono::steady_clock::now());
  loop_->lingerTimer.start(static_cast<int>(std::max<int64_t>(wait.count(), 0)) + 1);
}

void TServerSocket::LingerTimeout() {
  if (shuttingDown_) return;
  PassScope pass(*this);
  auto now = std::chrono::steady_clock::now();
  // Deadlines are all the same distance from their start, so the list is in deadline order.
  while (!lingering_.empty() && lingering_.front().until <= now) lingering_.front().conn->Destroy();
  ArmLingerTimer();
}

void TServerSocket::Retire(TCustomWinSocket* c) {
  const uint32_t slot = c->slot_;
  if (slot >= connections_.size() || connections_[slot].get() != c) return;
  retired_.push_back(std::move(connections_[slot]));
  if (slot + 1 != connections_.size()) {
    connections_[slot] = std::move(connections_.back());
    connections_[slot]->slot_ = slot;
  }
  connections_.pop_back();
  if (!InPass() && loop_) loop_->collectTimer.start();
}
