// A connection's queue of answers, texts and files, and how it goes out on a
// socket: sendmsg batches with small files read in, sendfile slices for large ones.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/filestream.h"

namespace platform {

class TOutputQueue {
 public:
  // Beyond this much queued output the peer is not read from until it drains.
  static constexpr size_t kMaxQueuedText = 1024 * 1024;
  static constexpr int kMaxQueuedFiles = 4;
  // Files queued further back wait without a descriptor and are opened again at the head.
  static constexpr int kMaxOpenFiles = 4;
  // Files this small are read and sent with the texts around them instead of by sendfile.
  static constexpr int64_t kMaxInlineFile = 16 * 1024;
  // A large file goes out in slices, one per connection and pass. Handing the
  // kernel a whole large file in one sendfile measured at a third of the
  // throughput of quarter-megabyte slices taken in turn with the other
  // connections (half-megabyte slices were a little slower again, 128 KiB
  // ones far slower).
  static constexpr int64_t kSendfileSlice = 256 * 1024;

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

  void AddText(std::string text);
  // Bytes shared with their owner (kept file contents): length bytes from offset, not copied.
  void AddShared(std::shared_ptr<const std::string> bytes, size_t offset, size_t length);
  // Queues exactly the size the file had when opened, or the part of it of
  // length bytes from offset; false (and nothing queued) when that is empty.
  bool AddFile(TFileStream stream, int64_t offset = 0, int64_t length = -1);
  bool Empty() const { return head_ == items_.size(); }
  // Bytes still to send, texts and files.
  int64_t Unsent() const;
  // True while more is queued than the peer should be let to ask for.
  bool Congested() const { return queuedFiles_ > kMaxQueuedFiles || queuedText_ > kMaxQueuedText; }
  // Drops everything queued, closing the files.
  void Clear();

  // Sends what the socket takes now. closing: these are the last bytes before
  // the sending side is shut down.
  TFlushResult Flush(int fd, bool closing);

 private:
  struct Item {
    std::string text;
    std::shared_ptr<const std::string> shared;  // in place of text when set
    size_t begin = 0, end = 0;                  // shared's part
    size_t sent = 0;
    // The text's or the shared part's bytes not yet sent.
    const char* Pending() const { return shared ? shared->data() + begin + sent : text.data() + sent; }
    size_t Length() const { return shared ? end - begin : text.size(); }
    std::optional<TFileStream> file;
    off_t fileOffset = 0;
    int64_t fileLeft = 0;
  };
  // One step of Flush: nullopt when it may go on with the next.
  using TStep = std::optional<TFlushResult>;
  TStep SendBatch(int fd, bool closing, bool& forceSendfile, int64_t& fileBytes);
  TStep SendSlice(int fd, int64_t& fileBytes);
  // Fills iov from the head on; count 0 when the head is a small file that could not be read in.
  int GatherBatch(iovec* iov, char* inlined, size_t& end);
  // Takes what one sendmsg sent off the items it came from.
  void Advance(size_t sent, const iovec* iov, int count, int64_t& fileBytes);
  static TStep AfterFailedSend(int err);
  void PopHead();
  void ParkBehindHead();
  bool Inlinable(const Item& o) const;
  // While a large file streams, a slice's last partial segment waits for the next slice.
  void HoldPartialSegments(int fd, bool hold);
  // count, or a little less so that it ends where a segment does.
  int64_t SegmentAligned(int fd, int64_t count);

  std::vector<Item> items_;  // items from head_ on are still to send
  size_t head_ = 0;
  size_t queuedText_ = 0;
  int queuedFiles_ = 0;
  int openFiles_ = 0;  // queued files holding a descriptor
  int mss_ = 0;  // the connection's segment size once asked; -1 when it cannot be
  bool partialHeld_ = false;  // TCP_NODELAY is off between the slices of a file
  bool eased_ = false;        // see TFlushResult, for the running Flush
};

}  // namespace platform
