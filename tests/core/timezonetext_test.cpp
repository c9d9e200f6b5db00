/*
 * Checks that a bias in minutes west of GMT becomes text of opposite sign: -330 gives "
 * GMT+05:30".
 */
#include "core/timezonetext.h"

#include <gtest/gtest.h>

TEST(TimeZoneOffsetText, FormatsBiasAsGmtOffset) {
  struct Row {
    int bias;
    const char* text;
  } rows[] = {{-180, " GMT+03:00"}, {300, " GMT-05:00"}, {-330, " GMT+05:30"},
              {0, " GMT+00:00"},    {210, " GMT-03:30"}, {-765, " GMT+12:45"}};
  for (const Row& r : rows) EXPECT_EQ(TimeZoneOffsetText(r.bias), r.text) << r.bias;
}
