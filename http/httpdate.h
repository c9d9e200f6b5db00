// File times as RFC 1123 dates for the Last-Modified header.
#pragma once

#include <string>

#include "platform/filestream.h"

// "Sun, 06 Nov 1994 08:49:37 GMT"; empty when the time has no calendar date.
std::string FormatHttpDate(platform::FileTime fileTime);
