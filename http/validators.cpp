/*
 * Builds a file's entity tag and checks conditional request headers against a tag or a last-write
 * time. Tags are compared as text, exactly for a range and without their weak prefix for a cached
 * copy. Dates go through ParseHttpDate and are compared in whole seconds, and one it cannot read
 * makes the condition false.
 */
#include "http/validators.h"

#include <charconv>

#include "http/httpdate.h"
#include "http/ranges.h"

namespace {

// Header values reach here in lower case, so the weak prefix is "w/".
std::string_view Opaque(std::string_view tag) {
  if (tag.substr(0, 2) == "w/" || tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  return tag;
}

// Drops the fraction a file time can carry but an HTTP date cannot, or the two would seldom be
// equal.
int64_t WholeSeconds(platform::FileTime t) { return t / platform::kFileTimeTicksPerSecond; }

}  // namespace

std::string EntityTag(platform::FileTime lastWrite, int64_t size) {
  // Two 16-digit numbers, two quotes and a dash need 35 characters at most.
  char text[48];
  char* end = text;
  *end++ = '"';
  const int64_t unixSeconds = platform::UnixSecondsOf(lastWrite);
  end = std::to_chars(end, text + sizeof text - 2, static_cast<uint64_t>(unixSeconds), 16).ptr;
  *end++ = '-';
  end = std::to_chars(end, text + sizeof text - 1, static_cast<uint64_t>(size), 16).ptr;
  *end++ = '"';
  return std::string(text, end);
}

bool NoneMatchHolds(std::string_view ifNoneMatch, std::string_view tag) {
  ifNoneMatch = TrimOws(ifNoneMatch);
  if (ifNoneMatch == "*") return true;
  while (!ifNoneMatch.empty()) {
    const size_t comma = ifNoneMatch.find(',');
    if (Opaque(TrimOws(ifNoneMatch.substr(0, comma))) == Opaque(tag)) return true;
    // Without this stop, npos + 1 would wrap to 0 and the last tag would be compared forever.
    if (comma == std::string_view::npos) break;
    ifNoneMatch.remove_prefix(comma + 1);
  }
  return false;
}

bool IfRangeHolds(std::string_view ifRange, std::string_view tag, platform::FileTime lastWrite) {
  ifRange = TrimOws(ifRange);
  if (!ifRange.empty() && ifRange.front() == '"') return ifRange == tag;
  // A weak tag never holds: a range needs the very same bytes.
  if (ifRange.substr(0, 2) == "w/" || ifRange.substr(0, 2) == "W/") return false;
  const std::optional<platform::FileTime> date = ParseHttpDate(ifRange);
  return date && WholeSeconds(*date) == WholeSeconds(lastWrite);
}

bool NotModifiedSince(std::string_view ifModifiedSince, platform::FileTime lastWrite) {
  const std::optional<platform::FileTime> date = ParseHttpDate(TrimOws(ifModifiedSince));
  return date && WholeSeconds(*date) >= WholeSeconds(lastWrite);
}
