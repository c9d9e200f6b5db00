// Validators of a file answer (RFC 9110 §8.8 and §13): its entity tag and the
// conditions a client's cached copy is checked against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fs/filestream.h"

// A file changed this recently (or dated after now) may change again within
// the same tick of a coarse file-system clock without its time moving.
inline constexpr int64_t kSettlingNs = 2'000'000'000;

// "\"<mtime>-<size>\"": the last modification in nanoseconds since 1970 and the
// size, both in lower-case hex without leading zeros; weak ("W/" before it)
// for a file modified less than kSettlingNs before nowNs, or after it.
std::string EntityTag(int64_t modifiedNs, int64_t size, int64_t nowNs);

// If-None-Match: "*", or a list of tags one of which equals tag, W/ prefixes
// ignored (weak comparison).
bool NoneMatchHolds(std::string_view ifNoneMatch, std::string_view tag);

// If-Match: "*", or a list holding the strong tag itself (strong comparison:
// a weak tag matches nothing).
bool MatchHolds(std::string_view ifMatch, std::string_view tag);

// If-Range: the range applies only when the value is the file's strong tag, or a
// date equal to its Last-Modified second while its tag is strong.
bool IfRangeHolds(std::string_view ifRange, std::string_view tag, platform::FileTime lastWrite);

// If-Modified-Since: true when the value is a valid date no earlier than the
// file's last write (to the second).
bool NotModifiedSince(std::string_view ifModifiedSince, platform::FileTime lastWrite);

// If-Unmodified-Since: true when the value is a valid date earlier than the
// file's last write (to the second); an invalid date is ignored (false).
bool ModifiedSince(std::string_view ifUnmodifiedSince, platform::FileTime lastWrite);
