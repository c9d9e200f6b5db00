// Conversion between the program's Windows-1251 texts and the UTF-8 of Linux
// names, files and widgets. The code page comes from iconv, not from a table of ours.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string Cp1251ToUtf8(std::string_view text);
// The same conversion appended to out.
void AppendCp1251AsUtf8(std::string& out, std::string_view text);

// Characters that Windows-1251 lacks, and bytes that are not UTF-8, become "?".
std::string Utf8ToCp1251(std::string_view text);

// From the charset of the user's locale (LC_CTYPE / LC_TIME as set) to Windows-1251.
std::string LocaleToCp1251(std::string_view text);

}  // namespace platform
