// The connection object: the read path on demand of the read event, held
// input, and the orderly close that does not lose the end of an answer.
#include "net/clientsocket.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/winsockerrors.h"

using platform::TOutputWriter;

namespace {

// The received bytes of a running read event: the lent buffer's fill, what
// the handler has taken of it, and the count ReceiveLength answers meanwhile.
// Read events nest (a handler may run a loop), so they form a chain on the stack.
struct ReadEvent {
  ReadEvent(const TCustomWinSocket* c, char* data, size_t length, int waiting)
      : conn(c), outer(innermost), buf(data), len(length), avail(waiting) {
    innermost = this;
  }
  ~ReadEvent() { innermost = outer; }
  ReadEvent(const ReadEvent&) = delete;
  ReadEvent& operator=(const ReadEvent&) = delete;
  static inline thread_local ReadEvent* innermost = nullptr;
  const TCustomWinSocket* conn;
  ReadEvent* outer;
  char* buf;
  size_t pos = 0;
  size_t len;
  int avail;
};

ReadEvent* Reading(const TCustomWinSocket* c) {
  for (ReadEvent* r = ReadEvent::innermost; r != nullptr; r = r->outer)
    if (r->conn == c) return r;
  return nullptr;
}

}  // namespace

std::unique_ptr<TCustomWinSocket> TCustomWinSocket::Accept(TConnectionOwner& owner, platform::UniqueFd fd,
                                                           const sockaddr_in& peer) {
  auto conn = std::make_unique<TCustomWinSocket>(Tag{}, owner, std::move(fd), peer);
  if (!owner.Loop().Watch(conn->fd_.get(), conn.get())) return nullptr;
  return conn;
}

TCustomWinSocket::TCustomWinSocket(Tag, TConnectionOwner& owner, platform::UniqueFd fd, const sockaddr_in& peer)
    : owner_(&owner), fd_(std::move(fd)), peerAddress_(peer.sin_addr.s_addr), peerPort_(peer.sin_port) {}

TCustomWinSocket::~TCustomWinSocket() = default;

// The text is made at each call: the session keeps its own copy, and no idle
// connection should carry a second one.
std::string TCustomWinSocket::RemoteAddress() const {
  if (disconnected_) return std::string();
  in_addr address{peerAddress_};
  char text[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &address, text, sizeof text)) return std::string();
  return text;
}

int TCustomWinSocket::RemotePort() const { return disconnected_ ? 0 : ntohs(peerPort_); }

std::string TCustomWinSocket::LocalAddress() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (disconnected_ || !fd_ || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET)
    return std::string();
  char text[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return std::string();
  return text;
}

int TCustomWinSocket::ReceiveLength() {
  if (state_ != State::Open) return 0;
  if (output_.Congested()) {
    inputDeferred_ = true;
    return 0;
  }
  // Within the read event the count is kept as bytes are taken: data arriving
  // meanwhile raises a fresh edge and so a later read event.
  if (const ReadEvent* read = Reading(this)) return read->avail;
  int n = 0;
  if (::ioctl(fd_.get(), FIONREAD, &n) != 0) n = 0;
  return static_cast<int>(std::min<size_t>(Buffered() + static_cast<size_t>(n), INT32_MAX));
}

size_t TCustomWinSocket::HeldBytes() const {
  if (!held_) return 0;
  size_t n = 0;
  for (const std::string& chunk : held_->chunks) n += chunk.size();
  return n - held_->pos;
}

size_t TCustomWinSocket::Buffered() const {
  size_t n = HeldBytes();
  if (const ReadEvent* read = Reading(this)) n += read->len - read->pos;
  return n;
}

size_t TCustomWinSocket::TakeHeld(char* out, size_t count) {
  const std::string& chunk = held_->chunks.front();
  size_t got = std::min(count, chunk.size() - held_->pos);
  std::memcpy(out, chunk.data() + held_->pos, got);
  held_->pos += got;
  if (held_->pos == chunk.size()) {
    held_->chunks.erase(held_->chunks.begin());
    held_->pos = 0;
    if (held_->chunks.empty()) held_.reset();
  }
  return got;
}

void TCustomWinSocket::KeepUnread(const char* data, size_t count) {
  if (!held_) held_ = std::make_unique<HeldInput>();
  held_->chunks.emplace_back(data, count);
}

void TCustomWinSocket::HoldInput(const char* data, size_t count) {
  if (state_ != State::Open) return;
  inputHeld_ = true;
  inputDeferred_ = true;
  if (count > 0) {
    if (!held_) {
      held_ = std::make_unique<HeldInput>();
    } else if (held_->pos > 0) {
      held_->chunks.front().erase(0, held_->pos);
      held_->pos = 0;
    }
    held_->chunks.insert(held_->chunks.begin(), std::string(data, count));
  }
  // One waiting for its turn or a wake is read again when that comes.
  if (!output_.Congested() && !Held()) QueueRescan();
}

int TCustomWinSocket::ReceiveBuf(void* buf, int count) {
  if (state_ != State::Open) return -1;
  if (count <= 0) return 0;
  char* out = static_cast<char*>(buf);
  ReadEvent* read = Reading(this);
  size_t got = 0;
  if (held_) {
    got = TakeHeld(out, static_cast<size_t>(count));
  } else {
    if (read && read->pos < read->len) {
      got = std::min(static_cast<size_t>(count), read->len - read->pos);
      std::memcpy(out, read->buf + read->pos, got);
      read->pos += got;
    }
    // The rest of the count from the kernel, so the handler's chunks stay what they were.
    while (got < static_cast<size_t>(count) && (!read || static_cast<size_t>(read->avail) > got)) {
      const size_t asked = static_cast<size_t>(count) - got;
      ssize_t r = ::recv(fd_.get(), out + got, asked, 0);
      if (r > 0) {
        got += static_cast<size_t>(r);
        rxEmpty_ = static_cast<size_t>(r) < asked;
        break;
      }
      if (r == 0) {
        peerClosed_ = true;
        rxEmpty_ = true;
        if (read) read->avail = static_cast<int>(got);
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        rxEmpty_ = true;
        if (read) read->avail = static_cast<int>(got);
        break;
      }
      if (got > 0) break;  // the failure shows again on the next receive
      Fail(errno, TErrorEvent::eeReceive);
      return -1;
    }
  }
  if (read) read->avail = got >= static_cast<size_t>(read->avail) ? 0 : read->avail - static_cast<int>(got);
  return static_cast<int>(got);
}

std::string_view TCustomWinSocket::ReceiveInPlace(size_t count) {
  ReadEvent* read = Reading(this);
  if (state_ != State::Open || held_ || !read || read->pos >= read->len) return {};
  const size_t got = std::min(count, read->len - read->pos);
  const std::string_view bytes(read->buf + read->pos, got);
  read->pos += got;
  read->avail = got >= static_cast<size_t>(read->avail) ? 0 : read->avail - static_cast<int>(got);
  return bytes;
}

int TCustomWinSocket::SendText(std::string text) {
  if (state_ != State::Open) return -1;
  if (text.empty()) return 0;
  int count = static_cast<int>(std::min<size_t>(text.size(), INT32_MAX));
  output_.AddText(std::move(text));
  RequestFlush();
  return state_ == State::Open ? count : -1;
}

bool TCustomWinSocket::SendShared(std::shared_ptr<const std::string> bytes, size_t offset, size_t length) {
  if (state_ != State::Open) return false;
  output_.AddShared(std::move(bytes), offset, length);
  RequestFlush();
  return state_ == State::Open;
}

bool TCustomWinSocket::SendStream(platform::TFileStream stream) {
  const int64_t size = stream.Size();
  return SendStream(std::move(stream), 0, size);
}

bool TCustomWinSocket::SendStream(platform::TFileStream stream, int64_t offset, int64_t length) {
  if (state_ != State::Open) return false;
  if (!output_.AddFile(std::move(stream), offset, length)) return true;
  RequestFlush();
  return state_ == State::Open;
}

bool TCustomWinSocket::SendSource(std::unique_ptr<platform::TBodySource> source) {
  if (state_ != State::Open) return false;
  output_.AddSource(std::move(source));
  RequestFlush();
  return state_ == State::Open;
}

void TCustomWinSocket::Close() {
  if (state_ != State::Open) return;
  RaiseDisconnect();
  StartDraining();
}

void TCustomWinSocket::CloseAnswered() {
  if (state_ != State::Open) return;
  peerDone_ = true;
  Close();
}

int64_t TCustomWinSocket::OutputUnsent() const {
  int inKernel = 0;
  if (!fd_ || ::ioctl(fd_.get(), SIOCOUTQ, &inKernel) != 0 || inKernel < 0) inKernel = 0;
  return output_.Unsent() + inKernel;
}

bool TCustomWinSocket::Abort() {
  if (state_ != State::Open) return false;
  RaiseDisconnect();
  Destroy();
  return true;
}

void TCustomWinSocket::RequestFlush() {
  // Inside this connection's own event the flush follows when the handler
  // returns; inside another's, at the end of the pass. Either way an answer's
  // head and body are handed to the kernel together.
  if (busy_) return;
  if (Loop().InPass())
    Loop().QueueFlush(ListPlaces().flush, this);
  else
    Flush();
}

TCustomWinSocket::Links& TCustomWinSocket::ListPlaces() {
  if (!links_) links_ = std::make_unique<Links>();
  return *links_;
}

void TCustomWinSocket::QueueRescan() { Loop().QueueRescan(ListPlaces().rescan, this); }

void TCustomWinSocket::FlushDue() {
  if (state_ == State::Open || state_ == State::Draining) Flush();
}

void TCustomWinSocket::ResumeDue() { FlushDue(); }

void TCustomWinSocket::ReadFirstInput() { HandleEvents(EPOLLIN); }

void TCustomWinSocket::RescanDue() {
  if (state_ != State::Dead) HandleEvents(EPOLLIN);
}

void TCustomWinSocket::LingerExpired() { Destroy(); }

bool TCustomWinSocket::TakeTurn() { return Loop().TakeTurn(ListPlaces().turn, this); }

void TCustomWinSocket::TurnDue() {
  if (state_ != State::Open || busy_) return;
  RaiseAfterWait(true);
}

void TCustomWinSocket::Wait() {
  if (state_ == State::Open) waiting_ = true;
}

void TCustomWinSocket::Wake() {
  if (waiting_ && state_ == State::Open) Loop().QueueWake(ListPlaces().wake, this);
}

void TCustomWinSocket::WakeDue() {
  if (state_ != State::Open) return;
  // Inside an event of its own (a nested pass): the wake waits for the next pass.
  if (busy_) {
    Loop().QueueWake(ListPlaces().wake, this);
    return;
  }
  waiting_ = false;
  RaiseAfterWait(false);
}

void TCustomWinSocket::RaiseAfterWait(bool turn) {
  // Inside the connection's own event, as a read is, so that what the owner
  // queues leaves when it returns.
  busy_ = true;
  if (turn)
    owner_->RaiseTurn(this);
  else
    owner_->RaiseWake(this);
  // What waited behind the request is read again, whether or not more has come.
  if (state_ == State::Open) {
    inputHeld_ = true;
    ProcessEvents(EPOLLIN);
  } else if (state_ == State::Draining && !output_.Empty()) {
    Flush();
  }
  FinishEvents();
}

void TCustomWinSocket::RaiseDisconnect() {
  // No event may follow this one, and a Close or send inside it must do nothing.
  state_ = State::Draining;
  held_.reset();
  owner_->RaiseDisconnect(this);
  disconnected_ = true;
}

void TCustomWinSocket::Fail(int err, TErrorEvent event) {
  if (state_ == State::Dead) return;
  if (state_ == State::Open) {
    state_ = State::Draining;
    owner_->RaiseError(this, event, platform::WinsockErrorFromErrno(err));
    RaiseDisconnect();
  }
  Destroy();
}

void TCustomWinSocket::StartDraining() {
  if (state_ != State::Draining) return;
  if (output_.Empty())
    Linger();
  else
    RequestFlush();
}

void TCustomWinSocket::Linger() {
  // Nothing waits unread and the peer means to send nothing more: a close
  // sends the FIN behind the answer, and no reset can follow it.
  if (peerDone_ && rxEmpty_) {
    Destroy();
    return;
  }
  state_ = State::Lingering;
  // A plain close with unread input would send a reset, and the peer could lose
  // the end of the answer; so end our side and wait for the peer's FIN.
  ::shutdown(fd_.get(), SHUT_WR);
  Loop().AddLingering(ListPlaces().linger, this);
  // Nothing unread waits: whatever comes later, the peer's FIN included, raises
  // a fresh edge, so there is no need to ask now. A FIN already read ends it here.
  if (rxEmpty_) {
    if (peerClosed_) Destroy();
    return;
  }
  Discard();
}

void TCustomWinSocket::Discard() {
  platform::TEventLoop::TLentBuffer buffer(Loop());
  for (;;) {
    ssize_t r = ::recv(fd_.get(), buffer.data(), platform::TEventLoop::kInputBufferSize, 0);
    if (r > 0) continue;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      rxEmpty_ = true;
      return;
    }
    if (r == 0) {
      peerClosed_ = true;
      rxEmpty_ = true;
      // Draining: the peer has ended its side, ours still has output to deliver.
      if (state_ == State::Draining) return;
    }
    Destroy();
    return;
  }
}

void TCustomWinSocket::Destroy() {
  if (state_ == State::Dead) return;
  state_ = State::Dead;
  links_.reset();
  output_.Clear();
  held_.reset();
  // Closing the descriptor also takes it out of the epoll set.
  fd_.reset();
  owner_->Retire(this);
}

void TCustomWinSocket::HandleEvents(uint32_t events) {
  if (state_ == State::Dead) return;
  if (busy_) {
    // A nested loop inside one of our handlers: the running call takes these up.
    pendingEvents_ |= events;
    return;
  }
  busy_ = true;
  ProcessEvents(events);
  FinishEvents();
}

void TCustomWinSocket::FinishEvents() {
  while (pendingEvents_ != 0 && state_ != State::Dead) {
    uint32_t more = std::exchange(pendingEvents_, 0);
    ProcessEvents(more);
  }
  busy_ = false;
}

void TCustomWinSocket::ProcessEvents(uint32_t events) {
  constexpr uint32_t kInput = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
  if (events & kInput) rxEmpty_ = false;
  switch (state_) {
    case State::Open:
      if (events & (EPOLLRDHUP | EPOLLHUP)) peerClosed_ = true;
      if (events & kInput) ReadInput();
      if (state_ != State::Open) break;
      if (events & EPOLLERR) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) {
          // A reset or a keep-alive timeout: the receive has failed.
          Fail(err, TErrorEvent::eeReceive);
          return;
        }
      }
      if (peerClosed_ && !inputDeferred_) {
        // The peer's orderly close, after the bytes that came before it were read.
        RaiseDisconnect();
        StartDraining();
      }
      break;
    case State::Draining:
      if (events & EPOLLERR) {
        Destroy();
        return;
      }
      if (events & kInput) Discard();
      break;
    case State::Lingering:
      if (events & kInput) Discard();
      return;
    case State::Dead:
      return;
  }
  if ((state_ == State::Open || state_ == State::Draining) && !output_.Empty()) Flush();
}

void TCustomWinSocket::ReadInput() {
  if (output_.Congested() || Held()) {
    inputDeferred_ = true;
    return;
  }
  inputDeferred_ = false;
  // Input given back is the handler's to take up, whether or not more has come.
  const bool held = inputHeld_;
  inputHeld_ = false;
  // One receive into a lent buffer tells both whether anything waits and what;
  // only a full buffer needs the kernel's count of the rest.
  platform::TEventLoop::TLentBuffer buffer(Loop());
  constexpr size_t kBufferSize = platform::TEventLoop::kInputBufferSize;
  size_t received = 0;
  bool more = true;
  int failed = 0;
  if (Buffered() == 0) {
    ssize_t r;
    do {
      r = ::recv(fd_.get(), buffer.data(), kBufferSize, 0);
    } while (r < 0 && errno == EINTR);
    more = false;
    if (r > 0) {
      received = static_cast<size_t>(r);
      more = received == kBufferSize;
      rxEmpty_ = !more;
    } else if (r == 0) {
      peerClosed_ = true;
      rxEmpty_ = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      failed = errno;
    } else {
      rxEmpty_ = true;
    }
    if (r <= 0 && !held) {
      if (failed) Fail(failed, TErrorEvent::eeReceive);
      return;
    }
  }
  int waiting = 0;
  if (more && ::ioctl(fd_.get(), FIONREAD, &waiting) != 0) waiting = 0;
  {
    const size_t avail = Buffered() + received + static_cast<size_t>(std::max(waiting, 0));
    ReadEvent read(this, buffer.data(), received, static_cast<int>(std::min<size_t>(avail, INT32_MAX)));
    owner_->RaiseRead(this);
    // What the handler left unread stays for its next read event (a closed connection discards it).
    if (read.pos < read.len && state_ == State::Open) KeepUnread(read.buf + read.pos, read.len - read.pos);
  }
  // A request waits for its turn or a wake: the peer's close, if it has come, counts after it.
  if (Held()) inputDeferred_ = true;
  // A receive that failed while held input was still to be handled fails now.
  if (failed && state_ == State::Open) Fail(failed, TErrorEvent::eeReceive);
}

void TCustomWinSocket::Flush() {
  // Slices take turns between connections; one alone takes smaller ones.
  const int64_t slice = owner_->ConnectionCount() == 1 ? TOutputWriter::kLoneSendfileSlice : TOutputWriter::kSendfileSlice;
  const TOutputWriter::TFlushResult result = writer_.Flush(output_, fd_.get(), state_ == State::Draining, slice);
  if (result.status == TOutputWriter::TFlush::Failed) {
    Fail(result.err, TErrorEvent::eeSend);
    return;
  }
  // Answers have gone out: input left unread while they backed up is read again.
  if (result.eased && inputDeferred_ && state_ == State::Open && !Held()) QueueRescan();
  if (result.status == TOutputWriter::TFlush::SliceDone)
    Loop().QueueResume(ListPlaces().resume, this);
  else if (result.status == TOutputWriter::TFlush::Drained && state_ == State::Draining)
    Linger();
}
