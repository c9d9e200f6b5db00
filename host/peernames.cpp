// Reverse lookups through c-ares: its sockets are polled only while a caller
// waits, and between waits whatever has come meanwhile is taken up.
#include "host/peernames.h"

#include <ares.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace {
// A lookup given up on still gets this long, in two tries, to bring its answer for later.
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

TPeerNames::TPeerNames() : channel_(nullptr, DestroyChannel) {
  libraryReady_ = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
}

TPeerNames::~TPeerNames() {
  // The channel goes first: its callbacks, told of the destruction, touch nothing.
  channel_.reset();
  if (libraryReady_) ares_library_cleanup();
}

bool TPeerNames::OpenChannel() {
  if (!libraryReady_) return false;
  // With nothing under way the channel is made anew, so a changed resolv.conf is read.
  if (channel_ && !pending_.empty()) return true;
  channel_.reset();
  ares_options options{};
  options.timeout = kTryMs;
  options.tries = kTries;
  ares_channel channel = nullptr;
  if (ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) return false;
  channel_.reset(channel);
  ares_set_socket_callback(channel, CloseOnExec, nullptr);
  return true;
}

std::string TPeerNames::Lookup(in_addr_t address) {
  if (!pending_.empty()) Step({});
  const Clock::time_point now = Clock::now();
  if (auto it = cache_.find(address); it != cache_.end() && it->second.until > now) return it->second.name;
  if (pending_.contains(address) || pending_.size() >= kMaxPending || !OpenChannel()) return std::string();

  auto query = std::make_unique<Query>(Query{this, address});
  Query* asked = query.get();
  pending_.emplace(address, std::move(query));
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  // An answer from /etc/hosts comes inside this call.
  ares_getnameinfo(channel_.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer,
                   ARES_NI_LOOKUPHOST | ARES_NI_NAMEREQD, Answered, asked);
  const Clock::time_point deadline = now + kWait;
  while (pending_.contains(address) && Clock::now() < deadline) Step(deadline);
  if (pending_.contains(address)) {
    // Nameless until the answer comes, so the next connection from there does not wait again.
    Remember(address, std::string());
    return std::string();
  }
  return cache_[address].name;
}

void TPeerNames::Answered(void* arg, int status, int, char* node, char*) {
  if (status == ARES_EDESTRUCTION) return;
  const Query* query = static_cast<const Query*>(arg);
  TPeerNames* owner = query->owner;
  const in_addr_t address = query->address;
  owner->pending_.erase(address);
  owner->Remember(address, status == ARES_SUCCESS && node ? std::string(node) : std::string());
}

void TPeerNames::Step(Clock::time_point deadline) {
  ares_channel channel = channel_.get();
  ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
  const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
  pollfd fds[ARES_GETSOCK_MAXNUM];
  nfds_t count = 0;
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    short events = 0;
    if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
    if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
    if (events != 0) fds[count++] = pollfd{sockets[i], events, 0};
  }
  int waitMs = 0;
  const Clock::time_point now = Clock::now();
  if (deadline > now) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    timeval most{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
    timeval next{};
    const timeval* due = ares_timeout(channel, &most, &next);
    waitMs = static_cast<int>(due->tv_sec * 1000 + (due->tv_usec + 999) / 1000);
  }
  const int ready = ::poll(fds, count, waitMs);
  if (ready < 0 && errno == EINTR) return;
  if (ready <= 0) {
    // Only the timers: a try that has waited long enough is sent again or given up.
    ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    return;
  }
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    const bool readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    const bool writable = (fds[i].revents & POLLOUT) != 0;
    ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
  }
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

