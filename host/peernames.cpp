// Reverse lookups through c-ares, driven by the event loop: a notifier per
// socket and direction c-ares asks to watch, one timer for its next timeout.
#include "host/peernames.h"

#include <ares.h>
#include <fcntl.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

namespace {
// A lookup has this long, in two tries, to bring its answer; one that comes
// after the log lines were written still serves the next connections.
constexpr int kTryMs = 1000;
constexpr int kTries = 2;

void DestroyChannel(ares_channeldata* channel) { ares_destroy(channel); }

// The resolver's sockets are not for the programs this one starts.
int CloseOnExec(ares_socket_t fd, int, void*) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 ? 0 : -1; }
}  // namespace

struct TPeerNames::Query {
  TPeerNames* owner;
  in_addr_t address;
};

TPeerNames::TPeerNames(std::function<void(in_addr_t, const std::string&)> onAnswer)
    : onAnswer_(std::move(onAnswer)), channel_(nullptr, DestroyChannel) {
  libraryReady_ = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
  timer_ = std::make_unique<QTimer>();
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { Process(ARES_SOCKET_BAD, ARES_SOCKET_BAD); });
}

TPeerNames::~TPeerNames() {
  // The channel goes first: its callbacks, told of the destruction, touch
  // nothing, and it lets go of its sockets while the notifiers still exist.
  channel_.reset();
  if (libraryReady_) ares_library_cleanup();
}

bool TPeerNames::OpenChannel() {
  if (!libraryReady_) return false;
  // With nothing under way the channel is made anew, so a changed resolv.conf
  // is read; never from inside one of its own calls.
  if (channel_ && (!pending_.empty() || inChannel_)) return true;
  channel_.reset();
  ares_options options{};
  options.timeout = kTryMs;
  options.tries = kTries;
  options.sock_state_cb = SocketState;
  options.sock_state_cb_data = this;
  ares_channel channel = nullptr;
  if (ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB) !=
      ARES_SUCCESS)
    return false;
  channel_.reset(channel);
  ares_set_socket_callback(channel, CloseOnExec, nullptr);
  return true;
}

std::optional<std::string> TPeerNames::Known(in_addr_t address) const {
  auto it = cache_.find(address);
  if (it == cache_.end() || it->second.until <= Clock::now()) return std::nullopt;
  return it->second.name;
}

bool TPeerNames::Ask(in_addr_t address) {
  if (pending_.contains(address)) return true;
  if (pending_.size() >= kMaxPending || !OpenChannel()) return false;
  auto query = std::make_unique<Query>(Query{this, address});
  Query* asked = query.get();
  pending_.emplace(address, std::move(query));
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  inChannel_ = true;
  ares_getnameinfo(channel_.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer,
                   ARES_NI_LOOKUPHOST | ARES_NI_NAMEREQD, Answered, asked);
  inChannel_ = false;
  ArmTimer();
  return true;
}

void TPeerNames::GiveUp(in_addr_t address) {
  if (pending_.contains(address) && !Known(address)) Remember(address, std::string());
}

void TPeerNames::Answered(void* arg, int status, int, char* node, char*) {
  if (status == ARES_EDESTRUCTION) return;
  const Query* query = static_cast<const Query*>(arg);
  TPeerNames* owner = query->owner;
  const in_addr_t address = query->address;
  owner->pending_.erase(address);
  std::string name = status == ARES_SUCCESS && node ? std::string(node) : std::string();
  owner->Remember(address, name);
  if (owner->onAnswer_) owner->onAnswer_(address, name);
}

void TPeerNames::SocketState(void* data, int fd, int readable, int writable) {
  auto* self = static_cast<TPeerNames*>(data);
  Watch& watch = self->watches_[fd];
  auto follow = [self, fd](std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type, bool wanted) {
    if (wanted && !notifier) {
      notifier = std::make_unique<QSocketNotifier>(fd, type);
      const bool read = type == QSocketNotifier::Read;
      QObject::connect(notifier.get(), &QSocketNotifier::activated, [self, fd, read] {
        self->Process(read ? fd : ARES_SOCKET_BAD, read ? ARES_SOCKET_BAD : fd);
      });
    } else if (!wanted && notifier) {
      notifier->setEnabled(false);
      self->retired_.push_back(std::move(notifier));
    }
  };
  follow(watch.read, QSocketNotifier::Read, readable != 0);
  follow(watch.write, QSocketNotifier::Write, writable != 0);
  if (!watch.read && !watch.write) self->watches_.erase(fd);
}

void TPeerNames::Process(int readFd, int writeFd) {
  // None of these is the notifier whose signal runs now: that one is enabled.
  retired_.clear();
  if (!channel_ || inChannel_) return;
  inChannel_ = true;
  ares_process_fd(channel_.get(), readFd, writeFd);
  inChannel_ = false;
  ArmTimer();
}

void TPeerNames::ArmTimer() {
  timeval next{};
  if (!channel_ || ares_timeout(channel_.get(), nullptr, &next) == nullptr) {
    timer_->stop();
    return;
  }
  const long ms = static_cast<long>(next.tv_sec) * 1000 + (static_cast<long>(next.tv_usec) + 999) / 1000;
  timer_->start(static_cast<int>(std::clamp(ms, 0L, 60'000L)));
}

void TPeerNames::Remember(in_addr_t address, std::string name) {
  const Clock::time_point now = Clock::now();
  if (cache_.size() >= kCapacity && !cache_.contains(address)) {
    std::erase_if(cache_, [now](const auto& item) { return item.second.until <= now; });
    if (cache_.size() >= kCapacity)
      cache_.erase(std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
        return a.second.until < b.second.until;
      }));
  }
  cache_[address] = Entry{std::move(name), now + kKeep};
}
