// A bad network between two namespaces, for kernels without netem: a vde2
// cable (two vde_switch instances, each with a tap, joined by a wirefilter
// that delays, drops and reorders frames) from the current network namespace
// ("near", kNearAddress) to a fresh one of the link's own ("far", kFarAddress).
// The test's programs listen near; its clients make their sockets far.
//
//   testsupport::VdeLink link({.delayMs = 100, .lossPercent = 2});
//   if (!link.error().empty()) GTEST_SKIP() << link.error();
//   platform::UniqueFd fd = link.FarSocket();   // then connect to kNearAddress
//
// Everything it starts ends with it: the switches and the filter get SIGTERM
// (and EOF on their console, so they also go when the test dies), the taps go
// with their switches and the far namespace with its last descriptor.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "sys/uniquefd.h"
#include "support/tempdir.h"

namespace testsupport {

struct LinkFaults {
  int delayMs = 0;      // each way
  int jitterMs = 0;     // the delay's spread either side (normal); with reorder, later frames may overtake
  double lossPercent = 0;  // each way
  bool reorder = false;
};

class VdeLink {
 public:
  // A /24 of the link's own; nothing else is ever addressed.
  static constexpr const char* kNearAddress = "10.200.0.1";
  static constexpr const char* kFarAddress = "10.200.0.2";

  // Builds the link and waits until a TCP connection crosses it.
  explicit VdeLink(const LinkFaults& faults);
  ~VdeLink();
  VdeLink(const VdeLink&) = delete;
  VdeLink& operator=(const VdeLink&) = delete;

  // Empty when the link is up, else why not (a reason to skip: no vde2, no
  // /dev/net/tun, no right to make namespaces).
  const std::string& error() const { return error_; }
  // The wirefilter's command line, for the figures.
  const std::string& filterCommand() const { return filterCommand_; }

  // A TCP socket made in the far namespace (SOCK_NONBLOCK and the like in flags); empty on failure.
  platform::UniqueFd FarSocket(int flags = 0) const;

 private:
  std::string Build(const LinkFaults& faults);
  pid_t Spawn(const std::vector<std::string>& argv, int netns, const std::string& output);

  TempDir dir_;
  platform::UniqueFd far_;
  platform::UniqueFd console_;  // the write end of the children's standard input
  platform::UniqueFd consoleIn_;
  std::vector<pid_t> children_;
  std::string filterCommand_;
  std::string error_;
};

}  // namespace testsupport
