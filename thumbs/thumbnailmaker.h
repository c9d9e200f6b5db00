// Thumbnails made on worker threads of their own, so the event loop never
// waits for a decode: the made ones kept (thumbs/thumbnailcache.h), one making
// per version however many ask for it, and a bound on the versions waiting.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "fs/filestream.h"
#include "thumbs/thumbnail.h"
#include "thumbs/thumbnailcache.h"

class QObject;
class QThreadPool;

class TThumbnailMaker {
 public:
  using Done = std::function<void(std::shared_ptr<const TThumbnail>)>;
  // Versions waiting or being made at once; more are refused.
  static constexpr size_t kMaxWaiting = 256;

  // threads 0: half the processors, from 1 to 4.
  explicit TThumbnailMaker(int threads = 0, size_t maxWaiting = kMaxWaiting, TThumbnailCache cache = TThumbnailCache());
  // Waits for the decodes under way; their answers are dropped.
  ~TThumbnailMaker();
  TThumbnailMaker(const TThumbnailMaker&) = delete;
  TThumbnailMaker& operator=(const TThumbnailMaker&) = delete;

  // The thumbnail made of this version and still kept, or null.
  std::shared_ptr<const TThumbnail> Kept(const platform::FileIdentity& version);
  // Makes the thumbnail of the file at linuxPath as `version` found it, and
  // hands it to `done` in the thread that made the maker (by its event loop),
  // never inside this call; kept unless the file was no longer that version. False
  // (and `done` never called) when kMaxWaiting versions are waiting already.
  bool Make(const std::string& linuxPath, const platform::FileIdentity& version, Done done);
  // Versions waiting or being made.
  size_t Pending() const;
  const TThumbnailCache& Cache() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  // Lives in the maker's thread: the workers' answers are delivered through it.
  std::unique_ptr<QObject> home_;
  std::unique_ptr<QThreadPool> pool_;
};
