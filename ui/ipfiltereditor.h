// The checks and texts of the IP filtering tab; its handlers are members of
// TOptionsForm (ipfiltereditor.cpp).
#pragma once

#include <string_view>

// True when the text holds a character that a mask (digits, ".", "-", "*") or,
// with isAddress, an address (digits and ".") may not hold. Bytes of 0x80 and
// above are never allowed; the empty text holds no wrong character.
bool HasWrongChars(std::string_view text, bool isAddress);
