// Reverse names of IPv4 peers for the log lines, from c-ares (/etc/hosts, then
// the name servers of /etc/resolv.conf), waited for briefly and remembered.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

struct ares_channeldata;

class TPeerNames {
 public:
  using Clock = std::chrono::steady_clock;
  // The longest a lookup holds the caller: a resolver that does not answer
  // must not stall every client.
  static constexpr auto kWait = std::chrono::milliseconds(300);
  // How long a result, found or not, is kept, and for how many addresses.
  static constexpr auto kKeep = std::chrono::minutes(10);
  static constexpr size_t kCapacity = 4096;
  // Lookups given up on that may still be under way.
  static constexpr size_t kMaxPending = 256;

  TPeerNames();
  ~TPeerNames();
  TPeerNames(const TPeerNames&) = delete;
  TPeerNames& operator=(const TPeerNames&) = delete;

  // The name of the address (network byte order); empty when it has none, or
  // when none came within kWait. A lookup given up on goes on, and its answer
  // serves the next caller; until then the address counts as nameless.
  std::string Lookup(in_addr_t address);

 private:
  struct Entry {
    std::string name;
    Clock::time_point until;
  };
  struct Query;
  using Channel = std::unique_ptr<ares_channeldata, void (*)(ares_channeldata*)>;

  static void Answered(void* arg, int status, int timeouts, char* node, char* service);
  bool OpenChannel();
  // One round of the resolver's work: waits for its sockets or its next timer,
  // at most until the deadline (a past one: only what is ready now).
  void Step(Clock::time_point deadline);
  void Remember(in_addr_t address, std::string name);

  std::unordered_map<in_addr_t, Entry> cache_;
  std::unordered_map<in_addr_t, std::unique_ptr<Query>> pending_;
  Channel channel_;
  bool libraryReady_ = false;
};

