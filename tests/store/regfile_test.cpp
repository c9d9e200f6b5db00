// The settings file's text form: the layout written, what the reader takes, and
// the texts it refuses.
#include "store/regfile.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using platform::RegDocument;
using platform::RegKey;
using platform::RegKind;
using platform::RegValue;

namespace {

const char kCanonical[] =
    "REGEDIT4\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel]\n"
    "\"RC\"=\"C:\\\\srv \\\"x\\\" \xD0\xBA\xD0\xB0\xD1\x82\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xB3\"\n"
    "\"LS\"=dword:00000001\n"
    "\"L\"=dword:ffffffff\n"
    "@=\"default\"\n"
    "\"Path\"=hex(2):25,00\n"
    "\"Blob\"=hex:\n"
    "\"Multi\"=hex(7):61,00,00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel\\WrongIPs]\n"
    "\"IP0\"=\"192.168.0.*\"\n"
    "\n";

TEST(RegFile, WritesTheExportLayoutAndReadsItBack) {
  RegDocument doc;
  // For a Hex value the last field is the type, not a number to store: 2 is written as hex(2):,
  // while 3 is written as plain hex: with no parentheses. Data with zero bytes needs the explicit
  // length, since a plain literal would end at the first zero.
  doc.keys.push_back(RegKey{"HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel",
                            {
                                {"RC", RegKind::String, "C:\\srv \"x\" \xD0\xBA\xD0\xB0\xD1\x82\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xB3", 0},
                                {"LS", RegKind::Dword, "", 1},
                                {"L", RegKind::Dword, "", 0xFFFFFFFF},
                                {"", RegKind::String, "default", 0},
                                {"Path", RegKind::Hex, std::string("%\0", 2), 2},
                                {"Blob", RegKind::Hex, "", 3},
                                {"Multi", RegKind::Hex, std::string("a\0\0", 3), 7},
                            }});
  doc.keys.push_back(RegKey{"HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel\\WrongIPs",
                            {{"IP0", RegKind::String, "192.168.0.*", 0}}});
  EXPECT_EQ(platform::FormatRegFile(doc), kCanonical);

  RegDocument back;
  ASSERT_TRUE(platform::ParseRegFile(kCanonical, back));
  // Formatting the parsed document again covers order, names and kinds in one comparison. The
  // checks on data that follow catch a reader and a writer that are wrong in matching ways.
  EXPECT_EQ(platform::FormatRegFile(back), kCanonical);
  ASSERT_EQ(back.keys.size(), 2u);
  EXPECT_EQ(back.keys[0].values[0].data, doc.keys[0].values[0].data);
  EXPECT_EQ(back.keys[0].values[4].data, std::string("%\0", 2));
}

TEST(RegFile, LongByteListsWrapAndReadBack) {
  RegDocument doc;
  // A hundred bytes make 200 digits and 99 commas, far more than one line of 80 can hold, so the
  // list has to be wrapped.
  doc.keys.push_back(RegKey{"HKEY_LOCAL_MACHINE\\K", {{"B", RegKind::Hex, std::string(100, '\xAB'), 3}}});
  std::string text = platform::FormatRegFile(doc);
  // A wrapped line ends in a comma and a backslash, and the next one starts with two blanks.
  EXPECT_NE(text.find(",\\\n  ab"), std::string::npos) << text;
  // Measures each line without its line feed; the continuation backslash does count towards the
  // 80.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 80u);
  RegDocument back;
  ASSERT_TRUE(platform::ParseRegFile(text, back));
  EXPECT_EQ(back.keys.at(0).values.at(0).data, std::string(100, '\xAB'));
}

TEST(RegFile, ReadsHandEditedForms) {
  // A byte-order mark, CR LF line ends, comments, blanks around "=", a string
  // over two lines, a continued byte list, and a section and a name given twice
  // in different letter case (the later one, of eight digits, replacing a
  // damaged one of two).
  const char text[] =
      "\xEF\xBB\xBFREGEDIT4\r\n"
      "; settings\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\A]\r\n"
      "\"Two\" = \"line one\nline two\"\r\n"
      "\"N\"=dword:2a\r\n"
      "\"B\"=hex:01,02,\\\r\n"
      "  03\r\n"
      "[hkey_local_machine\\software\\a]\r\n"
      "\"n\"=dword:00000007\r\n";
  RegDocument doc;
  ASSERT_TRUE(platform::ParseRegFile(text, doc));
  // The two section headings differ only in letter case, so their values must end up in one key.
  ASSERT_EQ(doc.keys.size(), 1u);
  const RegKey& key = doc.keys[0];
  ASSERT_EQ(key.values.size(), 3u);
  EXPECT_EQ(key.values[0].data, "line one\nline two");
  // The later "n" replaces the value in place: it keeps second position and the spelling "N" from
  // the first line, and takes the number 7. The short dword:2a therefore leaves no damaged value
  // behind.
  EXPECT_EQ(key.values[1].name, "N");
  EXPECT_EQ(key.values[1].number, 7u);
  EXPECT_EQ(key.values[2].data, "\x01\x02\x03");
}

struct BadCase {
  const char* name;
  const char* text;
};

// GoogleTest finds this overload by argument type and prints the case's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class RegFileRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(RegFileRefuses, Text) {
  RegDocument doc;
  // The document starts with a key of its own, so the test can tell that a refused text neither
  // clears the output nor adds half of what was parsed.
  doc.keys.push_back(RegKey{"HKEY_LOCAL_MACHINE\\Untouched", {}});
  EXPECT_FALSE(platform::ParseRegFile(GetParam().text, doc)) << GetParam().text;
  ASSERT_EQ(doc.keys.size(), 1u);
  EXPECT_EQ(doc.keys[0].path, "HKEY_LOCAL_MACHINE\\Untouched");
}

// These texts fail as a whole, unlike the single bad lines tested further down. In
// unterminated_string the backslash escapes the closing quote, so the string runs on over the line
// end to the quote that opens "y", and y"="z" is left over as stray text.
const BadCase kBadCases[] = {
    {"empty", ""},
    {"no_header", "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"y\"\n"},
    {"other_header", "REGEDIT5\n"},
    {"value_before_section", "REGEDIT4\n\"x\"=\"y\"\n"},
    {"unterminated_section", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n"},
    {"text_after_section", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A] x\n"},
    {"empty_section", "REGEDIT4\n[\\]\n"},
    {"deleted_key", "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A]\n"},
    {"unquoted_name", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\nx=\"y\"\n"},
    {"no_equals", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"\"y\"\n"},
    // A value that cannot be read and runs over lines has no one line to keep.
    {"unterminated_string", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"C:\\\"\n\"y\"=\"z\"\n"},
    {"name_over_two_lines", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\ny\"=0d\n"},
    {"text_over_two_lines_not_utf8", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"a\n\xFF\"\n"},
    {"section_not_utf8", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\\xCA\xE0]\n"},
};

// The case name becomes part of the test's name, so it has to be unique and keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Malformed, RegFileRefuses, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// A value whose data cannot be read costs that value only: it reads as
// damaged, its line is written back as it came, and the values around it load.
TEST(RegFile, ADamagedValueIsKeptAsItsLineAndTheRestLoads) {
  // Each line here is bad within itself and ends where the line ends, which is why it can be kept.
  // The dword_short row has the same two digits that ReadsHandEditedForms accepts; there a later
  // value replaces the damaged one, here nothing does.
  const struct {
    const char* name;
    const char* line;
  } rows[] = {
      {"deleted_value", "\"x\"=-"},
      {"unknown_escape", "\"x\"=\"C:\\dir\""},
      {"text_after_string", "\"x\"=\"y\" z"},
      {"dword_nine_digits", "\"x\"=dword:000000001"},
      {"dword_not_hex", "\"x\"=dword:12g"},
      {"dword_empty", "\"x\"=dword:"},
      {"bad_byte", "\"x\"=hex:01,zz"},
      {"byte_too_long", "\"x\"=hex:123"},
      {"unclosed_hex_type", "\"x\"=hex(2:00"},
      {"unknown_type", "\"x\"=qword:1"},
      {"not_utf8", "\"x\"=\"\xCA\xE0\xF2\""},
      {"dword_short", "\"x\"=dword:2a"},
      {"name_not_utf8", "\"x\xCA\"=\"y\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's line sits between two good values, so the test sees whether the reader picks up
    // again at the right place after it.
    const std::string text = std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"before\"=\"1\"\n") + row.line +
                             "\n\"after\"=dword:00000002\n";
    RegDocument doc;
    ASSERT_TRUE(platform::ParseRegFile(text, doc));
    ASSERT_EQ(doc.keys.size(), 1u);
    RegKey& key = doc.keys[0];
    ASSERT_EQ(key.values.size(), 3u);
    // The damaged value is looked up by position because its name may itself be unreadable, as in
    // name_not_utf8.
    EXPECT_EQ(key.values[1].kind, RegKind::Damaged);
    EXPECT_EQ(key.values[1].data, row.line);
    ASSERT_NE(key.find("after"), nullptr);
    EXPECT_EQ(key.find("after")->number, 2u);
    EXPECT_EQ(key.find("before")->data, "1");
    // Written back as it came, it reads back the same.
    const std::string formatted = platform::FormatRegFile(doc);
    // The line feeds on both sides make this match a whole line, not a part of a longer one.
    EXPECT_NE(formatted.find(std::string("\n") + row.line + "\n"), std::string::npos) << formatted;
    // A second pass must change nothing more; otherwise a damaged line would drift a little with
    // every save.
    RegDocument again;
    ASSERT_TRUE(platform::ParseRegFile(formatted, again));
    EXPECT_EQ(platform::FormatRegFile(again), formatted);
  }
}

TEST(RegFile, NamesAndPathsCompareWithoutLetterCase) {
  EXPECT_EQ(platform::RegNameId("WrongIPListLen"), platform::RegNameId("wrongiplistlen"));
  // The same four Cyrillic letters with the case of each one swapped, so folding ASCII letters
  // alone would not make these equal.
  EXPECT_EQ(platform::RegNameId("\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87"), platform::RegNameId("\xD0\xBA\xD0\x9B\xD0\xAE\xD0\xA7"));
  // Leading, trailing and doubled backslashes do not count in a path, and neither does letter
  // case.
  EXPECT_EQ(platform::RegKeyId("\\Software\\\\Norvale\\"), platform::RegKeyId("software\\NORVALE"));
  EXPECT_NE(platform::RegKeyId("Software\\Norvale"), platform::RegKeyId("Software\\Norval"));
}

}  // namespace
