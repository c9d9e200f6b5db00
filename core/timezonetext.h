#pragma once

#include <string>

// The offset text of the start-of-run line from the UTC bias in minutes
// (UTC minus local time): -180 gives " GMT+03:00", 300 gives " GMT-05:00".
std::string TimeZoneOffsetText(int biasMinutes);
