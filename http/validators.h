// Validators of a file answer (RFC 9110 §8.8 and §13): its entity tag and the
// conditions a client's cached copy is checked against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fs/filestream.h"

// "\"<mtime>-<size>\"": the last-write time in whole seconds since 1970 and the
// size, both in lower-case hex without leading zeros.
std::string EntityTag(platform::FileTime lastWrite, int64_t size);

// If-None-Match: "*", or a list of tags one of which equals tag, W/ prefixes
// ignored (weak comparison).
bool NoneMatchHolds(std::string_view ifNoneMatch, std::string_view tag);

// If-Range: the range applies only when the value is the file's strong tag, or a
// date equal to its Last-Modified second.
bool IfRangeHolds(std::string_view ifRange, std::string_view tag, platform::FileTime lastWrite);

// If-Modified-Since: true when the value is a valid date no earlier than the
// file's last write (to the second).
bool NotModifiedSince(std::string_view ifModifiedSince, platform::FileTime lastWrite);
