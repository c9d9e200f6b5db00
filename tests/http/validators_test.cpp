// Entity tags, HTTP dates read back, and the three conditions of a cached copy.
#include "http/validators.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/httpdate.h"

namespace {

// File times count units of 100 nanoseconds, ten million to the second.
constexpr int64_t kTicks = 10'000'000;
// Seconds from the start of 1601, where file times begin, to the start of 1970.
constexpr int64_t kEpochDelta = 11644473600LL;
// The fraction is given in ticks and should stay below kTicks, or it spills into the next second.
platform::FileTime Unix(int64_t seconds, int64_t fraction = 0) { return (seconds + kEpochDelta) * kTicks + fraction; }

TEST(EntityTag, MtimeAndSizeInLowerHex) {
  EXPECT_EQ(EntityTag(Unix(0x5f8d2a10), 0x400), "\"5f8d2a10-400\"");
  EXPECT_EQ(EntityTag(Unix(0x5f8d2a10, kTicks - 1), 0), "\"5f8d2a10-0\"");  // fractions are cut off
  // 5 << 30 is 0x140000000, a size that needs more than 32 bits; the int64_t keeps the shift
  // itself from overflowing.
  EXPECT_EQ(EntityTag(Unix(1), int64_t{5} << 30), "\"1-140000000\"");
}

TEST(ParseHttpDate, Table) {
  // The same instant in all three date forms of HTTP, including the two-digit year, and in lower
  // case. The rejected rows each break one rule, such as 29 February in 2019, which is not a leap
  // year.
  const std::optional<platform::FileTime> sunday = Unix(784111777);  // 06 Nov 1994 08:49:37
  struct Case {
    const char* text;
    std::optional<platform::FileTime> time;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", sunday},
      {"sun, 06 nov 1994 08:49:37 gmt", sunday},
      {"Sunday, 06-Nov-94 08:49:37 GMT", sunday},
      {"Sun Nov  6 08:49:37 1994", sunday},
      {"Thu, 01 Jan 1970 00:00:00 GMT", Unix(0)},
      {"Sat, 29 Feb 2020 23:59:59 GMT", Unix(1583020799)},
      {"Fri, 29 Feb 2019 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHttpDate(c.text), c.time) << c.text;
  // Whatever the current time, its header text reads back as a time.
  EXPECT_TRUE(ParseHttpDate(CurrentHttpDate()).has_value()) << CurrentHttpDate();
}

TEST(Conditions, Table) {
  // Half a second past the full second: HTTP dates carry whole seconds, so the checks must ignore
  // the fraction or a date equal to the file's own would look older.
  const platform::FileTime written = Unix(784111777, 5'000'000);
  const std::string tag = EntityTag(written, 100);
  struct Case {
    const char* name;
    // One signature for all three conditions. Lambdas without captures convert to this pointer,
    // their auto parameters take its types, and each ignores what its condition does not need.
    bool (*check)(const std::string& value, const std::string& tag, platform::FileTime written);
    // The rows show how the conditions differ: a weak tag satisfies none-match but not if-range,
    // and if-range wants the exact second where the since check also accepts later dates. An
    // unreadable date makes either date check fail.
    std::string value;
    bool holds;
  } cases[] = {
      {"none-match: the tag", [](auto& v, auto& t, auto) { return NoneMatchHolds(v, t); }, tag, true},
      {"none-match: star", [](auto& v, auto& t, auto) { return NoneMatchHolds(v, t); }, "*", true},
      {"none-match: in a list", [](auto& v, auto& t, auto) { return NoneMatchHolds(v, t); }, "\"x\", " + tag, true},
      {"none-match: weak", [](auto& v, auto& t, auto) { return NoneMatchHolds(v, t); }, "w/" + tag, true},
      {"none-match: another", [](auto& v, auto& t, auto) { return NoneMatchHolds(v, t); }, "\"x\"", false},
      {"if-range: the tag", [](auto& v, auto& t, auto w) { return IfRangeHolds(v, t, w); }, tag, true},
      {"if-range: weak tag", [](auto& v, auto& t, auto w) { return IfRangeHolds(v, t, w); }, "w/" + tag, false},
      {"if-range: another tag", [](auto& v, auto& t, auto w) { return IfRangeHolds(v, t, w); }, "\"x\"", false},
      {"if-range: the date", [](auto& v, auto& t, auto w) { return IfRangeHolds(v, t, w); },
       "sun, 06 nov 1994 08:49:37 gmt", true},
      {"if-range: a later date", [](auto& v, auto& t, auto w) { return IfRangeHolds(v, t, w); },
       "sun, 06 nov 1994 08:49:38 gmt", false},
      {"if-range: junk", [](auto& v, auto& t, auto w) { return IfRangeHolds(v, t, w); }, "soon", false},
      {"since: the same second", [](auto& v, auto&, auto w) { return NotModifiedSince(v, w); },
       "Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"since: later", [](auto& v, auto&, auto w) { return NotModifiedSince(v, w); },
       "Mon, 07 Nov 1994 00:00:00 GMT", true},
      {"since: earlier", [](auto& v, auto&, auto w) { return NotModifiedSince(v, w); },
       "Sun, 06 Nov 1994 08:49:36 GMT", false},
      {"since: invalid date", [](auto& v, auto&, auto w) { return NotModifiedSince(v, w); }, "not a date", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(c.value, tag, written), c.holds) << c.name;
}

}  // namespace
