// The connection object: reads on demand of the read event, an output queue of
// texts and files (sendmsg and sendfile as the socket takes them), and the
// orderly close that does not lose the end of an answer.
#include "platform/clientsocket.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/serversocket.h"
#include "platform/winsockerrors.h"

namespace {
// Beyond this much queued output the peer is not read from until it drains.
constexpr size_t kMaxQueuedText = 1024 * 1024;
constexpr int kMaxQueuedFiles = 4;
// Files queued further back wait without a descriptor and are opened again at the head.
constexpr int kMaxOpenFiles = 4;
constexpr int kMaxIov = 16;
// Files this small are read and sent with the texts around them instead of by sendfile.
constexpr int64_t kMaxInlineFile = 16 * 1024;
constexpr size_t kMaxInlineBytes = 32 * 1024;
// A large file goes out in slices, one per connection and pass. Handing the
// kernel a whole large file in one sendfile measured at a third of the
// throughput of quarter-megabyte slices taken in turn with the other
// connections (half-megabyte slices were a little slower again, 128 KiB
// ones far slower).
constexpr int64_t kSendfileSlice = 256 * 1024;
}  // namespace

TCustomWinSocket::TCustomWinSocket(TServerSocket* owner, platform::UniqueFd fd, const sockaddr_in& peer)
    : owner_(owner), fd_(std::move(fd)), peerAddress_(peer.sin_addr.s_addr), peerPort_(peer.sin_port) {}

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

std::string TCustomWinSocket::RemoteHost() const {
  if (disconnected_) return std::string();
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = peerAddress_;
  peer.sin_port = peerPort_;
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return std::string();
  return host;
}

bool TCustomWinSocket::Congested() const {
  return queuedFiles_ > kMaxQueuedFiles || queuedText_ > kMaxQueuedText;
}

int TCustomWinSocket::ReceiveLength() {
  if (state_ != State::Open) return 0;
  if (Congested()) {
    inputDeferred_ = true;
    return 0;
  }
  // Within the read event the count is kept as bytes are taken: data arriving
  // meanwhile raises a fresh edge and so a later read event.
  if (const TServerSocket::ReadEvent* read = owner_->Reading(this)) return read->avail;
  int n = 0;
  if (::ioctl(fd_.get(), FIONREAD, &n) != 0) n = 0;
  return static_cast<int>(std::min<size_t>(Buffered() + static_cast<size_t>(n), INT32_MAX));
}

size_t TCustomWinSocket::Buffered() const {
  size_t n = 0;
  if (const TServerSocket::ReadEvent* read = owner_->Reading(this)) n = read->len - read->pos;
  if (heldBytes_) {
    const TServerSocket::HeldInput& held = owner_->heldInput_.find(this)->second;
    n += held.bytes.size() - held.pos;
  }
  return n;
}

size_t TCustomWinSocket::TakeBuffered(char* out, size_t count) {
  size_t got = 0;
  if (TServerSocket::ReadEvent* read = owner_->Reading(this); read && read->pos < read->len) {
    got = std::min(count, read->len - read->pos);
    std::memcpy(out, read->buf + read->pos, got);
    read->pos += got;
  }
  if (got < count && heldBytes_) {
    auto it = owner_->heldInput_.find(this);
    TServerSocket::HeldInput& held = it->second;
    size_t more = std::min(count - got, held.bytes.size() - held.pos);
    std::memcpy(out + got, held.bytes.data() + held.pos, more);
    held.pos += more;
    got += more;
    if (held.pos == held.bytes.size()) {
      owner_->heldInput_.erase(it);
      heldBytes_ = false;
    }
  }
  return got;
}

int TCustomWinSocket::ReceiveBuf(void* buf, int count) {
  if (state_ != State::Open) return -1;
  if (count <= 0) return 0;
  char* out = static_cast<char*>(buf);
  size_t got = TakeBuffered(out, static_cast<size_t>(count));
  TServerSocket::ReadEvent* read = owner_->Reading(this);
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
  if (read) read->avail = got >= static_cast<size_t>(read->avail) ? 0 : read->avail - static_cast<int>(got);
  return static_cast<int>(got);
}

int TCustomWinSocket::SendText(std::string text) {
  if (state_ != State::Open) return -1;
  if (text.empty()) return 0;
  int count = static_cast<int>(std::min<size_t>(text.size(), INT32_MAX));
  queuedText_ += text.size();
  // Room for an answer's head and body in one allocation (the storage goes when the queue empties).
  if (queue_.capacity() == 0) queue_.reserve(2);
  Output item;
  item.text = std::move(text);
  queue_.push_back(std::move(item));
  RequestFlush();
  return state_ == State::Open ? count : -1;
}

bool TCustomWinSocket::SendStream(platform::TFileStream stream) {
  if (state_ != State::Open) return false;
  int64_t size = stream.Size();
  if (size <= 0) return true;
  // A client pipelining many requests must not hold a descriptor for each answer.
  if (openFiles_ >= kMaxOpenFiles)
    stream.Park();
  else
    ++openFiles_;
  Output item;
  item.file = std::move(stream);
  item.fileLeft = size;
  queue_.push_back(std::move(item));
  ++queuedFiles_;
  RequestFlush();
  return state_ == State::Open;
}

void TCustomWinSocket::Close() {
  if (state_ != State::Open) return;
  RaiseDisconnect();
  StartDraining();
}

void TCustomWinSocket::RequestFlush() {
  // Inside this connection's own event the flush follows when the handler
  // returns; inside another's, at the end of the pass. Either way an answer's
  // head and body are handed to the kernel together.
  if (busy_) return;
  if (owner_->InPass())
    owner_->QueueFlush(this);
  else
    Flush();
}

void TCustomWinSocket::RaiseDisconnect() {
  // No event may follow this one, and a Close or send inside it must do nothing.
  state_ = State::Draining;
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
  if (QueueEmpty())
    Linger();
  else
    RequestFlush();
}

void TCustomWinSocket::Linger() {
  state_ = State::Lingering;
  // A plain close with unread input would send a reset, and the peer could lose
  // the end of the answer; so end our side and wait for the peer's FIN.
  ::shutdown(fd_.get(), SHUT_WR);
  owner_->AddLingering(this);
  // Nothing unread waits: whatever comes later, the peer's FIN included, raises
  // a fresh edge, so there is no need to ask now. A FIN already read ends it here.
  if (rxEmpty_) {
    if (peerClosed_) Destroy();
    return;
  }
  Discard();
}

void TCustomWinSocket::Discard() {
  for (;;) {
    ssize_t r = ::recv(fd_.get(), owner_->Scratch(), owner_->ScratchSize(), 0);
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
  owner_->RemoveLingering(this);
  owner_->RemoveResume(this);
  queue_.clear();
  head_ = 0;
  queuedText_ = 0;
  queuedFiles_ = 0;
  openFiles_ = 0;
  if (heldBytes_) {
    owner_->heldInput_.erase(this);
    heldBytes_ = false;
  }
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
      if (events & kInput) ReadPass();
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
  if ((state_ == State::Open || state_ == State::Draining) && !QueueEmpty()) Flush();
}

void TCustomWinSocket::HoldInput() {
  if (state_ != State::Open) return;
  inputHeld_ = true;
  inputDeferred_ = true;
  if (!Congested()) owner_->QueueRescan(this);
}

void TCustomWinSocket::ReadPass() {
  if (Congested()) {
    inputDeferred_ = true;
    return;
  }
  inputDeferred_ = false;
  // Input the handler holds is its to take up, whether or not more has come.
  const bool held = inputHeld_;
  inputHeld_ = false;
  // One receive into a lent buffer tells both whether anything waits and what;
  // only a full buffer needs the kernel's count of the rest.
  TServerSocket::InputBuffer buffer(*owner_);
  size_t received = 0;
  bool more = true;
  int failed = 0;
  if (Buffered() == 0) {
    ssize_t r;
    do {
      r = ::recv(fd_.get(), buffer.data(), TServerSocket::kInputBufferSize, 0);
    } while (r < 0 && errno == EINTR);
    more = false;
    if (r > 0) {
      received = static_cast<size_t>(r);
      more = received == TServerSocket::kInputBufferSize;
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
    TServerSocket::ReadEvent read(*owner_, this, buffer.data(), received,
                                  static_cast<int>(std::min<size_t>(avail, INT32_MAX)));
    owner_->RaiseRead(this);
    // What the handler left unread stays for its next read event (a closed connection discards it).
    if (read.pos < read.len && state_ == State::Open) {
      owner_->heldInput_[this].bytes.append(read.buf + read.pos, read.len - read.pos);
      heldBytes_ = true;
    }
  }
  // A receive that failed while held input was still to be handled fails now.
  if (failed && state_ == State::Open) Fail(failed, TErrorEvent::eeReceive);
}

void TCustomWinSocket::PopHead() {
  Output& item = queue_[head_];
  if (item.file) {
    --queuedFiles_;
    if (!item.file->Parked()) --openFiles_;
  }
  item = Output();
  ++head_;
  if (head_ == queue_.size()) {
    // An idle keep-alive connection holds no queue storage: ten thousand of
    // them would otherwise keep a few hundred bytes each.
    std::vector<Output>().swap(queue_);
    head_ = 0;
  } else if (head_ >= 32 && head_ * 2 >= queue_.size()) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  if (inputDeferred_ && state_ == State::Open && !Congested()) owner_->QueueRescan(this);
}

bool TCustomWinSocket::Inlinable(const Output& o) const {
  return o.file && !o.file->Parked() && o.fileLeft > 0 && o.fileLeft <= kMaxInlineFile;
}

void TCustomWinSocket::HoldPartialSegments(bool hold) {
  if (hold == partialHeld_) return;
  // Nagle's rule instead of TCP_NODELAY: a partial segment waits while earlier
  // ones are unacknowledged. Switching back sends what waits at once.
  int noDelay = hold ? 0 : 1;
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  partialHeld_ = hold;
}

int64_t TCustomWinSocket::SegmentAligned(int64_t count) const {
  // The bytes not yet sent (an answer's head, or what the last slice left)
  // plus the slice make whole segments, so the slice's end leaves none partial.
  int mss = 0;
  int unsent = 0;
  socklen_t len = sizeof mss;
  if (::getsockopt(fd_.get(), IPPROTO_TCP, TCP_MAXSEG, &mss, &len) != 0 || mss <= 0 ||
      ::ioctl(fd_.get(), SIOCOUTQNSD, &unsent) != 0 || unsent < 0)
    return count;
  int64_t aligned = (count + unsent) / mss * mss - unsent;
  return aligned > 0 ? aligned : count;
}

void TCustomWinSocket::Flush() {
  int64_t fileBytes = 0;
  bool forceSendfile = false;
  while (!QueueEmpty()) {
    Output& item = queue_[head_];
    if (!item.file || (Inlinable(item) && !forceSendfile)) {
      // Texts, and small files read in beside them, go out in one sendmsg:
      // an answer's head and a small body leave in one segment. (The last few
      // kilobytes of a large file come this way too, so they must not wait.)
      HoldPartialSegments(false);
      iovec iov[kMaxIov];
      char inlined[kMaxInlineBytes];
      size_t inlinedUsed = 0;
      int count = 0;
      size_t i = head_;
      bool stopped = false;  // a file read short: its rest goes by sendfile, which sees the shortfall
      for (; i < queue_.size() && count < kMaxIov && !stopped; ++i, ++count) {
        Output& o = queue_[i];
        if (!o.file) {
          iov[count].iov_base = o.text.data() + o.sent;
          iov[count].iov_len = o.text.size() - o.sent;
          continue;
        }
        if (!Inlinable(o) || inlinedUsed + static_cast<size_t>(o.fileLeft) > sizeof inlined) break;
        ssize_t got;
        do {
          got = ::pread(o.file->Handle(), inlined + inlinedUsed, static_cast<size_t>(o.fileLeft), o.fileOffset);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) break;
        iov[count].iov_base = inlined + inlinedUsed;
        iov[count].iov_len = static_cast<size_t>(got);
        inlinedUsed += static_cast<size_t>(got);
        stopped = got < o.fileLeft;
      }
      if (count == 0) {
        // A small file at the head that could not be read in: sendfile takes it.
        forceSendfile = true;
        continue;
      }
      if (stopped) --i;
      int flags = MSG_NOSIGNAL;
      // A file follows: hold the partial segment so the head and the body's
      // first bytes share a packet.
      if (i < queue_.size() && queue_[i].file) flags |= MSG_MORE;
      // The last bytes of a closing connection: held for the shutdown that
      // follows at once, so the FIN rides on the answer's last segment.
      if (state_ == State::Draining && i == queue_.size()) flags |= MSG_MORE;
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<size_t>(count);
      ssize_t r = ::sendmsg(fd_.get(), &msg, flags);
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        Fail(errno, TErrorEvent::eeSend);
        return;
      }
      size_t left = static_cast<size_t>(r);
      for (int k = 0; k < count && left > 0; ++k) {
        Output& h = queue_[head_];
        size_t part = std::min(left, iov[k].iov_len);
        left -= part;
        if (!h.file) {
          queuedText_ -= part;
          h.sent += part;
          if (h.sent < h.text.size()) break;
        } else {
          h.fileOffset += static_cast<off_t>(part);
          h.fileLeft -= static_cast<int64_t>(part);
          fileBytes += static_cast<int64_t>(part);
          if (h.fileLeft > 0) break;
        }
        PopHead();
      }
    } else {
      // One slice of file bytes per call; the rest waits for the next pass,
      // behind the other connections.
      if (fileBytes >= kSendfileSlice) {
        owner_->QueueResume(this);
        return;
      }
      if (item.file->Parked()) {
        if (!item.file->Reopen()) {
          // Gone or replaced: the head already sent announced a file that is no longer there.
          Fail(ECONNABORTED, TErrorEvent::eeSend);
          return;
        }
        ++openFiles_;
      }
      int64_t want = std::min(item.fileLeft, kSendfileSlice - fileBytes);
      if (want < item.fileLeft) want = SegmentAligned(want);
      // Every slice but a file's last leaves what partial segment remains to
      // be filled by the next one; the last goes out at once.
      HoldPartialSegments(want < item.fileLeft);
      ssize_t r = ::sendfile(fd_.get(), item.file->Handle(), &item.fileOffset, static_cast<size_t>(want));
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        Fail(errno, TErrorEvent::eeSend);
        return;
      }
      if (r == 0) {
        // The file is shorter than the length the answer announced.
        Fail(ECONNABORTED, TErrorEvent::eeSend);
        return;
      }
      item.fileLeft -= r;
      fileBytes += r;
      if (item.fileLeft == 0) PopHead();
    }
    if (state_ == State::Dead) return;
  }
  if (state_ == State::Draining) Linger();
}
