// Reverse names of IPv4 peers for the log lines, from c-ares (/etc/hosts, then
// the name servers of /etc/resolv.conf), asked without waiting and remembered.
// c-ares runs inside the program's event loop: its sockets are watched by Qt
// notifiers and its timeouts by a timer, so nothing here ever blocks.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QSocketNotifier;
class QTimer;
struct ares_channeldata;

class TPeerNames {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a result, found or not, is kept, and for how many addresses.
  static constexpr auto kKeep = std::chrono::minutes(10);
  static constexpr size_t kCapacity = 4096;
  // Lookups under way at once; past that an address counts as nameless.
  static constexpr size_t kMaxPending = 256;

  // onAnswer runs, from the event loop, each time a lookup ends: the address
  // (network byte order) and its name, empty when it has none.
  explicit TPeerNames(std::function<void(in_addr_t, const std::string&)> onAnswer);
  ~TPeerNames();
  TPeerNames(const TPeerNames&) = delete;
  TPeerNames& operator=(const TPeerNames&) = delete;

  // The remembered name, empty when the address has none; nullopt while it is not known.
  std::optional<std::string> Known(in_addr_t address) const;
  // Starts a lookup unless one is under way; false when none can be (the
  // address then counts as nameless). An answer from /etc/hosts may come,
  // through onAnswer, inside this call.
  bool Ask(in_addr_t address);
  // A lookup that has taken too long: the address counts as nameless until the
  // answer comes, which still serves the connections after it.
  void GiveUp(in_addr_t address);

 private:
  struct Entry {
    std::string name;
    Clock::time_point until;
  };
  struct Query;
  struct Watch {
    std::unique_ptr<QSocketNotifier> read, write;
  };
  using Channel = std::unique_ptr<ares_channeldata, void (*)(ares_channeldata*)>;

  static void Answered(void* arg, int status, int timeouts, char* node, char* service);
  static void SocketState(void* data, int fd, int readable, int writable);
  bool OpenChannel();
  // One call into c-ares for a socket that is ready (or for its timers alone),
  // then the timer armed for what it waits for next.
  void Process(int readFd, int writeFd);
  void ArmTimer();
  void Remember(in_addr_t address, std::string name);

  std::function<void(in_addr_t, const std::string&)> onAnswer_;
  std::unordered_map<in_addr_t, Entry> cache_;
  std::unordered_map<in_addr_t, std::unique_ptr<Query>> pending_;
  // The notifiers on c-ares's sockets; one c-ares lets go of is disabled and
  // freed at the next call, since it may be the one whose signal is running.
  std::unordered_map<int, Watch> watches_;
  std::vector<std::unique_ptr<QSocketNotifier>> retired_;
  std::unique_ptr<QTimer> timer_;
  // Last: its destruction closes its sockets through SocketState.
  Channel channel_;
  bool libraryReady_ = false;
  bool inChannel_ = false;  // inside a call into the channel
};
