// Framing and targets on the wire: raw request bytes to the in-process server,
// and what came back (each answer's status line and body, in order) and
// whether the connection closed. Each row is a head that some reader frames
// another way, a target that names another file than it says, or a limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixturefiles.h"
#include "support/httpdates.h"
#include "support/serverfixture.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using testsupport::MaskDates;
using testsupport::RawClient;
using testsupport::SetFileTime;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

struct Answer {
  std::string status;  // the status line
  std::string body;
  bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* os) { *os << "{" << testing::PrintToString(a.status) << ", "
                                                      << testing::PrintToString(a.body) << "}"; }

// The answers in a stream of them, each as long as its Content-Length says
// (none: no body); an answer not yet whole is left out.
std::vector<Answer> SplitAnswers(const std::string& bytes) {
  std::vector<Answer> answers;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t headEnd = bytes.find("\r\n\r\n", at);
    if (headEnd == std::string::npos) break;
    const std::string head = bytes.substr(at, headEnd + 2 - at);
    const size_t field = head.find("\r\nContent-Length: ");
    const size_t length = field == std::string::npos ? 0 : std::stoul(head.substr(field + 18));
    if (headEnd + 4 + length > bytes.size()) break;
    answers.push_back({head.substr(0, head.find("\r\n")), bytes.substr(headEnd + 4, length)});
    at = headEnd + 4 + length;
  }
  return answers;
}

// The smuggled request of the rows: never to be answered.
const std::string kHidden = "GET /dir/c.txt HTTP/1.1\r\n\r\n";
const std::string kSecret = "c: behind the proxy's deny";
const std::string kError = "HTTP/1.1 400 Error";
const std::string kOk = "HTTP/1.1 200 OK";

struct Row {
  const char* name;
  std::string request;
  std::vector<Answer> answers;
  bool closes;
};

class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFileTime(root.write("a.txt", "AAAA"));
    SetFileTime(root.write("b.txt", "BB"));
    SetFileTime(root.write("dir/c.txt", kSecret));
  }

  // Sends each row's request on a fresh connection and expects its answers,
  // nothing after them, and the connection closed or still open.
  void Expect(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      RawClient c;
      ASSERT_TRUE(c.Connect(server.port()));
      ASSERT_TRUE(c.Send(row.request));
      std::string got;
      for (int i = 0; i < 150 && SplitAnswers(got).size() < row.answers.size() && !c.sawEof(); ++i)
        got += c.ReadFor(20ms);
      if (row.closes) {
        std::string rest;
        while (!c.sawEof() && !c.sawReset() && rest.size() < 100000) {
          const std::string more = c.ReadUntilClose(3s);
          if (more.empty()) break;
          rest += more;
        }
        got += rest;
        EXPECT_TRUE(c.sawEof() || c.WaitClosed(1s)) << "still open";
      } else {
        got += c.ReadFor(60ms);
        EXPECT_FALSE(c.sawEof()) << "closed";
      }
      EXPECT_EQ(SplitAnswers(got), row.answers);
    }
  }

  TempDir root;
  TestServer<> server{[this](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
  }};
};

const std::string kGetA = "GET /a.txt HTTP/1.1\r\n";

}  // namespace

// A head read one way here and another way by a proxy in front: refused and
// closed, so the bytes after it are never a request of their own.
TEST_F(FramingTest, HeadsThatFrameTwoWaysAreRefused) {
  const std::string length = "Content-Length: " + std::to_string(kHidden.size());
  const Answer refusedA{kError, "AAAA"};
  Expect({
      {"space before the colon", kGetA + "Content-Length : 27\r\n\r\n" + kHidden, {refusedA}, true},
      {"tab before the colon", kGetA + "Content-Length\t: 27\r\n\r\n" + kHidden, {refusedA}, true},
      {"bare CR in a name", kGetA + "Content-\rLength: 27\r\n\r\n" + kHidden, {refusedA}, true},
      {"bare CR in the length", kGetA + "Content-Length: 2\r7\r\n\r\n" + kHidden, {refusedA}, true},
      {"bare CR before a field", kGetA + "X: a\rContent-Length: 27\r\n\r\n" + kHidden, {refusedA}, true},
      {"bare CR in the target", "GET /a.txt\r HTTP/1.1\r\n\r\n" + kHidden,
       {{kError, "/a.txt\r\nSORRY.\n\nThe resource with given name doesnt exist."}}, true},
      {"a line without a colon", kGetA + "Content-Length 27\r\n\r\n" + kHidden, {refusedA}, true},
      {"an empty name", kGetA + ": 27\r\n\r\n" + kHidden, {refusedA}, true},
      {"NUL in a value", kGetA + "X: a\0b\r\n\r\n"s + kHidden, {refusedA}, true},
      {"obs-fold", kGetA + "X: a\r\n " + length + "\r\n\r\n" + kHidden, {refusedA}, true},
      {"empty Transfer-Encoding", kGetA + length + "\r\nTransfer-Encoding:\r\n\r\n" + kHidden, {refusedA}, true},
      {"chunked hidden by a later empty one", kGetA + "Transfer-Encoding: chunked\r\nTransfer-Encoding: \r\n\r\n" + kHidden,
       {refusedA}, true},
      // OWS is no part of the value: the length is read, the body taken, the next request answered.
      {"white space around the length", kGetA + "Content-Length:\t27 \r\n\r\n" + kHidden + "GET /b.txt HTTP/1.1\r\n\r\n",
       {{kOk, "AAAA"}, {kOk, "BB"}}, false},
      {"CRLF and LF line ends", "GET /a.txt HTTP/1.1\nHost: x\r\n\r\nGET /b.txt HTTP/1.1\n\n",
       {{kOk, "AAAA"}, {kOk, "BB"}}, false},
      {"one empty line before a request", "\r\nGET /a.txt HTTP/1.1\r\n\r\n\nGET /b.txt HTTP/1.1\r\n\r\n",
       {{kOk, "AAAA"}, {kOk, "BB"}}, false},
  });
}

// Only a target that begins with http:// or https:// has a host: "//" in the
// path is one slash and the query is never looked at for it.
TEST_F(FramingTest, TargetsNameWhatTheySay) {
  const Answer empty400{kError, ""};
  Expect({
      {"a URI in the query", "GET /a.txt?u=http://x/dir/c.txt HTTP/1.1\r\n\r\n", {{kOk, "AAAA"}}, false},
      {"a double slash in the path", "GET /dir//c.txt HTTP/1.1\r\n\r\n", {{kOk, kSecret}}, false},
      {"a double slash does not start a host", "GET /x//y/dir/c.txt HTTP/1.1\r\n\r\n",
       {{"HTTP/1.1 404 Not Found", "/x/y/dir/c.txt\nSORRY.\n\nThe resource with given name doesnt exist."}}, false},
      {"an absolute target", "GET http://box:8080/a.txt HTTP/1.1\r\nHost: other\r\n\r\n", {{kOk, "AAAA"}}, false},
      {"an absolute target in capitals", "GET HTTPS://BOX/dir//c.txt HTTP/1.1\r\n\r\n", {{kOk, kSecret}}, false},
      {"userinfo", "GET http://me@box/a.txt HTTP/1.1\r\n\r\n", {empty400}, false},
      {"an absolute target without a host", "GET http:///a.txt HTTP/1.1\r\n\r\n", {empty400}, false},
      {"another scheme", "GET ftp://box/a.txt HTTP/1.1\r\n\r\n", {empty400}, false},
      {"a relative target", "GET a.txt HTTP/1.1\r\n\r\n", {empty400}, false},
      {"GET *", "GET * HTTP/1.1\r\n\r\n", {empty400}, false},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\n\r\n", {{kOk, ""}}, false},
      {"two Host fields", "GET /a.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\nGET /b.txt HTTP/1.1\r\n\r\n",
       {empty400, {kOk, "BB"}}, false},
      {"no Host at all", "GET /a.txt HTTP/1.1\r\n\r\n", {{kOk, "AAAA"}}, false},
  });
}

TEST_F(FramingTest, VersionsAndConnectionLists) {
  const Answer badVersion{"HTTP/1.0 400 Bad HTTP version in request", ""};
  Expect({
      {"a later 1.x is 1.1", "GET /a.txt HTTP/1.2\r\n\r\n", {{kOk, "AAAA"}}, false},
      {"two-digit minor", "GET /a.txt HTTP/1.01\r\n\r\n", {badVersion}, true},
      {"two-digit major", "GET /a.txt HTTP/01.1\r\n\r\n", {badVersion}, true},
      {"space in the version", "GET /a.txt HTTP/ 1.1\r\n\r\n", {badVersion}, true},
      {"another major", "GET /a.txt HTTP/2.0\r\n\r\n",
       {{"HTTP/1.1 505 Too big HTTP version in request",
         "WRONG PROTOCOL VERSION\nServer supports only HTTP/1.1 and earlier"}},
       false},
      {"close in a list", kGetA + "Connection: keep-alive, close\r\n\r\n" + kHidden, {{kOk, "AAAA"}}, true},
      {"close in a second field", kGetA + "Connection: keep-alive\r\nConnection: close\r\n\r\n" + kHidden,
       {{kOk, "AAAA"}}, true},
      {"HTTP/1.0 keep-alive in a list", "GET /a.txt HTTP/1.0\r\nConnection: x, keep-alive\r\n\r\nGET /b.txt HTTP/1.0\r\n\r\n",
       {{"HTTP/1.0 200 OK", "AAAA"}, {"HTTP/1.0 200 OK", "BB"}}, true},
  });
}

// A client that waits for 100 Continue gets the final answer at once, and the
// connection closes under the body it may still send.
TEST_F(FramingTest, ExpectContinueIsAnsweredAtOnce) {
  const std::string post = "SORRY. Method 'POST' is not supported by the server.";
  for (const std::string method : {"POST", "GET"}) {
    SCOPED_TRACE(method);
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send(method + " /a.txt HTTP/1.1\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n"));
    const auto start = std::chrono::steady_clock::now();
    const std::string got = c.ReadUntilClose(3s);
    EXPECT_TRUE(c.sawEof());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(got.find("100 Continue"), std::string::npos) << got;
    const std::vector<Answer> answers = SplitAnswers(got);
    ASSERT_EQ(answers.size(), 1u) << got;
    const Answer want = method == "GET" ? Answer{kOk, "AAAA"} : Answer{"HTTP/1.1 405 Method not supported", post};
    EXPECT_EQ(answers[0], want);
  }
}

// The limits are the request's, however TCP cut it: a head of 64 KiB, one
// field line as long, a request line of 8 KiB. Past them the answer is exact.
TEST_F(FramingTest, HeadLimitsAndTheirAnswers) {
  const std::string cookie = "Cookie: " + std::string(60000, 'c') + "\r\n";
  std::string many;
  for (int i = 0; i < 1500; ++i) many += "X-" + std::to_string(i) + ": " + std::string(30, 'v') + "\r\n";
  Expect({
      {"a cookie of 60,000 bytes", kGetA + cookie + "\r\n", {{kOk, "AAAA"}}, false},
      {"1,500 fields", kGetA + many + "\r\n", {{kOk, "AAAA"}}, false},
      {"a request line of 8 KiB", "GET /a.txt?" + std::string(8192 - 20, 'q') + " HTTP/1.1\r\n\r\n",
       {{kOk, "AAAA"}}, false},
  });
  const std::string refused = "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  struct Limit {
    const char* name;
    std::string request;
    std::string answer;
  } limits[] = {
      {"a head past 64 KiB", kGetA + cookie + cookie + "\r\n" + kHidden,
       "HTTP/1.1 431 Request Header Fields Too Large\r\nDate: " + std::string(testsupport::kAnyDate) +
           "\r\nContent-Type: text/plain\r\n" + refused},
      {"a request line past 8 KiB", "GET /a.txt?" + std::string(8192 - 19, 'q') + " HTTP/1.1\r\n\r\n" + kHidden,
       "HTTP/1.1 414 URI Too Long\r\nDate: " + std::string(testsupport::kAnyDate) + "\r\nContent-Type: text/plain\r\n" +
           refused},
  };
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.name);
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send(l.request));
    EXPECT_EQ(MaskDates(c.ReadUntilClose(3s)), l.answer);
    EXPECT_TRUE(c.sawEof() || c.sawReset());
  }
  EXPECT_TRUE(server.WaitForLog(" overloaded HTTP headers, possibly an attack"));
}
