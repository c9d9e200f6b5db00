// The banned-range test: does one IPv4 address text lie inside one range mask
// ("192.168.0.*", "10.0-15", "10.0.0.5-10.0.1.20", ...)?
#pragma once

#include <string>
#include <string_view>

#include "core/eventlog.h"
#include "core/serverconfig.h"

namespace ipfilter {

struct MaskMatch {
  bool inside = false;        // the address lies in the mask's range
  bool shortAddress = false;  // the address had fewer than four fields (they read as 0)
};

// Pure: parses the mask anew on every call. Nothing in either text is an error;
// an unreadable number counts as 0.
MaskMatch MatchIpMask(std::string_view address, std::string_view mask);

}  // namespace ipfilter

// The banned ranges of the configuration applied to connecting peers.
class TIpRangeFilter {
 public:
  TIpRangeFilter(const TServerConfig& config, const TEventLog& log) : config_(config), log_(log) {}

  // True when the address lies in the mask's range; an address of fewer than
  // four fields is logged as strange.
  bool TestWrongIP(const std::string& address, const std::string& mask) const;
  // True when filtering is on and some banned range holds the address.
  bool Refuses(const std::string& address) const;

 private:
  const TServerConfig& config_;
  const TEventLog& log_;
};
