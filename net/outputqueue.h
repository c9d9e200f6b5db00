// A connection's queue of answers: texts, bytes shared with their owner,
// files and bodies made as they go, in order, with the counts that say when it is congested. How it goes
// out on a socket is the writer's (net/outputwriter.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fs/filestream.h"
#include "net/bodysource.h"

namespace platform {

class TOutputQueue {
 public:
  // Beyond this much queued output the peer is not read from until it drains.
  static constexpr size_t kMaxQueuedText = 1024 * 1024;
  static constexpr int kMaxQueuedFiles = 4;
  // Files queued further back wait without a descriptor and are opened again at the head.
  static constexpr int kMaxOpenFiles = 4;

  void AddText(std::string text);
  // Bytes shared with their owner (kept file contents): length bytes from offset, not copied.
  void AddShared(std::shared_ptr<const std::string> bytes, size_t offset, size_t length);
  // Queues exactly the size the file had when opened, or the part of it of
  // length bytes from offset; false (and nothing queued) when that is empty.
  bool AddFile(TFileStream stream, int64_t offset = 0, int64_t length = -1);
  // A body pulled piece by piece as the peer takes it; counts as a queued file.
  void AddSource(std::unique_ptr<TBodySource> source);
  bool Empty() const { return head_ == items_.size(); }
  // Bytes still to send, texts and files.
  int64_t Unsent() const;
  // True while more is queued than the peer should be let to ask for.
  bool Congested() const { return queuedFiles_ > kMaxQueuedFiles || queuedText_ > kMaxQueuedText; }
  // Drops everything queued, closing the files.
  void Clear();

 private:
  friend class TOutputWriter;
  struct Item {
    std::string text;
    std::shared_ptr<const std::string> shared;  // in place of text when set
    size_t begin = 0, end = 0;                  // shared's part
    size_t sent = 0;
    // In place of text when set: the piece pulled last is what is sent.
    std::unique_ptr<TBodySource> source;
    std::span<const char> piece;
    // The text's, the shared part's or the piece's bytes not yet sent.
    const char* Pending() const {
      return source ? piece.data() + sent : shared ? shared->data() + begin + sent : text.data() + sent;
    }
    size_t Length() const { return source ? piece.size() : shared ? end - begin : text.size(); }
    std::optional<TFileStream> file;
    off_t fileOffset = 0;
    int64_t fileLeft = 0;
  };
  // The head has gone out whole; notes when that eased the congestion.
  void PopHead();
  // Lets the descriptors of the files behind the head go.
  void ParkBehindHead();

  std::vector<Item> items_;  // items from head_ on are still to send
  size_t head_ = 0;
  size_t queuedText_ = 0;
  int queuedFiles_ = 0;  // files and sources
  int openFiles_ = 0;  // queued files holding a descriptor
  bool eased_ = false;  // an item went out whole and left the queue no longer congested
};

}  // namespace platform
