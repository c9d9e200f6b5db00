// The generated listing of a directory: the byte rules of its links, sizes and
// escaped names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// URL path bytes of a path below the root (its part after the root, beginning
// with a backslash): "\" becomes "/", A to Z, a to z, 0 to 9 and "-._~" stay as
// they are, and every other byte is written as "%XX" (upper-case hex), so the
// link is plain ASCII and maps back to exactly these bytes.
std::string EncodeUrlPath(std::string_view path);

// Appends the text with "&", "<", ">" and the double quote as character references.
// singleQuote also escapes "'" (as &#39;), for values inside single-quoted attributes.
void AppendHtmlEscaped(std::string& out, std::string_view text, bool singleQuote = false);

// The size column of a file: the low half in decimal, preceded by
// "<high> * 2^32 + " when the high half is not zero.
std::string SizeText(uint32_t high, uint32_t low);
