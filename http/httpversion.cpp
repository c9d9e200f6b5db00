#include "http/httpversion.h"

#include <algorithm>
#include <limits>

#include "sys/strtoint.h"

int32_t ParseHttpVersion(std::string_view text) {
  // Nearly every request says one of these two.
  if (text == "HTTP/1.1") return 1;
  if (text == "HTTP/1.0") return 0;
  if (text.size() < 8 || text.substr(0, 5) != "HTTP/") return kInvalidHttpVersion;
  size_t dot = text.find('.', 5);
  if (dot == std::string_view::npos) return kInvalidHttpVersion;
  auto major = platform::TryStrToInt(text.substr(5, dot - 5));
  auto minor = platform::TryStrToInt(text.substr(dot + 1));
  if (!major || !minor || *major < 1) return kInvalidHttpVersion;
  if (*major == 1) return *minor;
  // A huge major number still means "too new", not a wrapped-around value.
  int64_t version = int64_t{*major} * 1000 + *minor;
  return static_cast<int32_t>(std::clamp<int64_t>(version, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}
