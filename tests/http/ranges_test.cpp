// The Range header against a file of a known size: the part, the whole file,
// or nothing to send.
#include "http/ranges.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kind = TRangeRequest::Kind;

// A single well-formed range that touches the file gives Part, one that touches no byte of it
// gives Unsatisfiable, and several ranges, another unit or bad syntax fall back to Whole. Numbers
// too large for int64 still count as well formed: such a start is unsatisfiable, such an end is
// cut to the last byte.
TEST(ParseRange, Table) {
  // The cast comes before the shift because 5 << 30 would overflow a 32-bit int. The result,
  // 5368709120, leaves room for a range starting at 4294967296, an offset that would wrap to 0 in
  // 32 bits.
  constexpr int64_t kBig = int64_t{5} << 30;  // past 4 GiB
  struct Case {
    const char* name;
    std::string value;
    int64_t size;
    Kind kind;
    // Both ends are inclusive, so a suffix of 10 in a file of 100 bytes is 90 to 99. The zeros in
    // rows that are not Part are filler.
    int64_t first, last;
  } cases[] = {
      {"no header", "", 100, Kind::Whole, 0, 0},
      {"closed range", "bytes=10-19", 100, Kind::Part, 10, 19},
      {"one byte", "bytes=0-0", 100, Kind::Part, 0, 0},
      {"open range", "bytes=90-", 100, Kind::Part, 90, 99},
      {"end cut to the last byte", "bytes=50-1000", 100, Kind::Part, 50, 99},
      {"suffix", "bytes=-10", 100, Kind::Part, 90, 99},
      {"suffix longer than the file", "bytes=-500", 100, Kind::Part, 0, 99},
      {"spaces around", " bytes= 5-6 ", 100, Kind::Part, 5, 6},
      {"empty list elements", "bytes=,5-6,", 100, Kind::Part, 5, 6},
      {"past 4 GiB", "bytes=4294967296-4294967305", kBig, Kind::Part, 4294967296, 4294967305},
      {"suffix of a large file", "bytes=-1", kBig, Kind::Part, kBig - 1, kBig - 1},
      {"start at the end", "bytes=100-", 100, Kind::Unsatisfiable, 0, 0},
      {"start past the end", "bytes=200-300", 100, Kind::Unsatisfiable, 0, 0},
      {"suffix of nothing", "bytes=-0", 100, Kind::Unsatisfiable, 0, 0},
      {"any range of an empty file", "bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
      {"suffix of an empty file", "bytes=-5", 0, Kind::Unsatisfiable, 0, 0},
      {"start beyond int64", "bytes=99999999999999999999-", 100, Kind::Unsatisfiable, 0, 0},
      {"end beyond int64 is cut", "bytes=1-99999999999999999999", 100, Kind::Part, 1, 99},
      {"several ranges", "bytes=0-1,5-6", 100, Kind::Whole, 0, 0},
      {"overlapping ranges are not merged", "bytes=0-5,3-9", 100, Kind::Whole, 0, 0},
      {"another unit", "items=0-1", 100, Kind::Whole, 0, 0},
      {"no unit", "0-1", 100, Kind::Whole, 0, 0},
      {"last before first", "bytes=9-5", 100, Kind::Whole, 0, 0},
      {"no dash", "bytes=5", 100, Kind::Whole, 0, 0},
      {"nothing on either side", "bytes=-", 100, Kind::Whole, 0, 0},
      {"sign", "bytes=+1-2", 100, Kind::Whole, 0, 0},
      {"letters", "bytes=a-b", 100, Kind::Whole, 0, 0},
      {"empty list", "bytes=", 100, Kind::Whole, 0, 0},
      {"two dashes", "bytes=1-2-3", 100, Kind::Whole, 0, 0},
  };
  for (const Case& c : cases) {
    const TRangeRequest r = ParseRange(c.value, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    // The offsets are compared for a Part alone, so the table demands nothing of them for the
    // other kinds.
    if (c.kind == Kind::Part) {
      EXPECT_EQ(r.first, c.first) << c.name;
      EXPECT_EQ(r.last, c.last) << c.name;
    }
  }
}

}  // namespace
