// The output writer: what the socket takes now, in sendmsg batches and sendfile slices.
#include "net/outputwriter.h"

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

bool TOutputWriter::Inlinable(const Item& o) {
  return o.file && !o.file->Parked() && o.fileLeft > 0 && o.fileLeft <= kMaxInlineFile;
}

int64_t TOutputWriter::SegmentAligned(int fd, int64_t count) {
  // The bytes not yet sent (an answer's head, or what the last slice left)
  // plus the slice make whole segments, so the slice's end leaves none partial.
  // The segment size is asked at each slice: it grows with the peer's window
  // after the first (on loopback from 32 KiB to 64 KiB).
  int mss = 0;
  socklen_t len = sizeof mss;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, &len) != 0 || mss <= 0) return count;
  int unsent = 0;
  if (::ioctl(fd, SIOCOUTQNSD, &unsent) != 0 || unsent < 0) return count;
  int64_t aligned = (count + unsent) / mss * mss - unsent;
  return aligned > 0 ? aligned : count;
}

// A send that failed with err: interrupted ones are tried again at once.
TOutputWriter::TStep TOutputWriter::AfterFailedSend(int err) {
  if (err == EINTR) return std::nullopt;
  if (err == EAGAIN || err == EWOULDBLOCK) return TFlushResult{TFlush::Blocked};
  return TFlushResult{TFlush::Failed, err};
}

TOutputWriter::TFlushResult TOutputWriter::Flush(TOutputQueue& q, int fd, bool closing, int64_t slice) {
  int64_t fileBytes = 0;
  bool forceSendfile = false;
  q.eased_ = false;
  TFlushResult result{TFlush::Drained};
  while (!q.Empty()) {
    const Item& item = q.items_[q.head_];
    TStep step = item.source && item.sent == item.piece.size() ? PullPiece(q, fileBytes)
                 : !item.file || (Inlinable(item) && !forceSendfile)
                     ? SendBatch(q, fd, closing, forceSendfile, fileBytes)
                     : SendSlice(q, fd, slice, fileBytes);
    if (step) {
      result = *step;
      break;
    }
  }
  // A peer that does not read holds one descriptor, for the file it is taking,
  // however many answers wait behind it.
  if (result.status == TFlush::Blocked) q.ParkBehindHead();
  result.eased = q.eased_;
  return result;
}

int TOutputWriter::GatherBatch(TOutputQueue& q, iovec* iov, char* inlined, size_t& end) {
  size_t inlinedUsed = 0;
  int count = 0;
  size_t i = q.head_;
  bool stopped = false;  // a file read short: its rest goes by sendfile, which sees the shortfall
  bool pieceTaken = false;  // a made body's piece: what follows it waits until the body is complete
  for (; i < q.items_.size() && count < kMaxIov && !stopped && !pieceTaken; ++i, ++count) {
    Item& o = q.items_[i];
    if (o.source) {
      if (o.sent == o.piece.size()) break;
      pieceTaken = true;
    }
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

TOutputWriter::TStep TOutputWriter::SendBatch(TOutputQueue& q, int fd, bool closing, bool& forceSendfile, int64_t& fileBytes) {
  // Texts, and small files read in beside them, go out in one sendmsg: an
  // answer's head and a small body leave in one segment.
  iovec iov[kMaxIov];
  char inlined[kMaxInlineBytes];
  size_t end = q.head_;
  const int count = GatherBatch(q, iov, inlined, end);
  if (count == 0) {
    // A small file at the head that could not be read in: sendfile takes it.
    forceSendfile = true;
    return std::nullopt;
  }
  int flags = MSG_NOSIGNAL;
  // A file follows: hold the partial segment so the head and the body's
  // first bytes share a packet.
  if (end < q.items_.size() && (q.items_[end].file || q.items_[end].source)) flags |= MSG_MORE;
  // The last bytes of a closing connection: held for the shutdown that
  // follows at once, so the FIN rides on the answer's last segment.
  if (closing && end == q.items_.size()) flags |= MSG_MORE;
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<size_t>(count);
  ssize_t r = ::sendmsg(fd, &msg, flags);
  if (r < 0) return AfterFailedSend(errno);
  Advance(q, static_cast<size_t>(r), iov, count, fileBytes);
  return std::nullopt;
}

void TOutputWriter::Advance(TOutputQueue& q, size_t sent, const iovec* iov, int count, int64_t& fileBytes) {
  size_t left = sent;
  for (int k = 0; k < count && left > 0; ++k) {
    Item& h = q.items_[q.head_];
    size_t part = std::min(left, iov[k].iov_len);
    left -= part;
    if (h.source) {
      // The piece's end leaves the body at the head, for its next piece.
      h.sent += part;
      fileBytes += static_cast<int64_t>(part);
      break;
    }
    if (!h.file) {
      q.queuedText_ -= part;
      h.sent += part;
      if (h.sent < h.Length()) break;
    } else {
      h.fileOffset += static_cast<off_t>(part);
      h.fileLeft -= static_cast<int64_t>(part);
      fileBytes += static_cast<int64_t>(part);
      if (h.fileLeft > 0) break;
    }
    q.PopHead();
  }
}

TOutputWriter::TStep TOutputWriter::PullPiece(TOutputQueue& q, int64_t fileBytes) {
  // A made body goes a slice's worth per pass, as a file does.
  if (fileBytes >= kSendfileSlice) return TFlushResult{TFlush::SliceDone};
  Item& item = q.items_[q.head_];
  item.sent = 0;
  const TBodySource::TPull pulled = item.source->Pull(item.piece);
  // The head already sent announced bytes the body can no longer give.
  if (pulled == TBodySource::TPull::Failed || (pulled == TBodySource::TPull::More && item.piece.empty()))
    return TFlushResult{TFlush::Failed, ECONNABORTED};
  if (item.piece.empty()) q.PopHead();
  return std::nullopt;
}

TOutputWriter::TStep TOutputWriter::SendSlice(TOutputQueue& q, int fd, int64_t slice, int64_t& fileBytes) {
  // One slice of file bytes per call; the rest waits for the next pass,
  // behind the other connections.
  if (fileBytes >= slice) return TFlushResult{TFlush::SliceDone};
  Item& item = q.items_[q.head_];
  if (item.file->Parked()) {
    // Gone or replaced: the head already sent announced a file that is no longer there.
    if (!item.file->Reopen()) return TFlushResult{TFlush::Failed, ECONNABORTED};
    ++q.openFiles_;
  }
  // A tail small enough to be read in goes with the slice before it, in the same sendfile.
  const int64_t budget =
      item.fileLeft - (slice - fileBytes) <= kMaxInlineFile ? item.fileLeft : slice - fileBytes;
  // TCP_NODELAY stays on: a slice that ends where a segment does leaves nothing
  // partial to send. (Nagle's rule between slices, tried instead, kept a
  // loopback client in step with the sender, asleep and woken for about every
  // segment.)
  const int64_t want = budget < item.fileLeft ? SegmentAligned(fd, budget) : budget;
  ssize_t r = ::sendfile(fd, item.file->Handle(), &item.fileOffset, static_cast<size_t>(want));
  if (r < 0) return AfterFailedSend(errno);
  // The file is shorter than the length the answer announced.
  if (r == 0) return TFlushResult{TFlush::Failed, ECONNABORTED};
  item.fileLeft -= r;
  fileBytes += r;
  // A slice cut short to end with a segment is the pass's whole slice: what the
  // cut left would only make a partial segment of its own.
  if (r == want && want < budget) fileBytes = slice;
  if (item.fileLeft == 0) q.PopHead();
  return std::nullopt;
}

}  // namespace platform
