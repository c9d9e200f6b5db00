// The disk side of uploads: files written, synced and named on a worker
// thread, in the order asked, so that the event loop never waits for a disk
// (in the loop itself for a folder in memory, where there is none to wait for).
// The loop hands bytes over and learns, in its own thread, when the worker
// has caught up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/uniquefd.h"

namespace platform {

class TUploadWriter {
 public:
  // What became of one file: the name it was given, or the errno that ended it.
  struct TOutcome {
    std::optional<std::string> name;
    int error = 0;
    int64_t size = 0;
  };

  // Writes into the folder `dir` names (shared: it is held for as long as the
  // worker may use it). caughtUp runs in the
  // event loop's thread once the worker has done all it was given, after a
  // CallWhenBelow or CallWhenIdle that said it would. inLoop: the folder is on
  // a file system in memory (TDiskRoom::inMemory), where nothing waits for a
  // disk; the work the worker would do is done in the calling thread when the
  // worker would start (a trip to it and back would cost more than the work),
  // a file's first bytes at once, and the CallWhen calls say there is nothing
  // to wait for.
  TUploadWriter(std::shared_ptr<const UniqueFd> dir, bool inLoop, std::function<void()> caughtUp);
  // The files already whole still get their names; the one under way is
  // dropped and leaves nothing.
  ~TUploadWriter();
  TUploadWriter(const TUploadWriter&) = delete;
  TUploadWriter& operator=(const TUploadWriter&) = delete;

  // A new file; the bytes written next go into it. The worker starts on them
  // once a buffer's worth waits or the file ends.
  void Begin();
  void Write(std::string_view bytes);
  // The file under way gets its name (NumberedName where it exists), or is dropped.
  void Commit(std::string name);
  void Discard();

  // Whether more than `bytes` wait to be written (CallWhenIdle: anything is
  // left to do); if so, caughtUp runs once the worker has done it all.
  bool CallWhenBelow(size_t bytes);
  bool CallWhenIdle();
  // The outcome of each Commit since the last call, in order.
  std::vector<TOutcome> TakeOutcomes();
  // The errno of the first write refused since the last Begin (0: none); the
  // rest of that file's bytes are dropped.
  int Failure() const;

 private:
  struct State;
  const bool inLoop_;
  std::shared_ptr<State> state_;
  std::shared_ptr<std::function<void()>> caughtUp_;
  // Begun and neither committed nor discarded.
  bool fileOpen_ = false;
  void Push(int kind, std::string bytes);
  void StartWorker();
  void DrainHere();
  // CallWhenBelow and CallWhenIdle: false when done(state) holds already.
  template <class Done>
  bool CallUnless(Done done);
  // In the loop: StartWorker was called with the lock held, and the ops are
  // to be run once it is let go.
  bool drainDue_ = false;
  // In the loop: how many more of the file's bytes are written at once.
  size_t straightLeft_ = 0;
};

}  // namespace platform
