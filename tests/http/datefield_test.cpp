// The Date field on the wire: every answer's second line, the current time as an
// IMF-fixdate. And the mask the byte-for-byte wire tests compare answers through,
// which must hide that value and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/httpdate.h"
#include "support/fixturefiles.h"
#include "support/httpdates.h"
#include "support/serverfixture.h"

using namespace std::chrono_literals;
using testsupport::kAnyDate;
using testsupport::kFileTime;
using testsupport::MaskDates;
using testsupport::RawClient;
using testsupport::SetFileTime;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

// Two halves share one subject. The DateField tests run a live server over a temporary folder: Ask
// sends one request on a connection of its own and turns the answer's Date into Unix seconds,
// which the tests hold against the local clock or against an earlier answer. The MaskDates test
// needs no server and feeds fixed texts through the mask, comparing whole strings. Because the
// mask has the length of the value it replaces, a masked answer keeps its size.
static_assert(kAnyDate.size() == 29, "the mask is as long as every IMF-fixdate");

// Ten bytes, offsets 0 to 9: the row asking for bytes 2-4 lies inside them, the one starting at 50
// lies past the end.
const std::string kText = "0123456789";

// The wall clock, since a Date can't be compared with a steady clock. The cast drops the fraction,
// so 12.9 s gives 12.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class DateField : public ::testing::Test {
 protected:
  // The file's time is set as well as its bytes, because the 304 row computes its entity tag from
  // kFileTime and the size. A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(SetFileTime(root.write("ten.txt", kText))); }

  // Sends the request (which closes its connection) and returns the answer's
  // head and the seconds since 1970 its Date names; -1 when the head has no
  // Date line right after the status line holding an IMF-fixdate, alone.
  std::pair<std::string, int64_t> Ask(const std::string& request) {
    RawClient c;
    // EXPECT rather than ASSERT, here and below: gtest's ASSERT macros return without a value,
    // which a function returning a pair can't do.
    EXPECT_TRUE(c.Connect(server.port()));
    EXPECT_TRUE(c.Send(request));
    const std::string answer = c.ReadUntilClose();
    // The + 2 keeps the CR LF of the last field and drops the empty line, so each line of the
    // head, the last included, can be found by its line end.
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    // Index of the first byte after the status line: for "HTTP/1.1 200 OK" that is 15 + 2 = 17.
    const size_t line = head.find("\r\n") + 2;
    if (head.compare(line, 6, "Date: ") != 0) return {head, -1};
    const std::string value = head.substr(line + 6, head.find("\r\n", line) - line - 6);
    // The search starts at the Date line itself, past the CR LF in front of it, so only a further
    // Date line can match.
    EXPECT_EQ(head.find("\r\nDate: ", line), std::string::npos) << "a second Date line";
    EXPECT_TRUE(testsupport::IsImfFixdate(value)) << value;
    const std::optional<platform::FileTime> time = ParseHttpDate(value);
    // The expectation above records a failure but doesn't leave the function, so the form is
    // tested again here. Example for the conversion below: Sun, 06 Nov 1994 08:49:37 GMT is
    // 12428585377 s after 1601, less 11644473600 gives 784111777.
    if (!testsupport::IsImfFixdate(value) || !time) return {head, -1};
    // File times count 100-ns ticks since 1601.
    return {head, *time / 10'000'000 - 11644473600LL};
  }

  // Must stay declared before the server: members are built in this order and destroyed in
  // reverse, so the folder whose path the lambda reads exists first and goes last.
  TempDir root;
  TestServer<> server{[this](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
  }};
};

}  // namespace

TEST_F(DateField, EveryAnswerCarriesTheCurrentTime) {
  const std::string tag = testsupport::FileEntityTag(kFileTime, kText.size());
  struct Case {
    const char* name;
    std::string request;
    const char* status;  // the answer's status line
  } cases[] = {
      {"file", "GET /ten.txt HTTP/1.1\r\n", "HTTP/1.1 200 OK"},
      {"head of a file", "HEAD /ten.txt HTTP/1.1\r\n", "HTTP/1.1 200 OK"},
      {"part of a file", "GET /ten.txt HTTP/1.1\r\nRange: bytes=2-4\r\n", "HTTP/1.1 206 Partial Content"},
      {"range past the end", "GET /ten.txt HTTP/1.1\r\nRange: bytes=50-\r\n", "HTTP/1.1 416 Range Not Satisfiable"},
      {"cached copy still current", "GET /ten.txt HTTP/1.1\r\nIf-None-Match: " + tag + "\r\n",
       "HTTP/1.1 304 Not Modified"},
      {"missing file", "GET /missing HTTP/1.1\r\n", "HTTP/1.1 404 Not Found"},
      {"options", "OPTIONS / HTTP/1.1\r\n", "HTTP/1.1 200 OK"},
      {"unknown method", "BREW /pot HTTP/1.1\r\n", "HTTP/1.1 501 Unknown method"},
      {"parser's status", "GET /ten.txt HTTP/1.1\r\nContent-Length: abc\r\n", "HTTP/1.1 400 Error"},
      {"HTTP/1.0", "GET /ten.txt HTTP/1.0\r\n", "HTTP/1.0 200 OK"},
  };
  // The value is made from the clock's whole seconds; the slack is for a busy machine.
  constexpr int64_t kSlack = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is read on both sides of the exchange. With before = 100 and after = 101, a date
    // from 98 to 103 passes; the -1 of a missing or malformed Date fails the lower bound.
    const int64_t before = Now();
    const auto [head, date] = Ask(c.request + "Connection: close\r\n\r\n");
    const int64_t after = Now();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.status);
    EXPECT_GE(date, before - kSlack) << head;
    EXPECT_LE(date, after + kSlack) << head;
  }
}

// The value is kept for its second only: a second later the next answer names a later time.
TEST_F(DateField, FollowsTheClock) {
  const std::string request = "GET /ten.txt HTTP/1.1\r\nConnection: close\r\n\r\n";
  const int64_t first = Ask(request).second;
  // Stops on Ask's -1, which would make the bounds below meaningless.
  ASSERT_GT(first, 0);
  // Longer than one second, so the whole-second value must move on: 10.3 becomes 11.4 (10, then
  // 11), and 10.95 becomes 12.05 (10, then 12). The upper bound of 3 leaves room for delay.
  testsupport::PumpFor(1100ms);
  const int64_t second = Ask(request).second;
  EXPECT_GE(second, first + 1);
  EXPECT_LE(second, first + 3);
}

// Each refused row differs from a maskable head in one respect, so a failure names the check that
// slipped. The limits are tried from both sides where it matters: second 60 is masked, 61 is not.
TEST(MaskDates, HidesOnlyAnImfFixdateThatIsAWholeHeadLine) {
  const std::string masked = "Date: " + std::string(kAnyDate) + "\r\n";
  const std::string head = "HTTP/1.1 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\nServer: x\r\n\r\n";
  const std::string headMasked = "HTTP/1.1 200 OK\r\n" + masked + "Server: x\r\n\r\n";
  // A head whose Date line holds this value.
  auto with = [](const std::string& value) { return "HTTP/1.1 200 OK\r\nDate: " + value + "\r\nServer: x\r\n\r\n"; };
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"a date after the status line", head, headMasked},
      {"the date of each answer", head + "body" + head, headMasked + "body" + headMasked},
      {"the last line of a head", "HTTP/1.1 200 OK\r\nDate: Fri, 31 Dec 9999 23:59:59 GMT\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + masked + "\r\n"},
      {"a leap second", with("Sat, 31 Dec 2016 23:59:60 GMT"), headMasked},
      {"the obsolete long form", with("Sunday, 06-Nov-94 08:49:37 GMT"), ""},
      {"the asctime form", with("Sun Nov  6 08:49:37 1994"), ""},
      {"lower case", with("sun, 06 nov 1994 08:49:37 gmt"), ""},
      {"a one-digit day", with("Sun,  6 Nov 1994 08:49:37 GMT"), ""},
      {"no such day name", with("Sno, 06 Nov 1994 08:49:37 GMT"), ""},
      {"no such month", with("Sun, 06 Nox 1994 08:49:37 GMT"), ""},
      {"day 00", with("Sun, 00 Nov 1994 08:49:37 GMT"), ""},
      {"day 32", with("Sun, 32 Nov 1994 08:49:37 GMT"), ""},
      {"hour 24", with("Sun, 06 Nov 1994 24:00:00 GMT"), ""},
      {"minute 60", with("Sun, 06 Nov 1994 08:60:37 GMT"), ""},
      {"second 61", with("Sun, 06 Nov 1994 08:49:61 GMT"), ""},
      {"a letter in the year", with("Sun, 06 Nov 19x4 08:49:37 GMT"), ""},
      {"dots for colons", with("Sun, 06 Nov 1994 08.49.37 GMT"), ""},
      {"no comma", with("Sun; 06 Nov 1994 08:49:37 GMT"), ""},
      {"another zone", with("Sun, 06 Nov 1994 08:49:37 UTC"), ""},
      {"more after the date", with("Sun, 06 Nov 1994 08:49:37 GMT+1"), ""},
      {"no CR LF after the date", "HTTP/1.1 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\n\n", ""},
      {"the text ends in the date", "HTTP/1.1 200 OK\r\nDate: Sun, 06 Nov 1994 08:49", ""},
      {"a bare LF before the field", "HTTP/1.1 200 OK\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n", ""},
      {"another field ending in Date", "HTTP/1.1 200 OK\r\nX-Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n", ""},
      {"Last-Modified", "HTTP/1.1 200 OK\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty want stands for "unchanged": the text itself is then expected back, byte for byte.
    const std::string& want = c.want.empty() ? c.text : c.want;
    EXPECT_EQ(MaskDates(c.text), want);
  }
}
