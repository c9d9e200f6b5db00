// The protocol text of a request line ("HTTP/1.1") as a version number.
#pragma once

#include <cstdint>
#include <string_view>

// The value for a protocol text that is not accepted.
inline constexpr int32_t kInvalidHttpVersion = -1000;

// "HTTP/1.y" gives y; "HTTP/x.y" with x above 1 gives x * 1000 + y (held to the
// 32-bit range); any other text, letter case counting, gives kInvalidHttpVersion.
int32_t ParseHttpVersion(std::string_view text);
