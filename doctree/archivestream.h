// The bytes of a planned archive, in order, into a sink: the records as the
// layout makes them, each file read in bounded chunks with its CRC-32
// (libdeflate's) taken on the way, and the central directory once every entry has gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "doctree/archiveplan.h"
#include "fs/filestream.h"

class TArchiveStream {
 public:
  // A file is read this much at a time, as the output writer sends its slices.
  static constexpr size_t kChunk = 256 * 1024;
  // Records wait in one text until they reach this much, or bytes of a file follow.
  static constexpr size_t kRecordBatch = 64 * 1024;

  enum class TStatus : uint8_t {
    More,    // Step again
    Done,    // every planned byte has gone to the sink
    Failed,  // a file could not be opened or ended early; Failure() names it
  };
  using TSink = std::function<void(std::span<const char>)>;

  explicit TArchiveStream(std::shared_ptr<const TArchivePlan> plan);
  ~TArchiveStream();
  TArchiveStream(TArchiveStream&&) noexcept;
  TArchiveStream& operator=(TArchiveStream&&) noexcept;

  // The next bytes as one piece, valid until the next call: a batch of records
  // or one chunk of a file (at most kChunk). Empty once the stream is done or
  // failed. Sent as they are, without a copy, by the connection's writer. A
  // file that grew since the plan gives its planned bytes only; one that
  // shrank fails the stream, after the records made before it.
  TStatus Pull(std::span<const char>& piece);
  // Pieces into the sink until about maxBytes have gone (at most one piece more).
  TStatus Step(const TSink& sink, uint64_t maxBytes = kChunk);
  // Steps until done or failed.
  TStatus Run(const TSink& sink);
  // The planned bytes not yet handed out.
  uint64_t Left() const { return plan_->TotalLength() - produced_; }
  TStatus Status() const;
  // The bytes handed to the sink so far.
  uint64_t Produced() const { return produced_; }
  // The file that failed the stream, and how: "<Linux path>: ...".
  const std::string& Failure() const { return failure_; }

 private:
  enum class TStage : uint8_t { Header, Data, Descriptor, Central, End, Done, Failed };

  // Each takes the stream one stage on, making records (file bytes are Pull's).
  void Advance();
  void Header();
  void Descriptor();
  void Central();
  void End();
  bool OpenFile(const TArchiveEntry& entry);
  // Reads the entry's next chunk into chunk_, taking its CRC; 0 when that failed the stream.
  size_t ReadChunk(const TArchiveEntry& entry);
  // Whether the stream stands at file bytes still to read.
  bool AtFileBytes() const;
  void Fail(const TArchiveEntry& entry, const std::string& what);

  std::shared_ptr<const TArchivePlan> plan_;
  TStage stage_ = TStage::Header;
  size_t entry_ = 0;   // the entry going out, or the next central record
  uint64_t done_ = 0;  // of the entry's bytes
  uint32_t crc_ = 0;
  std::vector<uint32_t> crcs_;  // each entry's, for its central record
  std::optional<platform::TFileStream> file_;
  std::unique_ptr<char[]> chunk_;  // made at the first file's bytes
  std::string records_;            // made and not yet handed on
  bool recordsPulled_ = false;     // records_ was handed out by Pull and goes at the next call
  uint64_t produced_ = 0;
  std::string failure_;
};
