// The program's texts are UTF-8, as Linux names, files and widgets are. Names
// on disk need not be valid UTF-8; these helpers tell the valid sequences from
// stray bytes and bring the locale's own charset to UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The length of the valid UTF-8 sequence at text[at] (1 for ASCII), 0 when the
// byte there begins none (a stray byte, an overlong form, a surrogate, a cut one).
size_t Utf8SequenceLength(std::string_view text, size_t at);

// How many bytes from the start are valid UTF-8 (text.size() when all are).
size_t ValidUtf8Length(std::string_view text);

// True when tail is the start of a valid sequence that was cut off, as the end
// of a text read only in part may be.
bool IsCutUtf8Sequence(std::string_view tail);

// The text with each byte that is not part of a valid sequence replaced by
// U+FFFD, appended to out: how a name that is not UTF-8 is shown.
void AppendShownUtf8(std::string& out, std::string_view text);
std::string ShownUtf8(std::string_view text);

// From the charset of the user's locale (LC_CTYPE / LC_TIME as set) to UTF-8.
std::string LocaleToUtf8(std::string_view text);

}  // namespace platform
