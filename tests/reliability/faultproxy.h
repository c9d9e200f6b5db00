// A TCP proxy on loopback for the network-fault tests: each connection it
// accepts is carried to 127.0.0.1:80 on a thread of its own, through faults
// placed at byte offsets of each direction (a rate limit, stalls of seconds, a
// stretch sent one byte at a time). It buffers little, so a stalled or slow
// client backs the server up as a slow network does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sys/uniquefd.h"

namespace reliability {

struct FaultPlan {
  // Bytes a second for the whole stream; 0 for no limit.
  int64_t bytesPerSecond = 0;
  // Sending stops this long on reaching each offset.
  std::vector<int64_t> stallsAt{};
  std::chrono::milliseconds stallFor{0};
  // From each offset, trickleBytes go out one byte per send, trickleGap apart.
  std::vector<int64_t> tricklesAt{};
  int64_t trickleBytes = 0;
  std::chrono::milliseconds trickleGap{1};
};

class FaultProxy {
 public:
  // plan(n) gives the faults of the n-th accepted connection (from 0), for both
  // of its directions, the offsets counted in each direction's own bytes.
  explicit FaultProxy(std::function<FaultPlan(int)> plan);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // The loopback port it listens on; 0 when it could not.
  int port() const { return port_; }
  // Connections it carries now, and bytes carried towards the clients so far.
  int open() const { return open_; }
  int64_t delivered() const { return delivered_; }

 private:
  struct Link;
  void Run();

  std::function<FaultPlan(int)> plan_;
  platform::UniqueFd listener_;
  platform::UniqueFd wake_;
  int port_ = 0;
  std::atomic<int> open_ = 0;
  std::atomic<int64_t> delivered_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace reliability
