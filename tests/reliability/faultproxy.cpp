/*
 * Carries TCP connections to local port 80 and holds bytes back in both directions as a FaultPlan
 * says. One thread runs an epoll loop that accepts clients, pairs the two sockets in a Link and
 * pumps the links that had an event, a passed deadline or an unfinished turn. A Link steps two
 * Pipes, one per direction; a Pipe held back by its faults lowers the link's wake time, from which
 * the loop takes its next timeout.
 */
#include "reliability/faultproxy.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "reliability/reliabilitytools.h"
#include "support/programprocess.h"

namespace reliability {

namespace {

using Clock = std::chrono::steady_clock;

// Small, so that what the client does not take soon backs up to the server.
constexpr size_t kBuffer = 64 * 1024;
// Rounds one link may take before the others get theirs.
constexpr int kRounds = 64;

// One direction of a link, with its faults.
class Pipe {
 public:
  Pipe(int from, int to, FaultPlan plan) : from_(from), to_(to), plan_(std::move(plan)), buf_(kBuffer) {}

  // Moves what it may now; true when anything moved. When the faults hold it
  // back, wake is brought forward to when they let it go on.
  bool Step(Clock::time_point& wake, std::atomic<int64_t>* delivered) {
    bool moved = false;
    if (head_ > 0 && tail_ == buf_.size()) {
      std::memmove(buf_.data(), buf_.data() + head_, tail_ - head_);
      tail_ -= head_;
      head_ = 0;
    }
    // With the buffer full nothing is read, so the kernel's buffers fill and the sender is slowed.
    if (!eof_ && tail_ < buf_.size()) {
      ssize_t r = ::recv(from_, buf_.data() + tail_, buf_.size() - tail_, 0);
      if (r > 0) {
        tail_ += static_cast<size_t>(r);
        moved = true;
      } else if (r == 0) {
        eof_ = moved = true;
      } else if (errno != EAGAIN && errno != EINTR) {
        failed_ = true;
      }
    }
    const Clock::time_point now = Clock::now();
    if (head_ < tail_) {
      const size_t n = std::min(Allowed(now, wake), tail_ - head_);
      if (n > 0) {
        ssize_t w = ::send(to_, buf_.data() + head_, n, MSG_NOSIGNAL);
        if (w > 0) {
          Sent(now, w);
          if (delivered) *delivered += w;
          moved = true;
        } else if (errno != EAGAIN && errno != EINTR) {
          failed_ = true;
        }
      }
    }
    if (head_ == tail_) {
      head_ = tail_ = 0;
      // The end of the stream is passed on after the last buffered byte, and for this direction
      // alone, so the other can still finish.
      if (eof_ && !shut_) {
        ::shutdown(to_, SHUT_WR);
        shut_ = moved = true;
      }
    }
    return moved;
  }
  bool finished() const { return shut_; }
  bool failed() const { return failed_; }

 private:
  // Bytes the faults let go out now.
  size_t Allowed(Clock::time_point now, Clock::time_point& wake) {
    int64_t limit = INT64_MAX;
    const auto& stalls = plan_.stallsAt;
    // The limit below makes sends stop exactly at an offset. With stallsAt {1000} and 600 sent, at
    // most 400 go; at 1000 the first call sets the deadline and calls return 0 until it passes.
    while (nextStall_ < stalls.size() && sent_ >= stalls[nextStall_]) {
      if (!stalling_) {
        stalling_ = true;
        stallUntil_ = now + plan_.stallFor;
      }
      if (now < stallUntil_) {
        wake = std::min(wake, stallUntil_);
        return 0;
      }
      stalling_ = false;
      ++nextStall_;
    }
    if (nextStall_ < stalls.size()) limit = std::min(limit, stalls[nextStall_] - sent_);
    const auto& trickles = plan_.tricklesAt;
    while (nextTrickle_ < trickles.size() && sent_ >= trickles[nextTrickle_] + plan_.trickleBytes) ++nextTrickle_;
    // With an offset of 500 and trickleBytes 3, bytes 500 to 502 go singly, and at 503 the stretch
    // is over.
    if (nextTrickle_ < trickles.size()) {
      if (sent_ >= trickles[nextTrickle_]) {
        if (now < nextByte_) {
          wake = std::min(wake, nextByte_);
          return 0;
        }
        limit = 1;
      } else {
        limit = std::min(limit, trickles[nextTrickle_] - sent_);
      }
    }
    if (plan_.bytesPerSecond > 0) {
      // A bucket of 10 ms worth, refilled at the rate.
      const double rate = static_cast<double>(plan_.bytesPerSecond);
      // At 100000 bytes a second the bucket holds at most 1000 tokens, so idle time earns no large
      // burst. The floor of 1 lets rates below 100 still gather a whole byte.
      tokens_ = std::min(tokens_ + std::chrono::duration<double>(now - refilled_).count() * rate,
                         std::max(rate / 100, 1.0));
      refilled_ = now;
      if (tokens_ < 1) {
        wake = std::min(wake, now + std::chrono::milliseconds(1));
        return 0;
      }
      limit = std::min(limit, static_cast<int64_t>(tokens_));
    }
    return static_cast<size_t>(std::min<int64_t>(limit, static_cast<int64_t>(kBuffer)));
  }
  void Sent(Clock::time_point now, ssize_t n) {
    head_ += static_cast<size_t>(n);
    sent_ += n;
    tokens_ -= static_cast<double>(n);
    // Set on every send, so the first byte of a trickle also waits a gap after the send before it.
    nextByte_ = now + plan_.trickleGap;
  }

  // Borrowed descriptors; the Link owns them.
  int from_, to_;
  FaultPlan plan_;
  std::vector<char> buf_;
  size_t head_ = 0, tail_ = 0;  // bytes waiting to go are [head_, tail_)
  int64_t sent_ = 0;
  bool eof_ = false, shut_ = false, failed_ = false;
  size_t nextStall_ = 0, nextTrickle_ = 0;
  bool stalling_ = false;
  Clock::time_point stallUntil_{}, nextByte_{};
  double tokens_ = 0;
  Clock::time_point refilled_ = Clock::now();
};

}  // namespace

// A client's connection and the one to the server made for it.
struct FaultProxy::Link {
  Link(platform::UniqueFd c, platform::UniqueFd s, const FaultPlan& plan)
      : client(std::move(c)), server(std::move(s)), up(client.get(), server.get(), plan),
        down(server.get(), client.get(), plan) {}
  // True when it should have another turn at once.
  bool Pump(std::atomic<int64_t>& delivered) {
    wake = Clock::time_point::max();
    for (int i = 0; i < kRounds; ++i) {
      bool moved = up.Step(wake, nullptr);
      // The call stands first in the ||, or a move upstream would skip this direction.
      moved = down.Step(wake, &delivered) || moved;
      if (!moved || done()) return false;
    }
    return true;
  }
  // A failure in either direction ends the link at once, dropping what is buffered; otherwise both
  // directions must have passed on their end.
  bool done() const { return up.failed() || down.failed() || (up.finished() && down.finished()); }
  // Declared before the pipes, whose initialisers take the descriptors from these members.
  platform::UniqueFd client, server;
  Pipe up, down;
  Clock::time_point wake = Clock::time_point::max();
};

FaultProxy::FaultProxy(std::function<FaultPlan(int)> plan)
    : plan_(std::move(plan)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  listener_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in addr lets the kernel choose, and getsockname reads the choice back. On failure port_
  // stays 0 and no thread starts.
  if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_.get(), 1024) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Run(); });
}

FaultProxy::~FaultProxy() {
  stop_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t woken = ::write(wake_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void FaultProxy::Run() {
  Poller poller;
  constexpr uint64_t kListener = 0, kWake = 1;
  poller.Add(listener_.get(), EPOLLIN, kListener);
  poller.Add(wake_.get(), EPOLLIN, kWake);
  std::map<uint64_t, std::unique_ptr<Link>> links;
  std::set<uint64_t> again;
  uint64_t nextTag = 2;
  int accepted = 0;
  while (!stop_) {
    Clock::time_point wake = Clock::time_point::max();
    for (const auto& [tag, link] : links) wake = std::min(wake, link->wake);
    int timeoutMs = 100;
    if (!again.empty()) {
      timeoutMs = 0;
    } else if (wake != Clock::time_point::max()) {
      // Rounded up, as a remainder under 1 ms cut to 0 would spin until the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
      timeoutMs = static_cast<int>(std::clamp<int64_t>(left, 0, 100));
    }
    std::set<uint64_t> due = std::move(again);
    again.clear();
    for (const epoll_event& ev : poller.Wait(timeoutMs)) {
      if (ev.data.u64 == kWake) continue;
      if (ev.data.u64 != kListener) {
        due.insert(ev.data.u64);
        continue;
      }
      for (;;) {
        platform::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client) break;
        platform::UniqueFd server = testsupport::ConnectLoopback(80);
        // The client is dropped here before plan_ is asked, so it uses up no connection number.
        if (!server) continue;
        SetNonBlocking(server.get());
        // Tags are not reused, so a late event for an erased link finds nothing.
        const uint64_t tag = nextTag++;
        auto link = std::make_unique<Link>(std::move(client), std::move(server), plan_(accepted++));
        // Edge-triggered, so readiness is not repeated: a link must be pumped until nothing moves,
        // or be kept in again. Both sockets share a tag because an event on either may let both
        // directions go on.
        constexpr uint32_t kEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        poller.Add(link->client.get(), kEvents, tag);
        poller.Add(link->server.get(), kEvents, tag);
        links.emplace(tag, std::move(link));
        ++open_;
        due.insert(tag);
      }
    }
    const Clock::time_point now = Clock::now();
    // No socket event marks the end of a stall or gap, so passed deadlines bring links in here.
    for (const auto& [tag, link] : links)
      if (link->wake <= now) due.insert(tag);
    for (uint64_t tag : due) {
      auto it = links.find(tag);
      if (it == links.end()) continue;
      if (it->second->Pump(delivered_)) again.insert(tag);
      if (it->second->done()) {
        links.erase(it);
        again.erase(tag);
        --open_;
      }
    }
  }
}

}  // namespace reliability
