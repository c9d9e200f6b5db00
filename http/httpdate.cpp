// RFC 1123 dates ("Sun, 06 Nov 1994 08:49:37 GMT") from file times, in UTC.
#include "http/httpdate.h"

#include <chrono>
#include <string>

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
  // Written digit by digit: this runs for every file answered.
  std::string text;
  text.reserve(32);
  auto two = [&](int v) {
    text += static_cast<char>('0' + v / 10);
    text += static_cast<char>('0' + v % 10);
  };
  text += kDays[wd.c_encoding()];
  text += ", ";
  two(static_cast<int>(static_cast<unsigned>(date.day())));
  text += ' ';
  text += kMonths[static_cast<unsigned>(date.month()) - 1];
  text += ' ';
  int y = static_cast<int>(date.year());
  if (y > 9999) {
    text += std::to_string(y);
  } else {
    two(y / 100);
    two(y % 100);
  }
  text += ' ';
  two(static_cast<int>(secondOfDay / 3600));
  text += ':';
  two(static_cast<int>(secondOfDay / 60 % 60));
  text += ':';
  two(static_cast<int>(secondOfDay % 60));
  text += " GMT";
  return text;
}
