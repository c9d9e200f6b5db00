#include "http/httpversion.h"

int32_t ParseHttpVersion(std::string_view text) {
  // Nearly every request says one of these two.
  if (text == "HTTP/1.1") return 1;
  if (text == "HTTP/1.0") return 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // One digit each side: "HTTP/1.01", "HTTP/01.1" and "HTTP/ 1.1" are no versions.
  if (text.size() != 8 || text.substr(0, 5) != "HTTP/" || !digit(text[5]) || text[6] != '.' || !digit(text[7]))
    return kInvalidHttpVersion;
  const int32_t major = text[5] - '0', minor = text[7] - '0';
  if (major == 0) return kInvalidHttpVersion;
  // A later minor version of 1 is understood as 1.1 (RFC 9110 §2.5).
  if (major == 1) return 1;
  return major * 1000 + minor;
}
