// The range mask test: one table of address, mask and verdict, and the log line
// for an address with fewer than four fields.
#include "access/iprangefilter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "support/tempdir.h"

namespace {

// Runs each row of one table through ipfilter::MatchIpMask as a test case of its own and compares
// the inside member of the result with the row's verdict. The row's name becomes part of the test
// name, so a failure points straight at its row, and the rows share no state. A separate test
// calls TIpRangeFilter::TestWrongIP with a log file in a temporary directory to check what gets
// written there.
struct MaskCase {
  const char* name;
  const char* address;
  const char* mask;
  bool inside;
};

const MaskCase kCases[] = {
    {"exact address", "192.168.0.1", "192.168.0.1", true},
    {"exact address, other host", "192.168.0.2", "192.168.0.1", false},
    {"last octet wildcard, low end", "192.168.0.0", "192.168.0.*", true},
    {"last octet wildcard, high end", "192.168.0.255", "192.168.0.*", true},
    {"last octet wildcard, other net", "192.168.1.0", "192.168.0.*", false},
    {"two fields cover the rest", "192.168.77.3", "192.168", true},
    {"two fields, other net", "192.169.0.1", "192.168", false},
    {"octet range, low end", "10.0.0.0", "10.0-15.*.*", true},
    {"octet range, high end", "10.15.255.255", "10.0-15.*.*", true},
    {"octet range, above", "10.16.0.0", "10.0-15.*.*", false},
    {"four octet ranges, inside", "111.222.150.111", "111-222.111-222.111-222.111-222", true},
    {"four octet ranges, one below", "111.222.150.110", "111-222.111-222.111-222.111-222", false},
    {"four octet ranges, one above", "223.111.111.111", "111-222.111-222.111-222.111-222", false},
    {"address range, start", "10.0.0.5", "10.0.0.5-10.0.1.20", true},
    {"address range, across an octet", "10.0.0.200", "10.0.0.5-10.0.1.20", true},
    {"address range, end", "10.0.1.20", "10.0.0.5-10.0.1.20", true},
    {"address range, below", "10.0.0.4", "10.0.0.5-10.0.1.20", false},
    {"address range, above", "10.0.1.21", "10.0.0.5-10.0.1.20", false},
    {"address range with wildcards, start", "10.0.0.0", "10.0.0.*-10.0.3.*", true},
    {"address range with wildcards, end", "10.0.3.255", "10.0.0.*-10.0.3.*", true},
    {"address range with wildcards, above", "10.0.4.0", "10.0.0.*-10.0.3.*", false},
    {"empty mask matches everything", "8.8.8.8", "", true},
    {"trailing dot spoils the field", "10.1.2.3", "10.", false},
    {"trailing dot reads as 0", "0.1.2.3", "10.", true},
    {"fifth field ignored", "1.2.3.4", "1.2.3.4.5", true},
    {"fifth field ignored, other host", "1.2.3.5", "1.2.3.4.5", false},
    {"wildcard before hyphen is 0", "5.0.0.0", "*-5", true},
    {"wildcard before hyphen, above", "6.0.0.0", "*-5", false},
    {"wildcard after hyphen is any", "4.0.0.0", "5-*", true},
    {"lower bound above upper", "1.2.3.7", "1.2.3.9-5", false},
    {"trailing hyphen is 4 to 0", "1.2.3.4", "1.2.3.4-", false},
    {"trailing hyphen, 0", "1.2.3.0", "1.2.3.4-", false},
    {"three characters after hyphen is an octet range", "1.2.3.200", "1.2.3.4-255", true},
    {"octet range 4-255, below", "1.2.3.3", "1.2.3.4-255", false},
    {"octet value above 255", "1.2.3.0", "1.2.3.256", false},
    {"address range cuts to 8 bits", "1.2.3.0", "1.2.3.256-1.2.3.256", true},
    {"address range cuts to 8 bits, other host", "1.2.3.1", "1.2.3.256-1.2.3.256", false},
    {"address range is unsigned", "220.1.2.3", "200.0.0.0-255.255.255.255", true},
    {"address range start above end", "10.0.0.5", "10.0.0.9-10.0.0.1", false},
    {"short end address runs to 255", "232.255.255.255", "1.2.3.4-1000", true},
    {"short end address, above", "233.0.0.0", "1.2.3.4-1000", false},
    {"two-field end address", "5.66.200.1", "1.2.3.4-5.66", true},
    {"two-field end address, above", "5.67.0.0", "1.2.3.4-5.66", false},
    {"leading zeros are decimal", "010.0.0.1", "10.0.0.1", true},
    {"number beyond 32 bits reads as 0", "0.0.0.0", "99999999999.0.0.0", true},
    {"short address reads missing octets as 0", "10.1", "10.1.0.0", true},
    {"empty address is 0.0.0.0", "", "0.0.0.0", true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MaskCase. Without it a failing case would be printed as the raw bytes of the struct, which are
// mostly pointers.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.address << " in " << c.mask; }

class MaskTable : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTable, Decides) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(ipfilter::MatchIpMask(c.address, c.mask).inside, c.inside)
      << "address " << c.address << ", mask " << c.mask;
}

// GoogleTest accepts only letters, digits and underscores here and refuses duplicates. "two
// fields, other net" becomes "two_fields__other_net", so two rows whose names differ in
// punctuation alone would collide.
INSTANTIATE_TEST_SUITE_P(Masks, MaskTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MaskCase>& info) {
                           std::string n = info.param.name;
                           // The cast matters because isalnum is undefined for a negative char
                           // other than EOF.
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// With all three log switches off, a line that still appears cannot depend on them.
TEST(TestWrongIP, ShortAddressIsLoggedOncePerCallWhateverTheFlags) {
  testsupport::TempDir dir;
  TServerConfig config;
  config.LogSessions = config.LogConnects = config.LogDebug = false;
  TEventLog eventLog;
  eventLog.LogFileName = dir.file("ambrel.log");
  const TIpRangeFilter filter(config, eventLog);

  // A full address outside the mask must leave no trace, not even an empty file. This has to run
  // before the short address, which creates the log.
  EXPECT_FALSE(filter.TestWrongIP("10.1.2.3", "10.1.0.0"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("ambrel.log")));

  // The stamp inside the log line cannot be known in advance, so the clock is read on both sides
  // of the call. If it ticks once in between, the line carries one of the two texts. Comparing the
  // whole file also proves that a single line was written.
  std::string before = eventLog.NowString();
  EXPECT_TRUE(filter.TestWrongIP("10.1", "10.1.0.0"));
  std::string after = eventLog.NowString();
  std::string log = dir.read("ambrel.log");
  const std::string message = "Strange IP address discovered: 10.1\n";
  EXPECT_TRUE(log == before + message || log == after + message) << log;
}

}  // namespace
