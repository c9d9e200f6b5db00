// The local date and time as the user's locale writes them, and the local UTC offset.
#pragma once

#include <string>

namespace platform {

// The locale's short date, one blank, its time of day without a zone name,
// in UTF-8.
std::string LocalDateTimeText();

// UTC minus local time in minutes (positive west of Greenwich), daylight saving
// in force included.
int LocalUtcBiasMinutes();

}  // namespace platform
