/*
 * Overwrites the 29 characters after a CRLF-led "Date: " with a placeholder of equal length, so
 * answers compare equal whatever their date.
 */
#pragma once
#include <string>
#include <string_view>
namespace testsupport {
inline constexpr std::string_view kAnyDate = "Www, DD Mmm YYYY HH:MM:SS GMT";
inline std::string MaskDates(std::string a) {
  for (size_t at = a.find("\r\nDate: "); at != std::string::npos; at = a.find("\r\nDate: ", at + 1))
    if (a.size() >= at + 8 + 29) a.replace(at + 8, 29, kAnyDate);
  return a;
}
}  // namespace testsupport
