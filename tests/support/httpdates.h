// Answers compared byte for byte although they carry the clock: the Date field's
// value is masked, and file answers' entity tags are built from known times.
//
//   EXPECT_EQ(testsupport::MaskDates(got),
//             "HTTP/1.1 404 Not Found\r\nDate: " + std::string(testsupport::kAnyDate) + "\r\n...");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

// What MaskDates puts in place of a Date value; as long as every real one.
inline constexpr std::string_view kAnyDate = "Www, DD Mmm YYYY HH:MM:SS GMT";

// True when text is exactly an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"):
// day and month names as written there, two-digit day 01-31, four-digit year,
// hours 00-23, minutes 00-59, seconds 00-60.
bool IsImfFixdate(std::string_view text);

// The answer with the value of every "Date: " head line replaced by kAnyDate:
// a line that follows "\r\n" and holds an IMF-fixdate and nothing else up to its
// "\r\n". Any other value is left as it is, so that a comparison shows it.
std::string MaskDates(std::string answer);

// The entity tag a file answer gives a settled file last written at
// unixSeconds (and no nanoseconds) with size bytes: the time in nanoseconds
// and the size in lower-case hex, quoted, joined by '-'.
std::string FileEntityTag(int64_t unixSeconds, uint64_t size);

}  // namespace testsupport
