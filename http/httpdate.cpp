// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT") from file times and back, in UTC.
#include "http/httpdate.h"

#include <chrono>
#include <algorithm>
#include <ctime>
#include <string>

namespace {

// Ordered from Sunday as 0, because FormatHttpDate indexes it with the weekday's C encoding.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongDays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// Folds ASCII letters only, so the result does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Reads exactly n digits at text[at...], moving at past them.
bool ReadDigits(std::string_view text, size_t& at, size_t n, int& value) {
  // Checked before any character is read. On failure at stays where it was, but value may hold
  // part of a number, so it counts only when the result is true.
  if (text.size() < at + n) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += n;
  return true;
}

// Near the end of the text substr returns fewer characters, and the size test in SameLetters then
// fails. The position moves only past matched text, so it never exceeds the size, where substr
// would throw.
bool Expect(std::string_view text, size_t& at, std::string_view what) {
  if (!SameLetters(text.substr(at, what.size()), what)) return false;
  at += what.size();
  return true;
}

bool ReadMonth(std::string_view text, size_t& at, unsigned& month) {
  for (unsigned m = 0; m < 12; ++m) {
    if (SameLetters(text.substr(at, 3), kMonths[m])) {
      // Months count from 1 here, as the calendar types expect, while the name table counts from
      // 0.
      month = m + 1;
      at += 3;
      return true;
    }
  }
  return false;
}

// Checks the shape "08:49:37" only; ParseHttpDate tests the ranges afterwards.
bool ReadClock(std::string_view text, size_t& at, int& h, int& m, int& s) {
  return ReadDigits(text, at, 2, h) && Expect(text, at, ":") && ReadDigits(text, at, 2, m) && Expect(text, at, ":") &&
         ReadDigits(text, at, 2, s);
}

// The day name before the date, short or long; true with at past it.
bool ReadDayName(std::string_view text, size_t& at, bool longName) {
  // Which day matched is not passed back, so the name is not compared with the date that follows.
  for (int d = 0; d < 7; ++d) {
    const std::string_view name = longName ? std::string_view(kLongDays[d]) : std::string_view(kDays[d]);
    if (SameLetters(text.substr(at, name.size()), name)) {
      at += name.size();
      return true;
    }
  }
  return false;
}

}  // namespace

// The comma picks the form: at index 3 it follows a short day name, elsewhere a long one, and
// without a comma the text is read as asctime's. In each chain the readers share the position at,
// and && stops at the first piece that does not fit.
std::optional<platform::FileTime> ParseHttpDate(std::string_view text) {
  using namespace std::chrono;
  int dayNumber = 0, yearNumber = 0, h = 0, m = 0, s = 0;
  unsigned month = 0;
  size_t at = 0;
  bool ok = false;
  if (text.find(',') == 3) {
    // IMF-fixdate.
    ok = ReadDayName(text, at, false) && Expect(text, at, ", ") && ReadDigits(text, at, 2, dayNumber) &&
         Expect(text, at, " ") && ReadMonth(text, at, month) && Expect(text, at, " ") &&
         ReadDigits(text, at, 4, yearNumber) && Expect(text, at, " ") && ReadClock(text, at, h, m, s) &&
         Expect(text, at, " GMT");
  } else if (text.find(',') != std::string_view::npos) {
    // The obsolete RFC 850 form; a two-digit year within fifty years of now.
    ok = ReadDayName(text, at, true) && Expect(text, at, ", ") && ReadDigits(text, at, 2, dayNumber) &&
         Expect(text, at, "-") && ReadMonth(text, at, month) && Expect(text, at, "-") &&
         ReadDigits(text, at, 2, yearNumber) && Expect(text, at, " ") && ReadClock(text, at, h, m, s) &&
         Expect(text, at, " GMT");
    if (ok) {
      const int thisYear = static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
      // The current century is tried first. With 2030 as this year, "94" becomes 2094, which is
      // past 2080 and so turns into 1994, while "80" stays 2080.
      yearNumber += thisYear / 100 * 100;
      if (yearNumber > thisYear + 50) yearNumber -= 100;
    }
  } else {
    // asctime's form, the day padded with a space.
    ok = ReadDayName(text, at, false) && Expect(text, at, " ") && ReadMonth(text, at, month) &&
         Expect(text, at, " ");
    // One space has been consumed already. A second means a one-digit day, as in "Nov  6";
    // otherwise two digits must follow, as in "Nov 16".
    if (ok && at < text.size() && text[at] == ' ') {
      ++at;
      ok = ReadDigits(text, at, 1, dayNumber);
    } else {
      ok = ok && ReadDigits(text, at, 2, dayNumber);
    }
    ok = ok && Expect(text, at, " ") && ReadClock(text, at, h, m, s) && Expect(text, at, " ") &&
         ReadDigits(text, at, 4, yearNumber);
  }
  // Text left over after a complete date makes it invalid. Second 60 is let through for leap
  // seconds.
  if (!ok || at != text.size() || h > 23 || m > 59 || s > 60) return std::nullopt;
  const year_month_day date{year{yearNumber}, std::chrono::month{month}, day{static_cast<unsigned>(dayNumber)}};
  // ok() refuses days the month lacks, such as 0 or 31 February. Years before 1601 would give a
  // negative file time.
  if (!date.ok() || yearNumber < 1601) return std::nullopt;
  const int64_t daysSince1601 = (sys_days(date) - sys_days(year{1601} / January / 1)).count();
  // A leap second counts as 59, so 23:59:60 does not spill into the next day. One day and one
  // second after the epoch is 86401 seconds, or 864,010,000,000 file time units of 100 ns.
  const int64_t seconds = daysSince1601 * 86400 + h * 3600 + m * 60 + std::min(s, 59);
  return seconds * 10'000'000;
}

// The reference is to one shared text, which a call in a later second rewrites. Nothing guards the
// statics, so calls must not run on several threads at once.
const std::string& CurrentHttpDate() {
  static std::string text;
  static std::time_t madeAt = -1;
  const std::time_t now = std::time(nullptr);
  if (now != madeAt) {
    madeAt = now;
    text = FormatHttpDate(platform::FileTimeOfUnixSeconds(now));
  }
  return text;
}

// Fractions of a second are dropped. A file time of 864,010,000,000 gives 86401 seconds, hence day
// 1 and second 1: "Tue, 02 Jan 1601 00:00:01 GMT".
std::string FormatHttpDate(platform::FileTime fileTime) {
  // Times with the top bit set have no calendar date on the platform.
  if (fileTime < 0) return std::string();
  using namespace std::chrono;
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
  // Takes values from 0 to 99; a larger one would produce a character that is no digit.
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
  // A 64-bit file time reaches years of five digits, which two pairs cannot hold. Up to 9999 the
  // pairs keep leading zeros, and 1994 is written as 19 and 94.
  if (y > 9999) {
    text += std::to_string(y);
  } else {
    two(y / 100);
    two(y % 100);
  }
  text += ' ';
  two(static_cast<int>(secondOfDay / 3600));
  text += ':';
  // For 08:49:37 secondOfDay is 31777: divided by 60 that is 529, and the remainder by 60 is 49.
  two(static_cast<int>(secondOfDay / 60 % 60));
  text += ':';
  two(static_cast<int>(secondOfDay % 60));
  text += " GMT";
  return text;
}
