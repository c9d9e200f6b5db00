#include "core/timezonetext.h"

#include <cstdio>

std::string TimeZoneOffsetText(int biasMinutes) {
  char buf[32];
  // C++ division truncates toward zero and the remainder takes the dividend's sign,
  // so a negative bias gives two non-negative fields after the sign flip.
  if (biasMinutes > 0)
    std::snprintf(buf, sizeof buf, " GMT-%02d:%02d", biasMinutes / 60, biasMinutes % 60);
  else
    std::snprintf(buf, sizeof buf, " GMT+%02d:%02d", -(biasMinutes / 60), -(biasMinutes % 60));
  return buf;
}
