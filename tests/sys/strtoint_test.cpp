// The platform's string-to-integer reading.
#include "sys/strtoint.h"

#include <gtest/gtest.h>

#include <optional>

// A row whose value is nullopt must be refused outright, not read in part. Spaces may lead but a
// tab may not, one sign may follow, then decimal digits or hex ones after $, x or 0x, with nothing
// behind them. The sign counts in the range: $80000000 is refused, -$80000000 is the lowest
// int32_t.
TEST(StrToInt, Table) {
  struct Row {
    const char* text;
    std::optional<int32_t> value;
  } rows[] = {
      {"0", 0},
      {"42", 42},
      {"007", 7},
      {"   42", 42},
      {"+42", 42},
      {"-42", -42},
      {"  -0", 0},
      {"$1f", 31},
      {"x1F", 31},
      {"X10", 16},
      {"0x10", 16},
      {"0XfF", 255},
      {"-$10", -16},
      {"+0x7FFFFFFF", 2147483647},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-$80000000", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"$80000000", std::nullopt},
      {"$FFFFFFFF", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"42 ", std::nullopt},
      {"4 2", std::nullopt},
      {"\t42", std::nullopt},
      {"- 42", std::nullopt},
      {"+-4", std::nullopt},
      {"1f", std::nullopt},
      {"00x1", std::nullopt},
      {"0x-1", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(platform::TryStrToInt(r.text), r.value) << '"' << r.text << '"';
  // The default answers only for refused text: "1 2" gives -1 because of the space inside.
  EXPECT_EQ(platform::StrToIntDef("12", -1), 12);
  EXPECT_EQ(platform::StrToIntDef("1 2", -1), -1);
}
