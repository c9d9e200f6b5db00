// File times as HTTP dates (RFC 9110 §5.6.7) for Last-Modified and Date, and
// the dates clients send back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fs/filestream.h"

// "Sun, 06 Nov 1994 08:49:37 GMT"; empty when the time has no calendar date.
std::string FormatHttpDate(platform::FileTime fileTime);

// The time of a date in any of the three forms a recipient must accept
// ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
// "Sun Nov  6 08:49:37 1994"), letter case ignored, in whole seconds;
// nullopt when the text is none of them or names no real time.
std::optional<platform::FileTime> ParseHttpDate(std::string_view text);

// FormatHttpDate of the current time, made at most once a second.
const std::string& CurrentHttpDate();
