// File times as RFC 1123 dates.
#include "http/httpdate.h"

#include <gtest/gtest.h>

#include <limits>

namespace {
// Seconds since 1601-01-01 UTC, plus a fraction in 100-ns units.
platform::FileTime At(int64_t seconds, int64_t ticks = 0) { return seconds * 10'000'000 + ticks; }
}  // namespace

// The rows around February check the leap-year rule: 2000 has a 29th, while in 2100 one second
// after 28 Feb 23:59:59 is already 1 March.
TEST(HttpDate, Table) {
  struct Row {
    // In 100-ns ticks, so -1 is the last tick before 1601 and gives an empty text, as the smallest
    // value does. The largest value runs into a five-digit year and is still written out.
    platform::FileTime time;
    const char* text;
  } rows[] = {
      {At(12428585377), "Sun, 06 Nov 1994 08:49:37 GMT"},
      {At(12686224089, 9'999'999), "Sun, 05 Jan 2003 07:08:09 GMT"},  // fractions are cut off
      {At(12591158399), "Fri, 31 Dec 1999 23:59:59 GMT"},
      {At(12722572800), "Mon, 01 Mar 2004 00:00:00 GMT"},
      {At(12596299200), "Tue, 29 Feb 2000 12:00:00 GMT"},
      {At(15752015999), "Sun, 28 Feb 2100 23:59:59 GMT"},
      {At(15752016000), "Mon, 01 Mar 2100 00:00:00 GMT"},
      {At(11644473600), "Thu, 01 Jan 1970 00:00:00 GMT"},
      {At(265046774399), "Fri, 31 Dec 9999 23:59:59 GMT"},
      {0, "Mon, 01 Jan 1601 00:00:00 GMT"},
      {std::numeric_limits<int64_t>::max(), "Thu, 14 Sep 30828 02:48:05 GMT"},
      {-1, ""},
      {std::numeric_limits<int64_t>::min(), ""},
  };
  for (const Row& r : rows) EXPECT_EQ(FormatHttpDate(r.time), r.text) << r.time;
}
