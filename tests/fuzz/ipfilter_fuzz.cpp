// Address and mask, split at the first line feed, through the range test.
#include <cstddef>
#include <cstdint>
#include <string>

#include "access/iprangefilter.h"

// Nothing the range test yields is checked, so only a crash, hang or sanitizer report counts; the
// static objects are built once and serve every input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TServerConfig config;
  static const TEventLog log = [] {
    TEventLog l;
    l.LogFileName = "/dev/null";
    return l;
  }();
  static const TIpRangeFilter filter(config, log);
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  std::string address = cut == std::string::npos ? input : input.substr(0, cut);
  // Later line feeds stay in the mask: "a\nb\nc" gives "a" and "b\nc".
  std::string mask = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  filter.TestWrongIP(address, mask);
  return 0;
}
