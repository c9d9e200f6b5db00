#include "http/validators.h"

#include <charconv>

#include "http/httpdate.h"
#include "http/ranges.h"

namespace {

bool IsWeak(std::string_view tag) { return tag.substr(0, 2) == "w/" || tag.substr(0, 2) == "W/"; }

// Header values reach here in lower case, so the weak prefix is "w/".
std::string_view Opaque(std::string_view tag) {
  if (IsWeak(tag)) tag.remove_prefix(2);
  return tag;
}

// Drops the fraction a file time can carry but an HTTP date cannot, or the two would seldom be
// equal.
int64_t WholeSeconds(platform::FileTime t) { return t / platform::kFileTimeTicksPerSecond; }

// Whether an item of the comma-separated list satisfies `holds`.
template <class Holds>
bool AnyListed(std::string_view list, Holds holds) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (holds(TrimOws(list.substr(0, comma)))) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string EntityTag(int64_t modifiedNs, int64_t size, int64_t nowNs) {
  char text[56];
  char* end = text;
  // A time the file system may still repeat for other bytes is no strong validator.
  if (nowNs - modifiedNs < kSettlingNs) {
    *end++ = 'W';
    *end++ = '/';
  }
  *end++ = '"';
  end = std::to_chars(end, text + sizeof text - 2, static_cast<uint64_t>(modifiedNs), 16).ptr;
  *end++ = '-';
  end = std::to_chars(end, text + sizeof text - 1, static_cast<uint64_t>(size), 16).ptr;
  *end++ = '"';
  return std::string(text, end);
}

bool NoneMatchHolds(std::string_view ifNoneMatch, std::string_view tag) {
  ifNoneMatch = TrimOws(ifNoneMatch);
  if (ifNoneMatch == "*") return true;
  return AnyListed(ifNoneMatch, [&](std::string_view item) { return Opaque(item) == Opaque(tag); });
}

bool MatchHolds(std::string_view ifMatch, std::string_view tag) {
  ifMatch = TrimOws(ifMatch);
  if (ifMatch == "*") return true;
  if (IsWeak(tag)) return false;
  return AnyListed(ifMatch, [&](std::string_view item) { return item == tag; });
}

bool IfRangeHolds(std::string_view ifRange, std::string_view tag, platform::FileTime lastWrite) {
  // A range needs the very same bytes: a weak validator, the client's or the
  // file's, never holds, and a date stands for no more than the tag does.
  if (IsWeak(tag)) return false;
  ifRange = TrimOws(ifRange);
  if (!ifRange.empty() && ifRange.front() == '"') return ifRange == tag;
  if (IsWeak(ifRange)) return false;
  const std::optional<platform::FileTime> date = ParseHttpDate(ifRange);
  return date && WholeSeconds(*date) == WholeSeconds(lastWrite);
}

bool NotModifiedSince(std::string_view ifModifiedSince, platform::FileTime lastWrite) {
  const std::optional<platform::FileTime> date = ParseHttpDate(TrimOws(ifModifiedSince));
  return date && WholeSeconds(*date) >= WholeSeconds(lastWrite);
}

bool ModifiedSince(std::string_view ifUnmodifiedSince, platform::FileTime lastWrite) {
  const std::optional<platform::FileTime> date = ParseHttpDate(TrimOws(ifUnmodifiedSince));
  return date && WholeSeconds(*date) < WholeSeconds(lastWrite);
}
