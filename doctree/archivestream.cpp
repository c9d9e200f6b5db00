#include "doctree/archivestream.h"

#include <unistd.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

TArchiveStream::TArchiveStream(std::shared_ptr<const TArchivePlan> plan)
    : plan_(std::move(plan)), crcs_(plan_->entries.size()) {}

TArchiveStream::~TArchiveStream() = default;
TArchiveStream::TArchiveStream(TArchiveStream&&) noexcept = default;
TArchiveStream& TArchiveStream::operator=(TArchiveStream&&) noexcept = default;

TArchiveStream::TStatus TArchiveStream::Status() const {
  if (stage_ == TStage::Done) return TStatus::Done;
  if (stage_ == TStage::Failed) return TStatus::Failed;
  return TStatus::More;
}

TArchiveStream::TStatus TArchiveStream::Step(const TSink& sink, uint64_t maxBytes) {
  uint64_t made = 0;
  TStatus status = Status();
  std::span<const char> piece;
  while (made < std::max<uint64_t>(maxBytes, 1)) {
    status = Pull(piece);
    if (piece.empty()) break;
    sink(piece);
    made += piece.size();
  }
  return status;
}

TArchiveStream::TStatus TArchiveStream::Run(const TSink& sink) {
  while (Step(sink, SIZE_MAX) == TStatus::More) {
  }
  return Status();
}

void TArchiveStream::Advance() {
  switch (stage_) {
    case TStage::Header:
      Header();
      break;
    case TStage::Data:
      // Reached once the entry's bytes have all gone: Pull reads them.
      file_.reset();
      stage_ = TStage::Descriptor;
      break;
    case TStage::Descriptor:
      Descriptor();
      break;
    case TStage::Central:
      Central();
      break;
    case TStage::End:
      End();
      break;
    case TStage::Done:
    case TStage::Failed:
      break;
  }
}

void TArchiveStream::Header() {
  if (entry_ == plan_->entries.size()) {
    stage_ = TStage::Central;
    entry_ = 0;
    return;
  }
  const TArchiveEntry& entry = plan_->entries[entry_];
  // Opened before its header goes, so a file that is gone ends the archive at an entry's start.
  if (entry.size > 0 && !OpenFile(entry)) return;
  zipformat::AppendLocalHeader(records_, entry);
  crc_ = 0;
  done_ = 0;
  stage_ = TStage::Data;
}

bool TArchiveStream::OpenFile(const TArchiveEntry& entry) {
  file_ = platform::TFileStream::OpenRead(plan_->LinuxPath(entry));
  if (!file_) {
    Fail(entry, "cannot be opened");
  } else if (static_cast<uint64_t>(file_->Size()) < entry.size) {
    Fail(entry, "shrank from " + std::to_string(entry.size) + " to " + std::to_string(file_->Size()) + " bytes");
  }
  return stage_ != TStage::Failed;
}

size_t TArchiveStream::ReadChunk(const TArchiveEntry& entry) {
  if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(kChunk);
  // Never past the planned size: a file that grew is cut where the plan ends it.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, entry.size - done_));
  ssize_t got;
  do {
    got = ::pread(file_->Handle(), chunk_.get(), want, static_cast<off_t>(done_));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    Fail(entry, got == 0 ? "ended at byte " + std::to_string(done_) + " of " + std::to_string(entry.size)
                         : std::string("cannot be read: ") + std::strerror(errno));
    return 0;
  }
  const size_t n = static_cast<size_t>(got);
  crc_ = libdeflate_crc32(crc_, chunk_.get(), n);
  done_ += n;
  return n;
}

bool TArchiveStream::AtFileBytes() const {
  return stage_ == TStage::Data && done_ < plan_->entries[entry_].size;
}

TArchiveStream::TStatus TArchiveStream::Pull(std::span<const char>& piece) {
  piece = {};
  if (recordsPulled_) {
    produced_ += records_.size();
    records_.clear();
    recordsPulled_ = false;
  }
  // Records gather until a batch is full or file bytes come; those go out
  // from the chunk they were read into.
  while (Status() == TStatus::More && records_.size() < kRecordBatch) {
    if (AtFileBytes()) {
      if (!records_.empty()) break;
      const size_t n = ReadChunk(plan_->entries[entry_]);
      if (n == 0) break;
      piece = std::span<const char>(chunk_.get(), n);
      produced_ += n;
      return Status();
    }
    Advance();
  }
  // After a failure too: what was made before it is whole, and ends where the
  // failed entry would begin; the failure is told at the next call.
  if (!records_.empty()) {
    piece = std::span<const char>(records_.data(), records_.size());
    recordsPulled_ = true;
    return TStatus::More;
  }
  return Status();
}

void TArchiveStream::Descriptor() {
  zipformat::AppendDescriptor(records_, plan_->entries[entry_], crc_);
  crcs_[entry_++] = crc_;
  stage_ = TStage::Header;
}

void TArchiveStream::Central() {
  const std::vector<TArchiveEntry>& entries = plan_->entries;
  for (; entry_ < entries.size() && records_.size() < kRecordBatch; ++entry_)
    zipformat::AppendCentralRecord(records_, entries[entry_], crcs_[entry_]);
  if (entry_ == entries.size()) stage_ = TStage::End;
}

void TArchiveStream::End() {
  zipformat::AppendEndRecords(records_, plan_->End());
  crcs_ = {};
  stage_ = TStage::Done;
}

void TArchiveStream::Fail(const TArchiveEntry& entry, const std::string& what) {
  failure_ = plan_->LinuxPath(entry) + ": " + what;
  file_.reset();
  stage_ = TStage::Failed;
}
