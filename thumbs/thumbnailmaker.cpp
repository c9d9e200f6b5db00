/*
 * Runs MakeThumbnail on a thread pool and brings each result back to the maker's thread. Make
 * joins a request to one already waiting for the same version, or starts a new job; the job posts
 * its answer through home_, where it is cached and handed to the waiting callbacks. The waiting
 * map and the cache have no lock, so the maker's methods belong on its own thread.
 */
#include "thumbs/thumbnailmaker.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

struct VersionHash {
  size_t operator()(const platform::FileIdentity& v) const {
    uint64_t h = v.inode * 0x9E3779B97F4A7C15ULL ^ v.device;
    for (int64_t part : {v.size, v.modifiedNs, v.changedNs}) h = (h ^ static_cast<uint64_t>(part)) * 0x100000001B3ULL;
    return static_cast<size_t>(h);
  }
};

}  // namespace

struct TThumbnailMaker::State {
  explicit State(size_t maxWaiting, TThumbnailCache cache) : maxWaiting(maxWaiting), cache(std::move(cache)) {}
  size_t maxWaiting;
  TThumbnailCache cache;
  // Who waits for each version being made.
  std::unordered_map<platform::FileIdentity, std::vector<Done>, VersionHash> waiting;
};

TThumbnailMaker::TThumbnailMaker(int threads, size_t maxWaiting, TThumbnailCache cache)
    : state_(std::make_shared<State>(maxWaiting, std::move(cache))),
      home_(std::make_unique<QObject>()),
      pool_(std::make_unique<QThreadPool>()) {
  // Half of 12 processors is 6, cut to 4; half of 1 is 0, raised to 1.
  pool_->setMaxThreadCount(threads > 0 ? threads : std::clamp(QThread::idealThreadCount() / 2, 1, 4));
}

TThumbnailMaker::~TThumbnailMaker() {
  // No worker may post to home_ once it is gone; answers posted already go with it.
  pool_->clear();
  // clear removes only jobs not yet started; running ones still hold the raw home pointer.
  pool_->waitForDone();
}

std::shared_ptr<const TThumbnail> TThumbnailMaker::Kept(const platform::FileIdentity& version) {
  return state_->cache.Find(version);
}

size_t TThumbnailMaker::Pending() const { return state_->waiting.size(); }

const TThumbnailCache& TThumbnailMaker::Cache() const { return state_->cache; }

bool TThumbnailMaker::Make(const std::string& linuxPath, const platform::FileIdentity& version, Done done) {
  auto found = state_->waiting.find(version);
  if (found != state_->waiting.end()) {
    found->second.push_back(std::move(done));
    return true;
  }
  if (state_->waiting.size() >= state_->maxWaiting) return false;
  state_->waiting[version].push_back(std::move(done));
  // Weak, so an undelivered answer does not keep the state alive.
  std::weak_ptr<State> weak = state_;
  QObject* home = home_.get();
  pool_->start([weak, home, linuxPath, version] {
    auto made = std::make_shared<const TThumbnail>(MakeThumbnail(linuxPath, version));
    // Back in the maker's thread: the state is only ever touched there.
    QMetaObject::invokeMethod(
        home,
        [weak, version, made = std::move(made)] {
          std::shared_ptr<State> state = weak.lock();
          if (!state) return;
          // Taken out before the callbacks run, so one that calls Make again for this version
          // starts a new job instead of changing the list being walked.
          auto node = state->waiting.extract(version);
          if (node.empty()) return;
          // TooLarge and Undecodable are kept too, which spares repeating a failure for the same
          // version.
          if (made->outcome != TThumbnail::Outcome::Unreadable) state->cache.Keep(version, made);
          for (Done& callback : node.mapped()) callback(made);
        },
        Qt::QueuedConnection);
  });
  return true;
}
