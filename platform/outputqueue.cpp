// The output queue: texts and files in order, congestion counts, and the
// sending of what the socket takes now.
#include "platform/outputqueue.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {
constexpr int kMaxIov = 16;
constexpr size_t kMaxInlineBytes = 32 * 1024;
}  // namespace

void TOutputQueue::AddText(std::string text) {
  if (text.empty()) return;
  queuedText_ += text.size();
  // Room for an answer's head and body in one allocation (the storage goes when the queue empties).
  if (items_.capacity() == 0) items_.reserve(2);
  Item item;
  item.text = std::move(text);
  items_.push_back(std::move(item));
}

void TOutputQueue::AddShared(std::shared_ptr<const std::string> bytes, size_t offset, size_t length) {
  if (length == 0) return;
  queuedText_ += length;
  if (items_.capacity() == 0) items_.reserve(2);
  Item item;
  item.shared = std::move(bytes);
  item.begin = offset;
  item.end = offset + length;
  items_.push_back(std::move(item));
}

bool TOutputQueue::AddFile(TFileStream stream, int64_t offset, int64_t length) {
  const int64_t size = length < 0 ? stream.Size() : length;
  if (size <= 0) return false;
  // A client pipelining many requests must not hold a descriptor for each answer.
  if (openFiles_ >= kMaxOpenFiles)
    stream.Park();
  else
    ++openFiles_;
  Item item;
  item.file = std::move(stream);
  item.fileOffset = static_cast<off_t>(offset);
  item.fileLeft = size;
  items_.push_back(std::move(item));
  ++queuedFiles_;
  return true;
}

int64_t TOutputQueue::Unsent() const {
  int64_t unsent = 0;
  for (size_t i = head_; i < items_.size(); ++i)
    unsent += items_[i].file ? items_[i].fileLeft : static_cast<int64_t>(items_[i].Length() - items_[i].sent);
  return unsent;
}

void TOutputQueue::Clear() { *this = TOutputQueue(); }

void TOutputQueue::PopHead() {
  Item& item = items_[head_];
  if (item.file) {
    --queuedFiles_;
    if (!item.file->Parked()) --openFiles_;
  }
  item = Item();
  ++head_;
  if (head_ == items_.size()) {
    // An idle keep-alive connection holds no queue storage: ten thousand of
    // them would otherwise keep a few hundred bytes each.
    std::vector<Item>().swap(items_);
    head_ = 0;
  } else if (head_ >= 32 && head_ * 2 >= items_.size()) {
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  if (!Congested()) eased_ = true;
}

bool TOutputQueue::Inlinable(const Item& o) const {
  return o.file && !o.file->Parked() && o.fileLeft > 0 && o.fileLeft <= kMaxInlineFile;
}

void TOutputQueue::HoldPartialSegments(int fd, bool hold) {
  if (hold == partialHeld_) return;
  // Nagle's rule instead of TCP_NODELAY: a partial segment waits while earlier
  // ones are unacknowledged. Switching back sends what waits at once.
  int noDelay = hold ? 0 : 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  partialHeld_ = hold;
}

int64_t TOutputQueue::SegmentAligned(int fd, int64_t count) {
  // The bytes not yet sent (an answer's head, or what the last slice left)
  // plus the slice make whole segments, so the slice's end leaves none partial.
  // The segment size is asked once per connection.
  if (mss_ == 0) {
    socklen_t len = sizeof mss_;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss_, &len) != 0 || mss_ <= 0) mss_ = -1;
  }
  int unsent = 0;
  if (mss_ < 0 || ::ioctl(fd, SIOCOUTQNSD, &unsent) != 0 || unsent < 0) return count;
  int64_t aligned = (count + unsent) / mss_ * mss_ - unsent;
  return aligned > 0 ? aligned : count;
}

// A send that failed with err: interrupted ones are tried again at once.
TOutputQueue::TStep TOutputQueue::AfterFailedSend(int err) {
  if (err == EINTR) return std::nullopt;
  if (err == EAGAIN || err == EWOULDBLOCK) return TFlushResult{TFlush::Blocked};
  return TFlushResult{TFlush::Failed, err};
}

TOutputQueue::TFlushResult TOutputQueue::Flush(int fd, bool closing) {
  int64_t fileBytes = 0;
  bool forceSendfile = false;
  eased_ = false;
  TFlushResult result{TFlush::Drained};
  while (!Empty()) {
    const Item& item = items_[head_];
    TStep step = !item.file || (Inlinable(item) && !forceSendfile) ? SendBatch(fd, closing, forceSendfile, fileBytes)
                                                                 : SendSlice(fd, fileBytes);
    if (step) {
      result = *step;
      break;
    }
  }
  // A peer that does not read holds one descriptor, for the file it is taking,
  // however many answers wait behind it.
  if (result.status == TFlush::Blocked) ParkBehindHead();
  result.eased = eased_;
  return result;
}

void TOutputQueue::ParkBehindHead() {
  for (size_t i = head_ + 1; i < items_.size(); ++i) {
    std::optional<TFileStream>& file = items_[i].file;
    if (file && !file->Parked()) {
      file->Park();
      --openFiles_;
    }
  }
}

int TOutputQueue::GatherBatch(iovec* iov, char* inlined, size_t& end) {
  size_t inlinedUsed = 0;
  int count = 0;
  size_t i = head_;
  bool stopped = false;  // a file read short: its rest goes by sendfile, which sees the shortfall
  for (; i < items_.size() && count < kMaxIov && !stopped; ++i, ++count) {
    Item& o = items_[i];
    if (!o.file) {
      iov[count].iov_base = const_cast<char*>(o.Pending());
      iov[count].iov_len = o.Length() - o.sent;
      continue;
    }
    if (!Inlinable(o) || inlinedUsed + static_cast<size_t>(o.fileLeft) > kMaxInlineBytes) break;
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
  if (stopped) --i;
  end = i;
  return count;
}

TOutputQueue::TStep TOutputQueue::SendBatch(int fd, bool closing, bool& forceSendfile, int64_t& fileBytes) {
  // Texts, and small files read in beside them, go out in one sendmsg: an
  // answer's head and a small body leave in one segment. (The last few
  // kilobytes of a large file come this way too, so they must not wait.)
  HoldPartialSegments(fd, false);
  iovec iov[kMaxIov];
  char inlined[kMaxInlineBytes];
  size_t end = head_;
  const int count = GatherBatch(iov, inlined, end);
  if (count == 0) {
    // A small file at the head that could not be read in: sendfile takes it.
    forceSendfile = true;
    return std::nullopt;
  }
  int flags = MSG_NOSIGNAL;
  // A file follows: hold the partial segment so the head and the body's
  // first bytes share a packet.
  if (end < items_.size() && items_[end].file) flags |= MSG_MORE;
  // The last bytes of a closing connection: held for the shutdown that
  // follows at once, so the FIN rides on the answer's last segment.
  if (closing && end == items_.size()) flags |= MSG_MORE;
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<size_t>(count);
  ssize_t r = ::sendmsg(fd, &msg, flags);
  if (r < 0) return AfterFailedSend(errno);
  Advance(static_cast<size_t>(r), iov, count, fileBytes);
  return std::nullopt;
}

void TOutputQueue::Advance(size_t sent, const iovec* iov, int count, int64_t& fileBytes) {
  size_t left = sent;
  for (int k = 0; k < count && left > 0; ++k) {
    Item& h = items_[head_];
    size_t part = std::min(left, iov[k].iov_len);
    left -= part;
    if (!h.file) {
      queuedText_ -= part;
      h.sent += part;
      if (h.sent < h.Length()) break;
    } else {
      h.fileOffset += static_cast<off_t>(part);
      h.fileLeft -= static_cast<int64_t>(part);
      fileBytes += static_cast<int64_t>(part);
      if (h.fileLeft > 0) break;
    }
    PopHead();
  }
}

TOutputQueue::TStep TOutputQueue::SendSlice(int fd, int64_t& fileBytes) {
  // One slice of file bytes per call; the rest waits for the next pass,
  // behind the other connections.
  if (fileBytes >= kSendfileSlice) return TFlushResult{TFlush::SliceDone};
  Item& item = items_[head_];
  if (item.file->Parked()) {
    // Gone or replaced: the head already sent announced a file that is no longer there.
    if (!item.file->Reopen()) return TFlushResult{TFlush::Failed, ECONNABORTED};
    ++openFiles_;
  }
  // A tail small enough to be read in goes with the slice before it, in the same sendfile.
  const int64_t budget =
      item.fileLeft - (kSendfileSlice - fileBytes) <= kMaxInlineFile ? item.fileLeft : kSendfileSlice - fileBytes;
  const int64_t want = budget < item.fileLeft ? SegmentAligned(fd, budget) : budget;
  // Every slice but a file's last leaves what partial segment remains to
  // be filled by the next one; the last goes out at once.
  HoldPartialSegments(fd, want < item.fileLeft);
  ssize_t r = ::sendfile(fd, item.file->Handle(), &item.fileOffset, static_cast<size_t>(want));
  if (r < 0) return AfterFailedSend(errno);
  // The file is shorter than the length the answer announced.
  if (r == 0) return TFlushResult{TFlush::Failed, ECONNABORTED};
  item.fileLeft -= r;
  fileBytes += r;
  // A slice cut short to end with a segment is the pass's whole slice: what the
  // cut left would only make a partial segment of its own.
  if (r == want && want < budget) fileBytes = kSendfileSlice;
  if (item.fileLeft == 0) PopHead();
  return std::nullopt;
}

}  // namespace platform
