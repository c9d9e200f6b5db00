/*
 * Makes answers that carry the clock comparable byte for byte. MaskDates finds each Date line and
 * asks IsImfFixdate whether its value is well formed before overwriting it. FileEntityTag computes
 * the tag a test expects from a known time and size.
 */
#include "support/httpdates.h"

#include <cstdio>

namespace testsupport {
namespace {

bool OneOf(std::string_view word, std::string_view names) {
  // Steps of three compare whole names only, so "onT" does not match across Mon and Tue.
  for (size_t at = 0; at + 3 <= names.size(); at += 3)
    if (names.substr(at, 3) == word) return true;
  return false;
}

// The two or four digits at text[at...] as a number, -1 when one is no digit.
int Number(std::string_view text, size_t at, size_t digits) {
  int n = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace

bool IsImfFixdate(std::string_view t) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  //  0123456789012345678901234567 8
  if (t.size() != kAnyDate.size()) return false;
  // The length check above keeps these indexes in range; a non-digit yields -1, which the range
  // tests below reject.
  const int day = Number(t, 5, 2), year = Number(t, 12, 4);
  const int hours = Number(t, 17, 2), minutes = Number(t, 20, 2), seconds = Number(t, 23, 2);
  return OneOf(t.substr(0, 3), "MonTueWedThuFriSatSun") && t.substr(3, 2) == ", " && day >= 1 && day <= 31 &&
         t[7] == ' ' && OneOf(t.substr(8, 3), "JanFebMarAprMayJunJulAugSepOctNovDec") && t[11] == ' ' &&
         year >= 0 && t[16] == ' ' && hours >= 0 && hours <= 23 && t[19] == ':' && minutes >= 0 && minutes <= 59 &&
         t[22] == ':' && seconds >= 0 && seconds <= 60 && t.substr(25) == " GMT";
}

std::string MaskDates(std::string answer) {
  constexpr std::string_view kField = "\r\nDate: ";
  // Resuming at + 2 skips only this match's CRLF, so the CRLF ending one value can begin the next
  // match.
  for (size_t at = answer.find(kField); at != std::string::npos; at = answer.find(kField, at + 2)) {
    const size_t value = at + kField.size();
    if (value + kAnyDate.size() + 2 > answer.size()) break;
    if (answer.compare(value + kAnyDate.size(), 2, "\r\n") != 0) continue;
    if (IsImfFixdate(std::string_view(answer).substr(value, kAnyDate.size())))
      answer.replace(value, kAnyDate.size(), kAnyDate);
  }
  return answer;
}

std::string FileEntityTag(int64_t unixSeconds, uint64_t size) {
  char text[48];
  // One second and 255 bytes give "3b9aca00-ff", quotes included.
  std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(unixSeconds * 1'000'000'000),
                static_cast<unsigned long long>(size));
  return text;
}

}  // namespace testsupport
