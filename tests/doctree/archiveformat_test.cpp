// The archive's records byte by byte: the DOS time, the local header, the
// descriptor, the central record and the end records, each with and without
// ZIP64 around its limits, and each record's length as its size function says.
#include <gtest/gtest.h>

#include <string>

#include "archivetools.h"
#include "doctree/zipformat.h"

using archivetest::Le16;
using archivetest::Le32;
using archivetest::Le64;
using namespace zipformat;

namespace {

// Builds ZIP records from made-up entries and reads them back field by field, so a wrong offset,
// width or length shows. Entry makes the input, the Append functions write the record into a
// string, and Le16, Le32, Le64 and Extras take it apart again. The header and end record tables
// step across 0xFFFFFFFF or 0xFFFF, the marks at which a field stops holding its value and a ZIP64
// part holds it instead. The tabled tests compare a record's length with its size function before
// reading fields, since the offsets they read at count on that length.
constexpr int64_t k2003 = 1041750489;  // 2003-01-05 07:08:09 UTC
// 5368709120, above the 32-bit mark of 4294967295. The ULL is needed, because 5 << 30 does not fit
// an int.
constexpr uint64_t kFiveGiB = 5ULL << 30;

// A name ending in a slash makes a folder, and the empty name is tested first because back() needs
// a character. The folder flag is read before the name is moved away. The DOS time is fixed and
// does not follow modified, so changing modified affects the timestamp extra alone.
TZipEntry Entry(std::string name, uint64_t size, uint64_t offset = 0, int64_t modified = k2003) {
  TZipEntry e;
  e.folder = !name.empty() && name.back() == '/';
  e.name = std::move(name);
  e.size = size;
  e.offset = offset;
  e.modified = modified;
  e.dos = DosTimeOf(2003, 1, 5, 7, 8, 9);
  return e;
}

// The extras of a record as tag → body.
std::map<uint64_t, std::string> Extras(std::string_view extra) {
  std::map<uint64_t, std::string> fields;
  // A field is a 2-byte tag, a 2-byte length and then the body, so a rest shorter than 4 bytes
  // ends the loop.
  for (size_t at = 0; at + 4 <= extra.size();) {
    const size_t n = Le16(extra, at + 2);
    // A length that runs past the end gives a body cut short, which the size checks then catch; a
    // repeated tag keeps its last body.
    fields[Le16(extra, at)] = std::string(extra.substr(at + 4, n));
    at += 4 + n;
  }
  return fields;
}

}  // namespace

// Time packs hour << 11, minute << 5 and second / 2; date packs (year - 1980) << 9, month << 5 and
// day. So second 9 is stored as 4, and 2003 as 23. Years outside 1980 to 2107 do not fit 7 bits
// and are clamped to the first or last moment, and a leap second is held at 29, the same as second
// 59.
TEST(ZipDosTime, Table) {
  struct Case {
    const char* what;
    int y, mo, d, h, mi, s;
    uint16_t time, date;
  } cases[] = {
      {"the first day", 1980, 1, 1, 0, 0, 0, 0x0000, 0x0021},
      {"a known time", 2003, 1, 5, 7, 8, 9, (7 << 11) | (8 << 5) | 4, (23 << 9) | (1 << 5) | 5},
      {"an odd second goes down", 2024, 2, 29, 23, 59, 59, (23 << 11) | (59 << 5) | 29, (44 << 9) | (2 << 5) | 29},
      {"a leap second", 2016, 12, 31, 23, 59, 60, (23 << 11) | (59 << 5) | 29, (36 << 9) | (12 << 5) | 31},
      {"before 1980", 1979, 12, 31, 23, 59, 59, 0x0000, 0x0021},
      {"long before", 1901, 6, 1, 12, 0, 0, 0x0000, 0x0021},
      {"the last day", 2107, 12, 31, 23, 59, 58, 0xBF7D, 0xFF9F},
      {"after 2107", 2108, 1, 1, 0, 0, 0, 0xBF7D, 0xFF9F},
  };
  for (const Case& c : cases) {
    const TDosTime dos = DosTimeOf(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(dos.time, c.time) << c.what;
    EXPECT_EQ(dos.date, c.date) << c.what;
  }
}

TEST(ZipLocalHeader, BytesOfASmallFile) {
  std::string out;
  AppendLocalHeader(out, Entry("a/b.txt", 5));
  // The lengths are spelled out because a literal would otherwise end at its first zero byte.
  // Numbers are little-endian: time 0x3904 is 04 39, date 0x2E25 is 25 2E, and k2003, 0x3E17D9D9,
  // is D9 D9 17 3E. The extra length 9 is 4 bytes of tag and length, 1 flag byte and 4 bytes of
  // time.
  const std::string expected = std::string("PK\x03\x04", 4) + std::string("\x14\x00", 2) +  // version 2.0
                               std::string("\x08\x08", 2) +                                 // bits 3 and 11
                               std::string("\x00\x00", 2) +                                 // stored
                               std::string("\x04\x39\x25\x2E", 4) +                         // time, date
                               std::string(12, '\0') +                                      // CRC, sizes
                               std::string("\x07\x00\x09\x00", 4) + "a/b.txt" + std::string("UT\x05\x00\x01", 5) +
                               std::string("\xD9\xD9\x17\x3E", 4);
  EXPECT_EQ(out, expected);
}

TEST(ZipLocalHeader, Zip64ExtraAndTimestamp) {
  struct Case {
    const char* what;
    uint64_t size;
    int64_t modified;
    bool zip64, timestamp;
  } cases[] = {
      {"empty", 0, k2003, false, true},
      {"just below the mark", 0xFFFFFFFE, k2003, false, true},
      {"the mark itself", 0xFFFFFFFF, k2003, true, true},
      {"5 GiB", kFiveGiB, k2003, true, true},
      {"before 1970", 10, -1, false, false},
      {"the last signed second", 10, 0x7FFFFFFF, false, true},
      {"past 2038", 10, 0x80000000LL, false, false},
  };
  for (const Case& c : cases) {
    const TZipEntry e = Entry("f", c.size, 0, c.modified);
    std::string out;
    AppendLocalHeader(out, e);
    ASSERT_EQ(out.size(), LocalHeaderSize(e)) << c.what;
    EXPECT_EQ(Le16(out, 4), c.zip64 ? 45u : 20u) << c.what;
    EXPECT_EQ(Le32(out, 14), 0u) << c.what;  // the CRC follows the bytes
    // The sizes are not given here even when known: a small entry has zeros, a ZIP64 one the marks
    // with zeros in its extra. The descriptor behind the data carries the real values.
    EXPECT_EQ(Le32(out, 18), c.zip64 ? 0xFFFFFFFFu : 0u) << c.what;
    EXPECT_EQ(Le32(out, 22), c.zip64 ? 0xFFFFFFFFu : 0u) << c.what;
    const auto extras = Extras(std::string_view(out).substr(31, Le16(out, 28)));
    EXPECT_EQ(extras.count(0x0001), c.zip64 ? 1u : 0u) << c.what;
    if (c.zip64) {
      EXPECT_EQ(extras.at(0x0001), std::string(16, '\0')) << c.what;
    }
    // The timestamp is a signed 32-bit second count, so -1 and 0x80000000 leave the extra out
    // while 0x7FFFFFFF keeps it.
    ASSERT_EQ(extras.count(0x5455), c.timestamp ? 1u : 0u) << c.what;
    if (c.timestamp) {
      EXPECT_EQ(extras.at(0x5455)[0], '\x01') << c.what;
      EXPECT_EQ(static_cast<int64_t>(Le32(extras.at(0x5455), 1)), c.modified) << c.what;
    }
    // 30 fixed bytes and the one-letter name, then 4 + 16 for ZIP64 and 4 + 5 for the timestamp:
    // the 5 GiB case comes to 60.
    EXPECT_EQ(out.size(), 30 + 1 + (c.zip64 ? 20 : 0) + (c.timestamp ? 9 : 0)) << c.what;
  }
}

// Signature and CRC take 8 bytes, then the size stands twice because stored data is as long packed
// as unpacked: 8 + 2 * 4 = 16, or 8 + 2 * 8 = 24 for ZIP64. The CRC is passed in, not computed
// from data.
TEST(ZipDescriptor, SizesInFourOrEightBytes) {
  const uint32_t crc = 0xCBF43926;
  std::string small, large;
  AppendDescriptor(small, Entry("f", 9), crc);
  AppendDescriptor(large, Entry("f", kFiveGiB + 7), crc);
  ASSERT_EQ(small.size(), 16u);
  ASSERT_EQ(small.size(), DescriptorSize(Entry("f", 9)));
  EXPECT_EQ(Le32(small, 0), 0x08074b50u);
  EXPECT_EQ(Le32(small, 4), crc);
  EXPECT_EQ(Le32(small, 8), 9u);
  EXPECT_EQ(Le32(small, 12), 9u);
  ASSERT_EQ(large.size(), 24u);
  ASSERT_EQ(large.size(), DescriptorSize(Entry("f", kFiveGiB + 7)));
  EXPECT_EQ(Le32(large, 4), crc);
  EXPECT_EQ(Le64(large, 8), kFiveGiB + 7);
  EXPECT_EQ(Le64(large, 16), kFiveGiB + 7);
  // The span is header, data and descriptor: (30 + 1 + 9) + 9 + 16 = 65. A plan adds spans up to
  // place the next header, so an error here would shift the offsets behind it.
  EXPECT_EQ(EntrySpan(Entry("f", 9)), LocalHeaderSize(Entry("f", 9)) + 9 + 16);
}

TEST(ZipCentralRecord, FieldsAndZip64Extra) {
  struct Case {
    const char* what;
    std::string name;
    uint64_t size, offset;
    size_t zip64Fields;  // 8-byte values in the ZIP64 extra
  } cases[] = {
      {"a small file", "a/b.txt", 5, 1000, 0},
      {"a folder", "a/", 0, 0, 0},
      {"size just below the mark", "f", 0xFFFFFFFE, 0, 0},
      {"size at the mark", "f", 0xFFFFFFFF, 0, 2},
      {"offset just below the mark", "f", 1, 0xFFFFFFFE, 0},
      {"offset at the mark", "f", 1, 0xFFFFFFFF, 1},
      {"both", "f", kFiveGiB, kFiveGiB + 100, 3},
  };
  for (const Case& c : cases) {
    const TZipEntry e = Entry(c.name, c.size, c.offset);
    const uint32_t crc = 0x12345678;
    std::string out;
    AppendCentralRecord(out, e, crc);
    ASSERT_EQ(out.size(), CentralRecordSize(e)) << c.what;
    // Sizes and offset cross the mark independently, and the extra holds just the values whose
    // 32-bit field is marked: two for the sizes, one for the offset, three for both.
    const bool sizes64 = c.size >= 0xFFFFFFFF, offset64 = c.offset >= 0xFFFFFFFF;
    EXPECT_EQ(Le32(out, 0), 0x02014b50u) << c.what;
    EXPECT_EQ(Le16(out, 4) >> 8, 3u) << c.what;  // made on Unix
    EXPECT_EQ(Le16(out, 6), c.zip64Fields ? 45u : 20u) << c.what;
    EXPECT_EQ(Le16(out, 8), 0x0808u) << c.what;
    EXPECT_EQ(Le16(out, 10), 0u) << c.what;
    EXPECT_EQ(Le32(out, 16), crc) << c.what;
    EXPECT_EQ(Le32(out, 20), sizes64 ? 0xFFFFFFFFu : c.size) << c.what;
    EXPECT_EQ(Le32(out, 24), sizes64 ? 0xFFFFFFFFu : c.size) << c.what;
    EXPECT_EQ(Le16(out, 28), c.name.size()) << c.what;
    EXPECT_EQ(Le16(out, 32), 0u) << c.what;  // no comment
    // The high 16 bits are the Unix mode, file type included, and 0x10 in the low ones is the DOS
    // folder flag.
    EXPECT_EQ(Le32(out, 38), e.folder ? (040755u << 16 | 0x10) : 0100644u << 16) << c.what;
    EXPECT_EQ(Le32(out, 42), offset64 ? 0xFFFFFFFFu : c.offset) << c.what;
    EXPECT_EQ(out.substr(46, c.name.size()), c.name) << c.what;
    const auto extras = Extras(std::string_view(out).substr(46 + c.name.size(), Le16(out, 30)));
    EXPECT_EQ(extras.count(0x5455), 1u) << c.what;
    ASSERT_EQ(extras.count(0x0001), c.zip64Fields ? 1u : 0u) << c.what;
    if (!c.zip64Fields) continue;
    const std::string& z = extras.at(0x0001);
    ASSERT_EQ(z.size(), 8 * c.zip64Fields) << c.what;
    if (sizes64) {
      EXPECT_EQ(Le64(z, 0), c.size) << c.what;
      EXPECT_EQ(Le64(z, 8), c.size) << c.what;
    }
    if (offset64) {
      // The extra has no labels inside, so the offset's place depends on what precedes it: byte 16
      // behind two sizes, byte 0 when it stands alone.
      EXPECT_EQ(Le64(z, sizes64 ? 16 : 0), c.offset) << c.what;
    }
  }
}

TEST(ZipEndRecords, ClassicAndZip64AroundTheirLimits) {
  struct Case {
    const char* what;
    uint64_t entries, offset, size;
    bool zip64;
  } cases[] = {
      {"empty", 0, 0, 0, false},
      {"65,534 entries", 0xFFFE, 1000, 500, false},
      {"65,535 entries", 0xFFFF, 1000, 500, true},
      {"70,000 entries", 70000, 9000000, 7000000, true},
      {"directory just below 4 GiB", 3, 0xFFFFFFFE, 100, false},
      {"directory at 4 GiB", 3, 0xFFFFFFFF, 100, true},
      {"directory's size at the mark", 3, 10, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    // TZipEnd takes the offset before the size, while the records store the size first, at 12 and
    // 16 in the classic one and 40 and 48 in the ZIP64 one.
    const TZipEnd end{c.entries, c.offset, c.size};
    std::string out;
    AppendEndRecords(out, end);
    ASSERT_EQ(out.size(), EndRecordsSize(end)) << c.what;
    // 98 is the ZIP64 record of 56 bytes, its locator of 20 and the classic record of 22. One
    // value at its mark is enough to bring in the first two.
    ASSERT_EQ(out.size(), c.zip64 ? 98u : 22u) << c.what;
    const std::string_view classic = std::string_view(out).substr(out.size() - 22);
    EXPECT_EQ(Le32(classic, 0), 0x06054b50u) << c.what;
    // Each field is capped by itself: with 70,000 entries the count reads 0xFFFF, while size and
    // offset keep their real values.
    EXPECT_EQ(Le16(classic, 8), std::min<uint64_t>(c.entries, 0xFFFF)) << c.what;
    EXPECT_EQ(Le16(classic, 10), std::min<uint64_t>(c.entries, 0xFFFF)) << c.what;
    EXPECT_EQ(Le32(classic, 12), std::min<uint64_t>(c.size, 0xFFFFFFFF)) << c.what;
    EXPECT_EQ(Le32(classic, 16), std::min<uint64_t>(c.offset, 0xFFFFFFFF)) << c.what;
    EXPECT_EQ(Le16(classic, 20), 0u) << c.what;
    if (!c.zip64) continue;
    EXPECT_EQ(Le32(out, 0), 0x06064b50u) << c.what;
    // The record's own length leaves out its first 12 bytes, the signature and this field: 56 - 12
    // = 44.
    EXPECT_EQ(Le64(out, 4), 44u) << c.what;
    EXPECT_EQ(Le16(out, 14), 45u) << c.what;
    EXPECT_EQ(Le64(out, 24), c.entries) << c.what;
    EXPECT_EQ(Le64(out, 32), c.entries) << c.what;
    EXPECT_EQ(Le64(out, 40), c.size) << c.what;
    EXPECT_EQ(Le64(out, 48), c.offset) << c.what;
    // The locator names the ZIP64 record, which follows the directory.
    EXPECT_EQ(Le32(out, 56), 0x07064b50u) << c.what;
    EXPECT_EQ(Le32(out, 60), 0u) << c.what;
    // For 70,000 entries that is 9,000,000 + 7,000,000 = 16,000,000.
    EXPECT_EQ(Le64(out, 64), c.offset + c.size) << c.what;
    EXPECT_EQ(Le32(out, 72), 1u) << c.what;
  }
}
