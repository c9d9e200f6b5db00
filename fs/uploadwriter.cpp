#include "fs/uploadwriter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <cerrno>
#include <deque>
#include <mutex>
#include <utility>

#include "fs/uploadfile.h"

namespace platform {

namespace {
enum Kind { kBegin, kWrite, kCommit, kDiscard };
// Bytes handed over in a row share one buffer up to this size. The worker is
// started once this much waits or a file ends, so a small file takes one trip
// to it and a large one a trip a buffer.
constexpr size_t kJoinBytes = 512 * 1024;
// Buffers written out are kept for the next bytes, up to this many: no
// allocation (and no fresh pages to fault in) a buffer.
constexpr size_t kSpareBuffers = 20;
// A few are kept between uploads too, for the next one's first bytes.
constexpr size_t kPooledBuffers = 4;

struct TBufferPool {
  std::mutex lock;
  std::vector<std::string> buffers;
};
TBufferPool& Pool() {
  static TBufferPool pool;
  return pool;
}
}  // namespace

struct TUploadWriter::State {
  explicit State(std::shared_ptr<const UniqueFd> d) : dir(std::move(d)) {}
  ~State() {
    std::lock_guard guard(Pool().lock);
    while (!spare.empty() && Pool().buffers.size() < kPooledBuffers) {
      Pool().buffers.push_back(std::move(spare.back()));
      spare.pop_back();
    }
  }
  struct Op {
    int kind;
    std::string bytes;
  };
  std::shared_ptr<const UniqueFd> dir;
  mutable std::mutex lock;
  std::deque<Op> ops;
  size_t queued = 0;
  bool running = false;
  // caughtUp is to run when the worker next runs out of work.
  bool callWanted = false;
  std::vector<std::string> spare;
  int failure = 0;
  std::vector<TOutcome> outcomes;
  // Touched by the worker alone.
  std::optional<TArrivingFile> file;
  int fileFailure = 0;

  // Runs the ops until none is left; whether the loop asked to be called then.
  bool Drain();
  void WriteBytes(std::string_view bytes) {
    if (file && fileFailure == 0 && !file->Write(bytes.data(), bytes.size())) fileFailure = errno ? errno : EIO;
  }
  void Run(const Op& op) {
    switch (op.kind) {
      case kBegin:
        file.reset();
        fileFailure = 0;
        if (std::optional<TArrivingFile> made = TArrivingFile::Create(dir->get()))
          file.emplace(std::move(*made));
        else
          fileFailure = errno ? errno : EIO;
        break;
      case kWrite:
        WriteBytes(op.bytes);
        break;
      case kCommit: {
        TOutcome outcome;
        outcome.error = fileFailure;
        if (file && fileFailure == 0) {
          outcome.size = file->Size();
          outcome.name = file->Commit(op.bytes);
          if (!outcome.name) outcome.error = errno ? errno : EIO;
        } else if (!file && outcome.error == 0) {
          outcome.error = EBADF;
        }
        file.reset();
        std::lock_guard guard(lock);
        outcomes.push_back(std::move(outcome));
        break;
      }
      case kDiscard:
        file.reset();
        break;
    }
    NoteFailure();
  }
  void NoteFailure() {
    if (fileFailure == 0) return;
    std::lock_guard guard(lock);
    if (failure == 0) failure = fileFailure;
  }
};

TUploadWriter::TUploadWriter(std::shared_ptr<const UniqueFd> dir, bool inLoop, std::function<void()> caughtUp)
    : inLoop_(inLoop),
      state_(std::make_shared<State>(std::move(dir))),
      caughtUp_(std::make_shared<std::function<void()>>(std::move(caughtUp))) {}

TUploadWriter::~TUploadWriter() {
  // Files already whole still get their names; the one under way is dropped.
  // The worker keeps the state alive for as long as it runs; with no file
  // under way it is not called for.
  caughtUp_.reset();
  if (fileOpen_) Push(kDiscard, {});
}

void TUploadWriter::Begin() {
  {
    std::lock_guard guard(state_->lock);
    state_->failure = 0;
  }
  fileOpen_ = true;
  if (inLoop_) {
    // Nothing is queued in the loop between files: the file is made at once.
    straightLeft_ = kJoinBytes;
    state_->Run({kBegin, {}});
    return;
  }
  Push(kBegin, {});
}

void TUploadWriter::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (inLoop_) {
    // A file's first buffer's worth goes straight from the caller's bytes, no
    // copy: a small file is one write. A large one's further bytes are joined,
    // which keeps its reads in long runs between its writes (fewer wakes).
    if (bytes.size() <= straightLeft_) {
      straightLeft_ -= bytes.size();
      state_->WriteBytes(bytes);
      state_->NoteFailure();
      return;
    }
    straightLeft_ = 0;
  }
  std::string buffer;
  bool joined = false;
  {
    std::lock_guard guard(state_->lock);
    // The worker takes an op out before it runs it, so a queued one may still grow.
    if (!state_->ops.empty() && state_->ops.back().kind == kWrite &&
        state_->ops.back().bytes.size() + bytes.size() <= kJoinBytes) {
      state_->ops.back().bytes.append(bytes);
      state_->queued += bytes.size();
      if (!state_->running && state_->queued >= kJoinBytes) StartWorker();
      joined = true;
    } else if (!state_->spare.empty()) {
      buffer = std::move(state_->spare.back());
      state_->spare.pop_back();
    }
  }
  if (joined) {
    DrainHere();
    return;
  }
  if (buffer.capacity() == 0) {
    std::lock_guard guard(Pool().lock);
    if (!Pool().buffers.empty()) {
      buffer = std::move(Pool().buffers.back());
      Pool().buffers.pop_back();
    }
  }
  buffer.assign(bytes);
  Push(kWrite, std::move(buffer));
}

void TUploadWriter::Commit(std::string name) {
  fileOpen_ = false;
  Push(kCommit, std::move(name));
}

void TUploadWriter::Discard() {
  fileOpen_ = false;
  Push(kDiscard, {});
}

template <class Done>
bool TUploadWriter::CallUnless(Done done) {
  {
    std::lock_guard guard(state_->lock);
    if (done(*state_)) return false;
    state_->callWanted = !inLoop_;
    if (!state_->running) StartWorker();
  }
  DrainHere();
  return !inLoop_;
}

bool TUploadWriter::CallWhenBelow(size_t bytes) {
  return CallUnless([bytes](const State& s) { return s.queued <= bytes; });
}

bool TUploadWriter::CallWhenIdle() {
  return CallUnless([](const State& s) { return !s.running && s.ops.empty(); });
}

std::vector<TUploadWriter::TOutcome> TUploadWriter::TakeOutcomes() {
  std::lock_guard guard(state_->lock);
  return std::exchange(state_->outcomes, {});
}

int TUploadWriter::Failure() const {
  std::lock_guard guard(state_->lock);
  return state_->failure;
}

void TUploadWriter::Push(int kind, std::string bytes) {
  {
    std::lock_guard guard(state_->lock);
    if (kind == kWrite) state_->queued += bytes.size();
    state_->ops.push_back({kind, std::move(bytes)});
    if (state_->running || ((kind == kBegin || kind == kWrite) && state_->queued < kJoinBytes)) return;
    StartWorker();
  }
  DrainHere();
}

bool TUploadWriter::State::Drain() {
  std::unique_lock guard(lock);
  while (!ops.empty()) {
    Op op = std::move(ops.front());
    ops.pop_front();
    guard.unlock();
    Run(op);
    guard.lock();
    if (op.kind == kWrite) {
      queued -= std::min(queued, op.bytes.size());
      if (spare.size() < kSpareBuffers) {
        op.bytes.clear();
        spare.push_back(std::move(op.bytes));
      }
    }
  }
  running = false;
  return std::exchange(callWanted, false);
}

void TUploadWriter::DrainHere() {
  if (std::exchange(drainDue_, false)) state_->Drain();
}

// With the lock held. In the loop, the caller drains once it has let the lock go.
void TUploadWriter::StartWorker() {
  state_->running = true;
  if (inLoop_) {
    drainDue_ = true;
    return;
  }
  std::shared_ptr<State> state = state_;
  std::weak_ptr<std::function<void()>> caughtUp = caughtUp_;
  QThreadPool::globalInstance()->start([state, caughtUp] {
    if (!state->Drain()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [caughtUp] {
          if (const std::shared_ptr<std::function<void()>> call = caughtUp.lock(); call && *call) (*call)();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace platform
