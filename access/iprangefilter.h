// The banned-range test: does one IPv4 address text lie inside one range mask
// ("192.168.0.*", "10.0-15", "10.0.0.5-10.0.1.20", ...)?
#pragma once

#include <string_view>

namespace ipfilter {

struct MaskMatch {
  bool inside = false;        // the address lies in the mask's range
  bool shortAddress = false;  // the address had fewer than four fields (they read as 0)
};

// Pure: parses the mask anew on every call. Nothing in either text is an error;
// an unreadable number counts as 0.
MaskMatch MatchIpMask(std::string_view address, std::string_view mask);

}  // namespace ipfilter
