// Entity tags, HTTP dates read back, and the three conditions of a cached copy.
#include "http/validators.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/httpdate.h"

namespace {

// FileTime values here count 100-nanosecond ticks, ten million to a second, while EntityTag takes
// plain nanoseconds.
constexpr int64_t kTicks = 10'000'000;
// Seconds from 1601-01-01, where FileTime starts, to the Unix epoch in 1970.
constexpr int64_t kEpochDelta = 11644473600LL;
// The epoch shift is in seconds, so it is added before scaling; fraction is already in ticks, so
// 5'000'000 means half a second.
platform::FileTime Unix(int64_t seconds, int64_t fraction = 0) { return (seconds + kEpochDelta) * kTicks + fraction; }

constexpr int64_t kNs = 1'000'000'000;

TEST(EntityTag, ModificationNanosecondsAndSizeInLowerHex) {
  // Passed as the current time, it puts the write far in the past, so the tags below come out
  // strong, without the W/ prefix.
  const int64_t later = int64_t{1} << 62;  // long after any of these
  // The tag is the nanosecond time in hex, a dash and the size in hex, quotes included: size 0x400
  // gives "-400".
  EXPECT_EQ(EntityTag(0x5f8d2a10 * kNs, 0x400, later), "\"163f4f0260d0a000-400\"");
  // Every nanosecond counts: a rewrite within the same second is another tag.
  EXPECT_EQ(EntityTag(0x5f8d2a10 * kNs + 1, 0, later), "\"163f4f0260d0a001-0\"");
  // The size needs more than 32 bits: 5 << 30 is 5368709120, or 140000000 in hex, so a cut to 32
  // bits would show here.
  EXPECT_EQ(EntityTag(1, int64_t{5} << 30, later), "\"1-140000000\"");
}

// A time a coarse file system (or a clock that disagrees) may still give other
// bytes is no strong validator.
TEST(EntityTag, WeakWhileTheFileMaySettleOrIsDatedAhead) {
  const int64_t written = 1'700'000'000 * kNs;
  struct Row {
    int64_t now;
    bool weak;
  } rows[] = {
      {written + kSettlingNs, false},
      {written + 3600 * kNs, false},
      {written + kSettlingNs - 1, true},
      {written, true},
      {written - 5 * kNs, true},  // dated in the future
  };
  for (const Row& r : rows) {
    const std::string tag = EntityTag(written, 7, r.now);
    // The limit is exact: at an age of kSettlingNs the tag is strong, one nanosecond younger it is
    // weak, and a negative age is weak too.
    EXPECT_EQ(tag.starts_with("W/\""), r.weak) << tag << " at " << r.now - written;
    EXPECT_TRUE(tag.ends_with("-7\"")) << tag;
  }
}

TEST(ParseHttpDate, Table) {
  // Three spellings share this value: the fixed-length form, the one with a two-digit year and the
  // asctime form, whose day is padded with a space.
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
  // Comparing optionals checks rejection as well: nullopt equals only nullopt, never a time such
  // as Unix(0).
  for (const Case& c : cases) EXPECT_EQ(ParseHttpDate(c.text), c.time) << c.text;
  // Whatever the current time, its header text reads back as a time.
  EXPECT_TRUE(ParseHttpDate(CurrentHttpDate()).has_value()) << CurrentHttpDate();
}

TEST(Conditions, Table) {
  // Half a second past the full second, which a header date cannot express, so the date rows show
  // how the fraction is treated.
  const platform::FileTime written = Unix(784111777, 5'000'000);
  // The same instant as written, in nanoseconds: 5'000'000 ticks are 500'000'000 ns.
  const int64_t writtenNs = 784111777 * kNs + 500'000'000;
  const int64_t later = writtenNs + 60 * kNs;
  const std::string tag = EntityTag(writtenNs, 100, later);
  const std::string weak = EntityTag(writtenNs, 100, writtenNs);
  // The rows build weak header values by prefixing tag, so both forms must differ in the prefix
  // alone.
  ASSERT_EQ("W/" + tag, weak);
  using Check = bool (*)(const std::string& value, const std::string& tag, platform::FileTime written);
  // True means a listed tag matches, so the cached copy is current. The comparison ignores
  // weakness on either side.
  const Check noneMatch = [](auto& v, auto& t, auto) { return NoneMatchHolds(v, t); };
  // Strong comparison: a weak tag on either side fails, even when both are weak and equal. The
  // star still holds for a weak tag.
  const Check match = [](auto& v, auto& t, auto) { return MatchHolds(v, t); };
  // The value may be a tag or a date. A date needs a strong file tag and the same second: 08:49:37
  // holds for a file written at 37.5, 08:49:38 does not.
  const Check ifRange = [](auto& v, auto& t, auto w) { return IfRangeHolds(v, t, w); };
  // The file's fraction is dropped before comparing: written at 37.5, it counts as unmodified
  // since 37 but not since 36. An unreadable date yields false.
  const Check since = [](auto& v, auto&, auto w) { return NotModifiedSince(v, w); };
  // The sense is reversed: true means the precondition fails. An unreadable date gives false, so
  // the request goes ahead.
  const Check unmodifiedFails = [](auto& v, auto&, auto w) { return ModifiedSince(v, w); };
  struct Case {
    const char* name;
    Check check;
    std::string value;
    // The file's own current tag; the header's text is in value.
    std::string tag;
    bool holds;
  } cases[] = {
      {"none-match: the tag", noneMatch, tag, tag, true},
      {"none-match: star", noneMatch, "*", tag, true},
      {"none-match: in a list", noneMatch, "\"x\", " + tag, tag, true},
      {"none-match: weak", noneMatch, "w/" + tag, tag, true},
      {"none-match: the strong form of a weak tag", noneMatch, tag, weak, true},
      {"none-match: another", noneMatch, "\"x\"", tag, false},
      {"match: the tag", match, tag, tag, true},
      {"match: star", match, "*", weak, true},
      {"match: in a list", match, "\"x\" , " + tag, tag, true},
      {"match: weak is never strong", match, "w/" + tag, tag, false},
      {"match: a weak tag of the file", match, "w/" + tag, weak, false},
      {"match: another", match, "\"x\"", tag, false},
      {"if-range: the tag", ifRange, tag, tag, true},
      {"if-range: weak tag", ifRange, "w/" + tag, tag, false},
      {"if-range: the file's tag is weak", ifRange, tag, weak, false},
      {"if-range: the date of a file whose tag is weak", ifRange, "sun, 06 nov 1994 08:49:37 gmt", weak, false},
      {"if-range: another tag", ifRange, "\"x\"", tag, false},
      {"if-range: the date", ifRange, "sun, 06 nov 1994 08:49:37 gmt", tag, true},
      {"if-range: a later date", ifRange, "sun, 06 nov 1994 08:49:38 gmt", tag, false},
      {"if-range: junk", ifRange, "soon", tag, false},
      {"since: the same second", since, "Sun, 06 Nov 1994 08:49:37 GMT", tag, true},
      {"since: later", since, "Mon, 07 Nov 1994 00:00:00 GMT", tag, true},
      {"since: earlier", since, "Sun, 06 Nov 1994 08:49:36 GMT", tag, false},
      {"since: invalid date", since, "not a date", tag, false},
      {"unmodified since: the same second holds", unmodifiedFails, "Sun, 06 Nov 1994 08:49:37 GMT", tag, false},
      {"unmodified since: an earlier date fails", unmodifiedFails, "Sun, 06 Nov 1994 08:49:36 GMT", tag, true},
      {"unmodified since: an invalid date is ignored", unmodifiedFails, "soon", tag, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(c.value, c.tag, written), c.holds) << c.name;
}

}  // namespace
