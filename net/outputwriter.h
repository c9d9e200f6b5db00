// How a connection's output queue goes out on its socket: sendmsg batches of
// texts with small files read in, sendfile slices for large files, pieces of
// made bodies, and the segment shaping between them.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/outputqueue.h"

namespace platform {

class TOutputWriter {
 public:
  // Files this small are read and sent with the texts around them instead of by sendfile.
  static constexpr int64_t kMaxInlineFile = 16 * 1024;
  // A large file goes out in slices, one per connection and pass. Handing the
  // kernel a whole large file in one sendfile measured at a third of the
  // throughput of slices taken in turn with the other connections (128 KiB
  // ones far slower). A megabyte's slice against a quarter's: 1 MiB answers
  // over 16 connections 1.17x, each slice a pass of its own costing a return
  // to the Qt loop.
  static constexpr int64_t kSendfileSlice = 1024 * 1024;
  // The slice of the only connection open: quarter-megabyte slices took one
  // 1 GiB download over loopback 1.13x faster than 1 MiB ones at 0.87x the
  // CPU. Between slices the client's ACKs are taken in its own context and it
  // reads on instead of sleeping. Over 16 connections they cost 1.16x the CPU
  // an answer, so those keep the megabyte.
  static constexpr int64_t kLoneSendfileSlice = 256 * 1024;

  enum class TFlush : uint8_t {
    Drained,    // the queue is empty
    Blocked,    // the socket takes no more now
    SliceDone,  // a file's slice went out; the rest waits for another call
    Failed,     // the send failed, or a file no longer holds what was announced
  };
  struct TFlushResult {
    TFlush status;
    int err = 0;  // errno when Failed
    // An item went out whole and left the queue no longer congested.
    bool eased = false;
  };

  // Sends what the socket fd takes now from the queue. closing: these are the
  // last bytes before the sending side is shut down. slice: the file bytes a
  // call sends at most.
  TFlushResult Flush(TOutputQueue& queue, int fd, bool closing, int64_t slice = kSendfileSlice);

 private:
  using Item = TOutputQueue::Item;
  // One step of Flush: nullopt when it may go on with the next.
  using TStep = std::optional<TFlushResult>;
  TStep SendBatch(TOutputQueue& q, int fd, bool closing, bool& forceSendfile, int64_t& fileBytes);
  TStep SendSlice(TOutputQueue& q, int fd, int64_t slice, int64_t& fileBytes);
  // The next piece of the made body at the head, unless the pass's slice is spent.
  TStep PullPiece(TOutputQueue& q, int64_t fileBytes);
  // Fills iov from the head on; count 0 when the head is a small file that could not be read in.
  static int GatherBatch(TOutputQueue& q, iovec* iov, char* inlined, size_t& end);
  // Takes what one sendmsg sent off the items it came from.
  static void Advance(TOutputQueue& q, size_t sent, const iovec* iov, int count, int64_t& fileBytes);
  static TStep AfterFailedSend(int err);
  static bool Inlinable(const Item& o);
  // count, or a little less so that it ends where a segment does.
  static int64_t SegmentAligned(int fd, int64_t count);
};

}  // namespace platform
