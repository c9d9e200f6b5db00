// Delivered bytes to the session's fields: what each complete request carries
// when it reaches HandleRequest, and what stays collected afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "http/httpversion.h"
#include "recordinghost.h"

using namespace std::string_literals;

namespace {

using Strings = std::vector<std::string>;

struct Want {
  std::string method = "GET";
  std::string uri = "/";
  std::string protocol = "HTTP/1.1";
  int32_t version = 1;
  Strings headers = {};
  int32_t contentLength = 0;
  int32_t status = 0;
  bool close = false;
  int delivery = 0;
  std::optional<std::string> headerText = std::nullopt;
  std::string origin = "";
  // The body bytes taken when it is not the whole declared length.
  std::optional<int32_t> bodyReceived = std::nullopt;
};

// Rows are filled by position, so one that ends with closed = true has to spell out the empty
// leftover before it.
struct Row {
  const char* name;
  Strings deliveries;
  std::vector<Want> answered;
  std::string leftover = {};  // HeaderText collected for the next request
  // The session's CloseConnection after the last delivery, whereas Want::close is its value at the
  // moment of handover.
  bool closed = false;
};

// A header block with one header "X" whose value is padded so that the whole
// block, both final LFs included, is `total` characters long.
std::string BlockOfLength(size_t total, const std::string& requestLine = "GET / HTTP/1.1\n") {
  std::string head = requestLine + "X: ";
  // The default request line has 15 characters and "X: " adds 3, so a total of 3000 gives 2980
  // padding characters plus two LFs. The subtraction is unsigned: a total below head.size() + 2
  // would wrap around to a huge length.
  return head + std::string(total - head.size() - 2, 'v') + "\n\n";
}
// The value BlockOfLength produces for the same total: 20 is 15 for the default request line, 3
// for "X: " and 2 for the final LFs. With another request line the two no longer match.
std::string PaddingOf(size_t total) { return std::string(total - 20, 'v'); }

// The last piece is shorter when size does not divide the text, since substr stops at the end; an
// empty text gives no delivery at all. The 28 bytes of RequestInManyPieces make ten pieces of up
// to 3, and the closing LF is alone in the tenth, hence .delivery = 9.
Strings Pieces(const std::string& text, size_t size) {
  Strings out;
  for (size_t i = 0; i < text.size(); i += size) out.push_back(text.substr(i, size));
  return out;
}

// A request for one field line: the head is refused and the connection closes
// with the fields that were lines kept.
Want Refused(Strings headers, std::string method = "GET") {
  return {.method = std::move(method), .headers = std::move(headers), .status = 400, .close = true};
}

std::vector<Row> FramingRows() {
  return {
      {"BareLf", {"GET /a HTTP/1.1\nHost: x\nAccept: */*\n\n"},
       {{.uri = "/a", .headers = {"Host", "x", "Accept", "*/*"}, .headerText = "GET /a HTTP/1.1\nHost: x\nAccept: */*\n\n"}}},
      {"CrLfLineEndsKeepTheirLfOnly", {"GET /a HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n"},
       {{.uri = "/a", .headers = {"Host", "x", "Accept", "*/*"}, .headerText = "GET /a HTTP/1.1\nHost: x\nAccept: */*\n\n"}}},
      {"CrLfSplitBetweenDeliveries", {"GET / HTTP/1.1\r", "\nHost: x\r", "\n\r", "\n"},
       {{.headers = {"Host", "x"}, .delivery = 3}}},
      // A CR without its LF is read as a line end by some and as nothing by
      // others: each of these would frame the request another way somewhere.
      {"BareCrInTarget", {"GET /a\rb HTTP/1.1\nX: 1\n\n"},
       {{.uri = "/a\rb", .headers = {"X", "1"}, .status = 400, .close = true}}, "", true},
      {"BareCrInName", {"POST / HTTP/1.1\nContent-\rLength: 44\n\n"}, {Refused({}, "POST")}, "", true},
      {"BareCrInLength", {"POST / HTTP/1.1\nContent-Length: 4\r4\n\n"}, {Refused({"Content-Length", "4\r4"}, "POST")},
       "", true},
      {"BareCrBeforeAField", {"POST / HTTP/1.1\nX: a\rContent-Length: 44\n\n"},
       {Refused({"X", "a\rContent-Length: 44"}, "POST")}, "", true},
      {"CrBeforeACrLf", {"GET / HTTP/1.1\r\nX: a\r\r\n\r\n"}, {Refused({"X", "a\r"})}, "", true},
      {"TerminatorSplitBetweenLfs", {"GET / HTTP/1.1\r\nHost: x\r\n\r", "\n"},
       {{.headers = {"Host", "x"}, .delivery = 1}}},
      {"TerminatorSplitAfterFirstLf", {"GET / HTTP/1.1\nHost: x\n", "\n"}, {{.headers = {"Host", "x"}, .delivery = 1}}},
      {"RequestInManyPieces", Pieces("GET /p HTTP/1.1\r\nHost: x\r\n\r\n", 3),
       {{.uri = "/p", .headers = {"Host", "x"}, .delivery = 9}}},
      {"TwoRequestsAndAPartialThird", {"GET /1 HTTP/1.1\nA: 1\n\nHEAD /2 HTTP/1.0\nB: 2\n\nGET /3 HT"},
       {{.uri = "/1", .headers = {"A", "1"}},
        {.method = "HEAD", .uri = "/2", .protocol = "HTTP/1.0", .version = 0, .headers = {"B", "2"}}},
       "GET /3 HT"},
      {"PartialThirdCompletedLater", {"GET /1 HTTP/1.1\n\nGET /2 HTTP/1.1\n\nGET /3 HT", "TP/1.1\nC: 3\n\n"},
       {{.uri = "/1"}, {.uri = "/2"}, {.uri = "/3", .headers = {"C", "3"}, .delivery = 1}}},
      {"OneEmptyLineBeforeARequestIsPassedOver", {"GET / HTTP/1.0\n\n\nGET / HTTP/1.1\n\n"},
       {{.protocol = "HTTP/1.0", .version = 0}, {}}},
      {"EmptyCrLfLineSplitFromItsRequest", {"\r", "\nGET /a HTTP/1.1\r\n\r\n"}, {{.uri = "/a", .delivery = 1}}},
      {"SecondEmptyLineIsAnEmptyRequestLine", {"\r\n\r\nGET / HTTP/1.1\n\n"},
       {{.method = "\n", .uri = "", .protocol = "", .version = kInvalidHttpVersion}, {}}},
      {"OneSpaceLeavesLfInTarget", {"GET /x\n\n"}, {{.uri = "/x\n", .protocol = "", .version = kInvalidHttpVersion}}},
      {"NoSpaceLeavesLfInMethod", {"GET\n\n"},
       {{.method = "GET\n", .uri = "", .protocol = "", .version = kInvalidHttpVersion}}},
      {"ProtocolKeepsItsSpaces", {"GET / HTTP/1.1 extra\n\n"},
       {{.protocol = "HTTP/1.1 extra", .version = kInvalidHttpVersion}}},
      {"LaterMinorVersionIsOnePointOne", {"GET / HTTP/1.7\n\n"}, {{.protocol = "HTTP/1.7"}}},
      {"TwoDigitMinorIsNoVersion", {"GET / HTTP/1.01\n\n"}, {{.protocol = "HTTP/1.01", .version = kInvalidHttpVersion}}},
  };
}

std::vector<Row> FieldLineRows() {
  return {
      {"ObsFoldIsRefused", {"GET / HTTP/1.1\nX-Long: one\n  two\n three\nHost: h\n\nGET /lost HTTP/1.1\n\n"},
       {Refused({"X-Long", "one", "Host", "h"})}, "", true},
      {"SpaceBeforeColonIsRefused", {"POST / HTTP/1.1\nContent-Length : 5\n\nhelloGET /n HTTP/1.1\n\n"},
       {Refused({}, "POST")}, "", true},
      {"TabBeforeColonIsRefused", {"POST / HTTP/1.1\nContent-Length\t: 5\n\nhello"}, {Refused({}, "POST")}, "", true},
      {"WhiteSpaceAfterTheRequestLineIsRefused", {"GET / HTTP/1.1\n Host: h\n\n"}, {Refused({})}, "", true},
      {"TabStartedLineIsRefused", {"GET / HTTP/1.1\nA: 1\n\tB: 2\n\n"}, {Refused({"A", "1"})}, "", true},
      {"LineWithoutColonIsRefused", {"GET / HTTP/1.1\nJunk\nHost: h\n\n"}, {Refused({"Host", "h"})}, "", true},
      {"EmptyNameIsRefused", {"GET / HTTP/1.1\n: v\n\n"}, {Refused({})}, "", true},
      {"NameOutsideTheTokenBytesIsRefused", {"GET / HTTP/1.1\nX(y): 1\n\xc3\x84: 2\nOk-1_~!#$%&'*+.^`|: 3\n\n"},
       {Refused({"Ok-1_~!#$%&'*+.^`|", "3"})}, "", true},
      {"NulInNameIsRefused", {"GET / HTTP/1.1\nX\0: 1\n\n"s}, {Refused({})}, "", true},
      {"NulInValueIsRefused", {"GET / HTTP/1.1\nX: a\0b\n\n"s}, {Refused({})}, "", true},
      {"ValueLosesTheWhiteSpaceAroundIt", {"GET / HTTP/1.1\nHost:   a:80  \nE:\nF:   \nG:\t g h\t \n\n"},
       {{.headers = {"Host", "a:80", "E", "", "F", "", "G", "g h"}}}},
      {"TargetAndValueBytesKeptAsReceived", {"GET /a\0\x80\xff HTTP/1.1\nX: \xe9\x80\x01\n\n"s},
       {{.uri = "/a\0\x80\xff"s, .headers = {"X", "\xe9\x80\x01"}}}},
  };
}

std::vector<Row> TargetRows() {
  return {
      {"DotsInPathKeptForTheMapping", {"GET /a/../b HTTP/1.1\n\n"}, {{.uri = "/a/../b"}}},
      {"DotsInNameKept", {"GET /x...y HTTP/1.1\n\n"}, {{.uri = "/x...y"}}},
      {"DoubleSlashIsOneSlash", {"GET /a//b///c HTTP/1.1\n\n"}, {{.uri = "/a/b/c"}}},
      {"DoubleSlashAtTheStartIsOneSlash", {"GET //dir/c.txt HTTP/1.1\n\n"}, {{.uri = "/dir/c.txt"}}},
      {"QueryIsNotLookedAtForAHost", {"GET /a.txt?u=http://x/dir//c.txt HTTP/1.1\n\n"},
       {{.uri = "/a.txt?u=http://x/dir//c.txt"}}},
      {"AbsoluteTarget", {"GET http://host:80/a//b?q HTTP/1.1\n\n"}, {{.uri = "/a/b?q", .origin = "http://host:80"}}},
      {"AbsoluteTargetHostOnly", {"GET http://host HTTP/1.1\n\n"}, {{.uri = "/", .origin = "http://host"}}},
      {"AbsoluteTargetAnyCaseWithAQuery", {"GET HTTPS://Box:8443?x HTTP/1.1\n\n"},
       {{.uri = "/?x", .origin = "https://box:8443"}}},
      {"AbsoluteTargetKeepsUserinfoForTheRefusal", {"GET http://u@host/a HTTP/1.1\n\n"},
       {{.uri = "/a", .origin = "http://u@host"}}},
      {"AnotherSchemeIsNoAbsoluteTarget", {"GET ftp://x//y HTTP/1.1\n\n"}, {{.uri = "ftp://x//y"}}},
      {"EmptyTarget", {"GET  HTTP/1.1\n\n"}, {{.uri = ""}}},
  };
}

std::vector<Row> BodyRows() {
  const std::string body2000(2000, 'b');
  return {
      {"BodyThenNextRequest", {"POST /f HTTP/1.1\nContent-Length: 5\n\nhelloGET /n HTTP/1.1\n\n"},
       {{.method = "POST", .uri = "/f", .headers = {"Content-Length", "5"}, .contentLength = 5}, {.uri = "/n"}}},
      {"BodyCrLfBytesCount", {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n\r\n\r\nGET /n HTTP/1.1\r\n\r\n"},
       {{.method = "POST", .headers = {"Content-Length", "4"}, .contentLength = 4}, {.uri = "/n"}}},
      {"BodyAcrossDeliveries", {"POST / HTTP/1.1\nContent-Length: 10\n\n123", "4567", "890GET /n HTTP/1.1\n\n"},
       {{.method = "POST", .headers = {"Content-Length", "10"}, .contentLength = 10, .delivery = 2},
        {.uri = "/n", .delivery = 2}}},
      // A length is decimal digits alone: the hexadecimal and signed forms a number
      // reader takes would swallow or split the next request.
      {"HexContentLengthIsRefused", {"POST / HTTP/1.1\nContent-Length: 0X3\n\nabcGET /n HTTP/1.1\n\n"},
       {Refused({"Content-Length", "0X3"}, "POST")}, "", true},
      {"PlusSignedContentLengthIsRefused", {"POST / HTTP/1.1\nContent-Length: +3\n\nabcGET /n HTTP/1.1\n\n"},
       {Refused({"Content-Length", "+3"}, "POST")}, "", true},
      {"DollarHexContentLengthIsRefused", {"POST / HTTP/1.1\nContent-Length: $20\n\n"},
       {Refused({"Content-Length", "$20"}, "POST")}, "", true},
      {"ContentLengthPast32BitsIsRefused", {"POST / HTTP/1.1\nContent-Length: 4294967296\n\n"},
       {Refused({"Content-Length", "4294967296"}, "POST")}, "", true},
      {"DifferentContentLengthsAreRefused",
       {"POST / HTTP/1.1\nContent-Length: 9\ncontent-length: 2\n\nabGET /n HTTP/1.1\n\n"},
       {Refused({"Content-Length", "9", "content-length", "2"}, "POST")}, "", true},
      {"EqualContentLengthsCount",
       {"POST / HTTP/1.1\nContent-Length: 2\ncontent-length: 2\n\nabGET /n HTTP/1.1\n\n"},
       {{.method = "POST", .headers = {"Content-Length", "2", "content-length", "2"}, .contentLength = 2},
        {.uri = "/n"}}},
      {"ChunkedBodyIsRefused", {"POST / HTTP/1.1\nTransfer-Encoding: chunked\n\n5\r\nGET /\r\n0\r\n\r\n"},
       {Refused({"Transfer-Encoding", "chunked"}, "POST")}, "", true},
      {"TransferEncodingBesideALengthIsRefused",
       {"POST / HTTP/1.1\nContent-Length: 3\nTransfer-Encoding: chunked\n\nabcGET /n HTTP/1.1\n\n"},
       {Refused({"Content-Length", "3", "Transfer-Encoding", "chunked"}, "POST")}, "", true},
      {"EmptyTransferEncodingIsRefused", {"POST / HTTP/1.1\nContent-Length: 3\nTransfer-Encoding:\n\nabc"},
       {Refused({"Content-Length", "3", "Transfer-Encoding", ""}, "POST")}, "", true},
      {"EarlierOfTwoTransferEncodingsIsNotHidden",
       {"POST / HTTP/1.1\ntransfer-encoding: chunked\nTransfer-Encoding: \n\n0\r\n\r\n"},
       {Refused({"transfer-encoding", "chunked", "Transfer-Encoding", ""}, "POST")}, "", true},
      {"WordContentLength", {"POST / HTTP/1.1\nContent-Length: abc\n\nGET /n HTTP/1.1\n\n"},
       {Refused({"Content-Length", "abc"}, "POST")}, "", true},
      {"WhiteSpaceAroundContentLengthIsNoPartOfIt", {"POST / HTTP/1.1\nContent-Length:\t5 \n\nhelloGET /n HTTP/1.1\n\n"},
       {{.method = "POST", .headers = {"Content-Length", "5"}, .contentLength = 5}, {.uri = "/n"}}},
      {"NegativeContentLengthIsUnreadable", {"POST / HTTP/1.1\nContent-Length: -5\n\nGET /n HTTP/1.1\n\n"},
       {Refused({"Content-Length", "-5"}, "POST")}, "", true},
      {"MinusZeroContentLengthIsUnreadable", {"POST / HTTP/1.1\nContent-Length: -0\n\n"},
       {Refused({"Content-Length", "-0"}, "POST")}, "", true},
      {"TooBigContentLengthIsUnreadable", {"POST / HTTP/1.1\nContent-Length: 2147483648\n\n"},
       {Refused({"Content-Length", "2147483648"}, "POST")}, "", true},
      {"Body2000EndsNormallyAndNextRequestIsServed",
       {"POST / HTTP/1.1\nContent-Length: 2000\n\n" + body2000 + "GET /n HTTP/1.1\n\n"},
       {{.method = "POST", .headers = {"Content-Length", "2000"}, .contentLength = 2000}, {.uri = "/n"}}},
      {"BodyAbove2000DiscardsRestOfDelivery",
       {"POST / HTTP/1.1\nContent-Length: 2500\n\n" + body2000 + "GET /lost HTTP/1.1\n\n", "GET /n HTTP/1.1\n\n"},
       {{.method = "POST", .headers = {"Content-Length", "2500"}, .contentLength = 2500},
        {.uri = "/n", .delivery = 1}}},
      {"BodyAbove2000EndsAt2000thByteInLaterDelivery",
       {"POST / HTTP/1.1\nContent-Length: 2001\n\n" + body2000.substr(1), "bbGET /lost HTTP/1.1\n\n"},
       {{.method = "POST", .headers = {"Content-Length", "2001"}, .contentLength = 2001, .delivery = 1}}},
      // The answer goes before any body byte, and the connection closes under it.
      {"ExpectContinueIsAnsweredBeforeTheBody",
       {"POST / HTTP/1.1\nContent-Length: 5\nExpect: 100-Continue\n\n", "helloGET /lost HTTP/1.1\n\n"},
       {{.method = "POST", .headers = {"Content-Length", "5", "Expect", "100-Continue"}, .contentLength = 5,
         .close = true, .bodyReceived = 0}},
       "", true},
      {"ExpectContinueWithoutABodyIsARequestLikeAnother",
       {"GET / HTTP/1.1\nExpect: 100-continue\n\nGET /n HTTP/1.1\n\n"},
       {{.headers = {"Expect", "100-continue"}}, {.uri = "/n"}}},
  };
}

std::vector<Row> LimitRows() {
  const std::string method21 = "ABCDEFGHIJKLMNOPQRSTU";
  const std::string method20 = "ABCDEFGHIJKLMNOPQRST";
  const std::string cut70k = BlockOfLength(70000);
  // Request lines of exactly the limit and one byte more (line end not counted).
  const std::string line8k = "GET /" + std::string(8192 - 14, 'a') + " HTTP/1.1";
  const std::string line8k1 = "GET /" + std::string(8192 - 13, 'a') + " HTTP/1.1";
  const std::string longTarget = "GET /" + std::string(9000, 'a') + " HTTP/1.0";
  // Short CR LF lines: their bytes pass the limit, what is kept of them does not.
  std::string crlfHead = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 13000; ++i) crlfHead += "A: b\r\n";
  crlfHead += "\r\n";
  Strings crlfFields;
  for (int i = 0; i < 13000; ++i) crlfFields.insert(crlfFields.end(), {"A", "b"});
  return {
      {"Method20Kept", {method20 + " / HTTP/1.1\n\n"}, {{.method = method20}}},
      {"Method21BecomesUnknownAndCloses", {method21 + " / HTTP/1.1\n\nGET /lost HTTP/1.1\n\n"},
       {{.method = "UNKNOWN", .close = true}}, "", true},
      {"RequestLineOf8KiBIsServed", {line8k + "\r\n\r\n"}, {{.uri = line8k.substr(4, line8k.size() - 13)}}},
      {"RequestLineOf8KiBWithItsCrLastInADelivery", {line8k + "\r", "\n\n"},
       {{.uri = line8k.substr(4, line8k.size() - 13), .delivery = 1}}},
      // Cut at the limit, whatever the version says: answered as HTTP/1.1.
      {"RequestLinePast8KiBIsTooLong", {line8k1 + "\n\nGET /lost HTTP/1.1\n\n"},
       {{.uri = line8k1.substr(4, 8180), .protocol = "HTTP/1.", .status = 414, .close = true,
         .headerText = line8k1.substr(0, 8192)}},
       "", true},
      {"LongTargetInPiecesIsTooLong", Pieces(longTarget + "\n\n", 1000),
       {{.uri = longTarget.substr(4, 8188), .protocol = "", .status = 414, .close = true, .delivery = 8}}, "", true},
      {"HeadOf64KiBInOneDeliveryIsServed", {BlockOfLength(65536)}, {{.headers = {"X", PaddingOf(65536)}}}},
      {"HeadOf64KiBInPiecesIsServed", Pieces(BlockOfLength(65536), 1000),
       {{.headers = {"X", PaddingOf(65536)}, .delivery = 65}}},
      {"HeadPast64KiBInOneDeliveryIsTooLarge", {BlockOfLength(65537) + "GET /lost HTTP/1.1\n\n"},
       {{.headers = {"X", PaddingOf(65537)}, .status = 431, .close = true,
         .headerText = BlockOfLength(65537).substr(0, 65536)}},
       "", true},
      {"HeadPast64KiBInPiecesIsTooLarge", Pieces(BlockOfLength(65537), 1000),
       {{.headers = {"X", PaddingOf(65537)}, .status = 431, .close = true, .delivery = 65}}, "", true},
      {"EndlessBlockInSmallPiecesIsCutAt64KiB", Pieces(cut70k, 1000),
       {{.status = 431, .close = true, .delivery = 65, .headerText = cut70k.substr(0, 65536)}}, "", true},
      {"CrLfLineEndsCountAsOneByte", {crlfHead}, {{.headers = crlfFields}}},
      // The limit is each request's, whatever the deliveries hold.
      {"LimitIsEachRequests", {BlockOfLength(40000) + BlockOfLength(40000) + BlockOfLength(40000)},
       {{.headers = {"X", PaddingOf(40000)}}, {.headers = {"X", PaddingOf(40000)}}, {.headers = {"X", PaddingOf(40000)}}}},
      {"CookieOf8KiBIsServed", {"GET / HTTP/1.1\r\nCookie: " + std::string(8192, 'c') + "\r\n\r\n"},
       {{.headers = {"Cookie", std::string(8192, 'c')}}}},
  };
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (auto part : {FramingRows, FieldLineRows, TargetRows, BodyRows, LimitRows}) {
    std::vector<Row> more = part();
    rows.insert(rows.end(), more.begin(), more.end());
  }
  return rows;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace. Without
// it, a failing row would be printed as a dump of the object's raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Carries no state of its own; it exists so that GoogleTest can run the test body once per Row.
class DeliveriesTest : public testing::TestWithParam<Row> {};

TEST_P(DeliveriesTest, FieldsAtHandover) {
  const Row& row = GetParam();
  RecordingFixture f;
  mParser session;
  f.host->Deliver(&session, row.deliveries);
  ASSERT_EQ(f.host->seen.size(), row.answered.size());
  for (size_t i = 0; i < row.answered.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    const Want& w = row.answered[i];
    const SeenRequest& s = f.host->seen[i];
    EXPECT_EQ(s.Method, w.method);
    EXPECT_EQ(s.Uri, w.uri);
    EXPECT_EQ(s.Origin, w.origin);
    EXPECT_EQ(s.HttpVersionText, w.protocol);
    EXPECT_EQ(s.HttpVersion, w.version);
    EXPECT_EQ(s.Headers, w.headers);
    EXPECT_EQ(s.ContentLength, w.contentLength);
    EXPECT_EQ(s.BodyReceived, w.bodyReceived.value_or(w.contentLength));
    EXPECT_EQ(s.Status, w.status);
    EXPECT_EQ(s.CloseConnection, w.close);
    EXPECT_EQ(s.delivery, w.delivery);
    if (w.headerText) {
      EXPECT_EQ(s.HeaderText, *w.headerText);
    }
  }
  EXPECT_EQ(session.HeaderText, row.leftover);
  EXPECT_EQ(session.CloseConnection, row.closed);
  EXPECT_EQ(f.host->RequestCount, static_cast<int32_t>(row.answered.size()));
}

// Rows() runs when the tests are registered. The row name becomes the last part of the test's
// name, as in Parser/DeliveriesTest.FieldsAtHandover/BareLf, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Parser, DeliveriesTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A limit-cut block keeps the headers whose lines were followed by another line.
TEST(RequestParser, CutBlockStoresOnlyHeadersFollowedByALine) {
  RecordingFixture f;
  mParser session;
  std::string block = "GET / HTTP/1.1\nHost: h\nContent-Length: 7\nX: " + std::string(70000, 'v');
  f.host->Deliver(&session, {block});
  ASSERT_EQ(f.host->seen.size(), 1u);
  EXPECT_EQ(f.host->seen[0].Headers, (Strings{"Host", "h", "Content-Length", "7"}));
  EXPECT_EQ(f.host->seen[0].ContentLength, 7);
  EXPECT_EQ(f.host->seen[0].Status, 431);
}

// Uses a refused request because it leaves traces in the most fields: a header, Status 400 and
// CloseConnection. The per-request fields must be cleared after the answer, while those that
// belong to the connection must keep their values.
TEST(RequestParser, RequestCountRisesOncePerRequestAndFieldsReset) {
  RecordingFixture f;
  mParser session;
  // Set before the delivery so that the last check can tell a reset of the request from a reset of
  // the whole session.
  session.RemoteAddress = "10.0.0.1";
  f.host->Deliver(&session, {"POST / HTTP/1.1\nContent-Length: abc\n\n"});
  EXPECT_EQ(f.host->RequestCount, 1);
  EXPECT_TRUE(session.HeaderText.empty());
  EXPECT_TRUE(session.Method.empty());
  EXPECT_TRUE(session.Uri.empty());
  EXPECT_TRUE(session.HttpVersionText.empty());
  EXPECT_TRUE(session.Headers.empty());
  EXPECT_FALSE(session.HeadersDone);
  EXPECT_FALSE(session.RequestReady);
  EXPECT_EQ(session.Status, 0);
  EXPECT_EQ(session.ContentLength, 0);
  EXPECT_EQ(session.BodyReceived, 0);
  // The connection's own fields stay.
  EXPECT_TRUE(session.CloseConnection);
  EXPECT_EQ(session.RemoteAddress, "10.0.0.1");
}

TEST(RequestParser, NothingIsTakenOnceTheConnectionIsToClose) {
  RecordingFixture f;
  mParser session;
  // Set before the first byte arrives, so the refusal comes from the flag alone and not from
  // anything in the request, which is a valid one.
  session.CloseConnection = true;
  f.host->Deliver(&session, {"GET / HTTP/1.1\n\n"});
  EXPECT_TRUE(f.host->seen.empty());
  // The bytes are dropped and not collected for later.
  EXPECT_TRUE(session.HeaderText.empty());
}

// A handler may remove its own session while Deliver is still working on it. Deliver must notice
// this when the handler returns and leave both the session and the remaining bytes alone.
TEST(RequestParser, SessionRemovedDuringAnswerIsNotTouchedAgain) {
  RecordingFixture f;
  int key = 0;
  // The address of a local variable serves as a distinct key for the session list; the test does
  // not dereference it as a socket.
  auto* socket = reinterpret_cast<TCustomWinSocket*>(&key);
  mParser* session = f.host->Parsers->Add(socket);
  ASSERT_NE(session, nullptr);
  // Runs inside Deliver, at the handover of the first request. The second request sits in the same
  // delivery, so there is still input left to parse when the session has gone from the list.
  f.host->onRequest = [&](mParser*) { f.host->Parsers->Remove(socket); };
  f.host->Deliver(session, {"GET /1 HTTP/1.1\n\nGET /2 HTTP/1.1\n\n"});
  ASSERT_EQ(f.host->seen.size(), 1u);
  // Not reset, not counted, and the second request is left alone.
  EXPECT_EQ(f.host->RequestCount, 0);
  // Reading the session here relies on Remove leaving the object alive. The values from the first
  // request are still present because the reset after an answer was skipped.
  EXPECT_EQ(session->Uri, "/1");
  EXPECT_TRUE(session->RequestReady);
  // Has to come after the last use of session, since collecting is the step that follows removal.
  f.host->Parsers->Collect();
}

TEST(RequestParser, LogLinesForFilesHeadersAndOverload) {
  RecordingFixture f;
  std::filesystem::remove(f.dir.file("ambrel.log"));
  f.host->LogFiles = true;
  f.host->LogHeaders = true;
  mParser session;
  session.RemoteAddress = "192.168.1.5";
  session.RemotePort = 50123;
  f.host->Deliver(&session, {"GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"});
  std::string log = f.dir.read("ambrel.log");
  const std::string head = "192.168.1.5:50123 on ";
  const std::string tail =
      " with GET requested /a.txt\n"
      "192.168.1.5:50123 Request headers:\n"
      "GET /a.txt HTTP/1.1\nHost: h\n\n\n";
  ASSERT_EQ(log.rfind(head, 0), 0u) << log;
  ASSERT_GT(log.size(), head.size() + tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
  std::string stamp = log.substr(head.size(), log.size() - head.size() - tail.size());
  EXPECT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find('\n'), std::string::npos);

  std::filesystem::remove(f.dir.file("ambrel.log"));
  f.host->LogFiles = false;
  f.host->LogHeaders = false;
  f.host->Deliver(&session, {BlockOfLength(65537)});
  EXPECT_EQ(f.dir.read("ambrel.log"), "192.168.1.5:50123 overloaded HTTP headers, possibly an attack\n");
}

// Control bytes a client sends reach the log as "\xNN": no terminal escape
// sequence, bell or forged line; the header block keeps its line breaks.
TEST(RequestParser, ControlBytesInLoggedRequestTextAreEscaped) {
  RecordingFixture f;
  std::filesystem::remove(f.dir.file("ambrel.log"));
  f.host->LogFiles = true;
  f.host->LogHeaders = true;
  mParser session;
  session.RemoteAddress = "10.0.0.7";
  session.RemotePort = 4000;
  f.host->Deliver(&session, {"GET /a\x1b[2Jb\x7f HTTP/1.1\r\nX: \x07" "bell\ttab\r\n\r\n"});
  const std::string log = f.dir.read("ambrel.log");
  EXPECT_NE(log.find(" with GET requested /a\\x1B[2Jb\\x7F\n"), std::string::npos) << log;
  EXPECT_NE(log.find("10.0.0.7:4000 Request headers:\nGET /a\\x1B[2Jb\\x7F HTTP/1.1\nX: \\x07bell\ttab\n\n\n"),
            std::string::npos)
      << log;
  for (char c : log) EXPECT_TRUE(c == '\n' || c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) << log;
}

TEST(RequestParser, NoLogLinesWhenFlagsAreOff) {
  RecordingFixture f;
  std::filesystem::remove(f.dir.file("ambrel.log"));
  mParser session;
  f.host->Deliver(&session, {"GET / HTTP/1.1\n\n"});
  // The file was removed first, so empty text means that nothing was logged for this request; the
  // next check shows that it was answered all the same.
  EXPECT_EQ(f.dir.read("ambrel.log"), "");
  EXPECT_EQ(f.host->seen.size(), 1u);
}

// Random bytes in random deliveries: no crash, the collected block never
// exceeds 64 KiB, and a session that is told to close takes nothing more.
TEST(RequestParser, ArbitraryBytesStayWithinLimits) {
  // A fixed seed repeats the same bytes on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20261220);
  // Characters the parser treats specially, plus a few plain and high bytes. Being a list and not
  // a string literal, the array has no closing zero, and sizeof gives its 13 entries.
  const char alphabet[] = {'\n', '\r', ' ', ':', '.', '/', '\0', '\x80', '\xff', 'a', 'G', '-', '0'};
  for (int round = 0; round < 40; ++round) {
    // Fresh objects per round, since a session that has been told to close would leave the later
    // rounds with nothing to do.
    RecordingFixture f;
    mParser session;
    for (int d = 0; d < 200 && !session.CloseConnection; ++d) {
      // Odd rounds send up to 65535 bytes at once and soon meet the limit per delivery; even
      // rounds send at most 300, so that blocks can build up over many deliveries.
      std::string bytes(std::uniform_int_distribution<int>(1, round % 2 ? 65535 : 300)(rng), '\0');
      for (char& c : bytes) {
        int k = std::uniform_int_distribution<int>(0, 40)(rng);
        // Of 41 equally likely values, 13 pick from the alphabet, about a third. This makes line
        // ends and separators far more frequent than in uniform bytes, so that requests do get
        // completed.
        c = k < static_cast<int>(sizeof alphabet) ? alphabet[k] : static_cast<char>(rng());
      }
      f.host->Deliver(&session, {bytes});
      // Checked after every delivery, because text still being collected does not appear in seen.
      ASSERT_LE(session.HeaderText.size(), 65536u);
    }
    for (const SeenRequest& s : f.host->seen) {
      EXPECT_LE(s.HeaderText.size(), 65536u);
      // Longer methods are replaced by "UNKNOWN", which fits within the same bound.
      EXPECT_LE(s.Method.size(), 20u);
      EXPECT_GE(s.ContentLength, 0);
    }
  }
}

}  // namespace
