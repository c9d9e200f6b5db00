/*
 * Writes connection log lines that should carry the peer's host name, holding them briefly while
 * the name is looked up. Write either logs at once or queues the line under a ticket; the wait
 * then ends by an answer, by Release or by the timer. These ways out meet in WriteOut, which
 * removes the wait and logs its lines in order. One timer serves the whole queue, set for its
 * front.
 */
#include "host/connectionlines.h"

#include <QTimer>
#include <algorithm>

TConnectionLines::TConnectionLines(const TEventLog& log) : log_(log) {}

TConnectionLines::~TConnectionLines() { ReleaseAll(); }

TPeerNames& TConnectionLines::Names() {
  if (!names_) {
    names_ = std::make_unique<TPeerNames>(
        [this](in_addr_t address, const std::string& name) { Answered(address, name); });
  }
  return *names_;
}

// A line joins its connection's wait even when it needs no name itself, or it would overtake the
// earlier ones. A ticket whose wait has ended matches nothing, and the line is handled as a first
// one.
uint64_t TConnectionLines::Write(uint64_t ticket, in_addr_t address, const std::string& label, const std::string& text,
                                 bool named) {
  Line line{label, text, named};
  if (ticket != 0) {
    auto held = std::find_if(waiting_.begin(), waiting_.end(), [ticket](const Wait& w) { return w.ticket == ticket; });
    if (held != waiting_.end()) {
      held->lines.push_back(std::move(line));
      return ticket;
    }
  }
  if (!named || address == INADDR_ANY) {
    WriteLine(line, std::string());
    return 0;
  }
  if (std::optional<std::string> name = Names().Known(address)) {
    WriteLine(line, *name);
    return 0;
  }
  // The wait is listed before the name is asked for: an answer from /etc/hosts
  // comes inside Ask and ends it there.
  const uint64_t mine = nextTicket_++;
  waiting_.push_back(Wait{mine, address, Clock::now() + kWait, {std::move(line)}});
  // Nothing will answer when Ask returns false, so the line goes out now.
  if (!Names().Ask(address)) Release(mine);
  ArmTimer();
  return mine;
}

void TConnectionLines::Release(uint64_t ticket) {
  auto held = std::find_if(waiting_.begin(), waiting_.end(), [ticket](const Wait& w) { return w.ticket == ticket; });
  if (held == waiting_.end()) return;
  const size_t i = static_cast<size_t>(held - waiting_.begin());
  WriteOut(i, NameNow(held->address));
  ArmTimer();
}

void TConnectionLines::ReleaseAll() {
  while (!waiting_.empty()) WriteOut(0, NameNow(waiting_.front().address));
  if (timer_) timer_->stop();
}

// The index stays put after a WriteOut, since the erase moves the next wait into that place.
void TConnectionLines::Answered(in_addr_t address, const std::string& name) {
  // Every connection from there that still waits, in the order they came.
  for (size_t i = 0; i < waiting_.size();) {
    if (waiting_[i].address == address)
      WriteOut(i, name);
    else
      ++i;
  }
  ArmTimer();
}

void TConnectionLines::Expire() {
  const Clock::time_point now = Clock::now();
  while (!waiting_.empty() && waiting_.front().due <= now) {
    // Copied because WriteOut removes the front element.
    const in_addr_t address = waiting_.front().address;
    // The connections after this one from there are not held for the same answer.
    Names().GiveUp(address);
    WriteOut(0, NameNow(address));
  }
  ArmTimer();
}

// Every wait lasts kWait and joins at the back, so the front is due first. The time left is
// rounded up: with 1.2 ms to go the timer gets 2 ms, whereas 1 ms could wake Expire before
// anything is due. An overdue wait gives 0.
void TConnectionLines::ArmTimer() {
  if (waiting_.empty()) {
    if (timer_) timer_->stop();
    return;
  }
  if (!timer_) {
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Expire(); });
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(waiting_.front().due - Clock::now());
  timer_->start(static_cast<int>(std::max<int64_t>(left.count(), 0)));
}

void TConnectionLines::WriteOut(size_t i, const std::string& name) {
  // Off the list first: nothing written may find it there again.
  Wait wait = std::move(waiting_[i]);
  waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
  for (const Line& line : wait.lines) WriteLine(line, name);
}

// An empty result stands for no name known. It does not create the resolver just to ask it.
std::string TConnectionLines::NameNow(in_addr_t address) const {
  if (!names_ || address == INADDR_ANY) return std::string();
  return names_->Known(address).value_or(std::string());
}

// Only the name passes through LogSafe, as it comes from a lookup; label and text are written as
// given.
void TConnectionLines::WriteLine(const Line& line, const std::string& name) const {
  log_.WriteLog(line.named ? line.label + " " + LogSafe(name) + line.text : line.label + line.text);
}
