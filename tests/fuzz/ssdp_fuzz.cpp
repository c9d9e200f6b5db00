// A datagram through the SSDP reader: never a crash, and a search it reads
// names a target and a delay within the bounds the answers are made by.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "upnp/ssdpmessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  const std::optional<TSsdpSearch> search = ReadSearch(datagram);
  if (!search) return 0;
  if (search->target.empty() || search->mx < -1 || search->mx > kMaxSearchDelay) abort();
  if (datagram.substr(0, 21) != "M-SEARCH * HTTP/1.1\r\n") abort();
  const auto targets = SearchedTargets(search->target, "uuid:00000000-0000-4000-8000-000000000000");
  if (targets.size() > 5) abort();
  return 0;
}
