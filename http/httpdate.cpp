// RFC 1123 dates ("Sun, 06 Nov 1994 08:49:37 GMT") from file times, in UTC.
#include "http/httpdate.h"

#include <chrono>
#include <cstdio>

#include "host/serverhost.h"

std::string FormatHttpDate(platform::FileTime fileTime) {
  // Times with the top bit set have no calendar date on the platform.
  if (fileTime < 0) return std::string();
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Whole seconds since 1601-01-01; at most about 9.2e11, so no step below overflows.
  const int64_t seconds = fileTime / 10'000'000;
  const sys_days epoch1601 = sys_days(year{1601} / January / 1);
  const sys_days day = epoch1601 + days(seconds / 86400);
  const int64_t secondOfDay = seconds % 86400;
  const year_month_day date(day);
  const weekday wd(day);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(secondOfDay / 3600),
                static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
  return text;
}

std::string TServerHost::HttpDate(platform::FileTime fileTime) const { return FormatHttpDate(fileTime); }
