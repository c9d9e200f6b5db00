// The platform's string-to-integer reading of decimal and hexadecimal texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// Reads leading spaces, an optional "+" or "-", then decimal digits or hexadecimal
// digits introduced by "$", "x", "X", "0x" or "0X", and nothing after. nullopt when
// the text has another form, no digit, or a value outside the signed 32-bit range.
std::optional<int32_t> TryStrToInt(std::string_view text);

// TryStrToInt, with `fallback` for a text it does not accept.
int32_t StrToIntDef(std::string_view text, int32_t fallback);

}  // namespace platform
