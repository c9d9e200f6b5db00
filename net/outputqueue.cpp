// The output queue: texts and files in order, and the congestion counts.
#include "net/outputqueue.h"

namespace platform {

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

void TOutputQueue::AddSource(std::unique_ptr<TBodySource> source) {
  Item item;
  item.source = std::move(source);
  items_.push_back(std::move(item));
  ++queuedFiles_;
}

int64_t TOutputQueue::Unsent() const {
  int64_t unsent = 0;
  for (size_t i = head_; i < items_.size(); ++i) {
    const Item& item = items_[i];
    unsent += item.file ? item.fileLeft : static_cast<int64_t>(item.Length() - item.sent);
    if (item.source) unsent += item.source->Left();
  }
  return unsent;
}

void TOutputQueue::Clear() { *this = TOutputQueue(); }

void TOutputQueue::PopHead() {
  Item& item = items_[head_];
  if (item.file) {
    --queuedFiles_;
    if (!item.file->Parked()) --openFiles_;
  }
  if (item.source) --queuedFiles_;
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

void TOutputQueue::ParkBehindHead() {
  for (size_t i = head_ + 1; i < items_.size(); ++i) {
    std::optional<TFileStream>& file = items_[i].file;
    if (file && !file->Parked()) {
      file->Park();
      --openFiles_;
    }
  }
}

}  // namespace platform
