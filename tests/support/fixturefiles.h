// What the wire tests expect of the files they serve and of the redirect to a
// directory: a known last write, so ETag and Last-Modified are known bytes, and
// the page a directory named without its final slash is sent to.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace testsupport {

// 2003-01-05 07:08:09 UTC, the last write the tests give their files.
inline constexpr time_t kFileTime = 1041750489;
// kFileTime as an IMF-fixdate, the Last-Modified value of such a file.
inline constexpr char kFileDate[] = "Sun, 05 Jan 2003 07:08:09 GMT";

// Sets the file's access and write times to kFileTime; a fatal failure when
// it cannot (wrap the call in ASSERT_NO_FATAL_FAILURE to stop there).
void SetFileTime(const std::string& path);

// The body of the 301 for a directory named without its final slash. shown is
// the new target as the page spells it, HTML-escaped: "/it&#39;s/".
std::string RedirectPage(std::string_view shown);

}  // namespace testsupport
