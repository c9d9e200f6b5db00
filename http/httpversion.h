// The protocol text of a request line ("HTTP/1.1") as a version number.
#pragma once

#include <cstdint>
#include <string_view>

// The value for a protocol text that is not accepted.
inline constexpr int32_t kInvalidHttpVersion = -1000;

// "HTTP/" DIGIT "." DIGIT and nothing else (RFC 9112 §2.3), letter case
// counting: "HTTP/1.0" gives 0, "HTTP/1.y" with y above 0 gives 1 (answered as
// HTTP/1.1), another major x from 2 gives x * 1000 + y; any other text,
// HTTP/0.y among them, gives kInvalidHttpVersion.
int32_t ParseHttpVersion(std::string_view text);
