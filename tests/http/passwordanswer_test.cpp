// The password's part of the answer rules, as values: which requests it
// guards, what a 401 and a 429 carry whatever the target and the parser said,
// and that a verdict that passes changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/answer.h"

namespace {

using Kind = TPasswordVerdict::Kind;
// Nanoseconds since 1970, the unit of modifiedNs as well; a time in seconds has to be multiplied
// up before it is compared with this.
constexpr int64_t kNow = 1041750489'000'000'000;
const std::string kChallenge = "WWW-Authenticate: Basic realm=\"Ambrel\", charset=\"UTF-8\"\r\n";

// Fills in only what the rules need, as if the parser had read it. version follows
// ParseHttpVersion: 1 is HTTP/1.1 and 0 is HTTP/1.0.
mParser Request(std::string method, std::string uri, int32_t version = 1) {
  mParser r;
  r.Method = std::move(method);
  r.Uri = std::move(uri);
  r.HttpVersion = version;
  return r;
}

// The facts are written by hand, not read from a disk, and the identity is dated one hour before
// kNow.
TTarget File() {
  TTarget t;
  t.kind = TTarget::Kind::File;
  t.localPath = "C:\\srv\\a.txt";
  t.facts.size = 10;
  t.facts.lastWrite = platform::FileTimeOfUnixSeconds(1041750489);
  t.facts.identity = platform::FileIdentity{.size = 10, .modifiedNs = kNow - 3600'000'000'000};
  return t;
}

// Two parser faults are treated differently: with Status 400 for the framing the request stays
// guarded, with 431 it does not. A fault that is answered without the target needs no password
// first.
TEST(PasswordAnswer, GuardsEveryRequestButThoseItsOwnFaultsAnswer) {
  mParser framing = Request("GET", "/a.txt");
  framing.Status = 400;
  mParser tooLarge = Request("GET", "/a.txt");
  // One byte over the limit, the smallest length that counts as too large.
  tooLarge.ContentLength = kMaxBodyBytes + 1;
  mParser twoHosts = Request("GET", "/a.txt");
  // Headers is a flat list of name and value in turn, so these four texts are two Host fields.
  twoHosts.Headers = {"Host", "a", "Host", "b"};
  mParser longHead = Request("GET", "/a.txt");
  longHead.Status = 431;
  const struct Row {
    const char* name;
    mParser request;
    bool guarded;
  } rows[] = {
      {"GET", Request("GET", "/a.txt"), true},
      {"HEAD", Request("HEAD", "/"), true},
      {"OPTIONS", Request("OPTIONS", "*"), true},
      {"POST", Request("POST", "/a.txt"), true},
      {"an unknown method", Request("BREW", "/a.txt"), true},
      {"HTTP/1.0", Request("GET", "/a.txt", 0), true},
      {"a head framed two ways: the parser's 400 would carry the file", framing, true},
      {"a version not served", Request("GET", "/a.txt", 2), false},
      {"a version unread", Request("GET", "/a.txt", -1), false},
      {"a target that is no path", Request("GET", "a.txt"), false},
      {"two Host fields", twoHosts, false},
      {"a head too large", longHead, false},
      {"a body too large", tooLarge, false},
  };
  for (const Row& row : rows) EXPECT_EQ(PasswordGuards(row.request), row.guarded) << row.name;
}

// Goes through the three steps in their order: DecideAnswer, DecideFilePart, FinishAnswer. The
// file is passed in on purpose, so that a size, type or date of it leaking into a refusal would
// show up in the exact comparison of the fields.
TEST(PasswordAnswer, ARefusalCarriesItsFieldsAndNothingOfTheTarget) {
  // Carries both a status and a wish to close. The verdict replaces the first, so 401 is sent
  // instead of 400, but the connection still closes.
  mParser framing = Request("GET", "/a.txt");
  framing.Status = 400;
  framing.CloseConnection = true;
  // With no Connection field, HTTP/1.0 closes by default.
  mParser old = Request("GET", "/a.txt", 0);
  const TTarget file = File();
  const struct Row {
    const char* name;
    mParser request;
    TPasswordVerdict verdict;
    int status;
    std::string fields;
    std::string text;
    bool close;
  } rows[] = {
      {"none or a wrong one", Request("GET", "/a.txt"), {Kind::Ask}, 401, kChallenge,
       "SORRY.\n\nThis computer asks for a password.", false},
      {"blocked", Request("GET", "/a.txt"), {Kind::Blocked, 42}, 429, "Retry-After: 42\r\n",
       "SORRY.\n\nToo many wrong passwords from this address: try again in 42 s.", false},
      {"blocked for a second: checks under way", Request("HEAD", "/a.txt"), {Kind::Blocked, 1}, 429,
       "Retry-After: 1\r\n", "SORRY.\n\nToo many wrong passwords from this address: try again in 1 s.", false},
      {"over the parser's 400, which closes", framing, {Kind::Ask}, 401, kChallenge,
       "SORRY.\n\nThis computer asks for a password.", true},
      {"HTTP/1.0 without keep-alive closes", old, {Kind::Ask}, 401, kChallenge,
       "SORRY.\n\nThis computer asks for a password.", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The target as the handler would have it, were it not refused: the rules look past it.
    TAnswer a = DecideAnswer(row.request, &file, kNow, row.verdict);
    EXPECT_EQ(a.status, row.status);
    EXPECT_EQ(a.body, TAnswer::Body::Text);
    EXPECT_EQ(a.contentType, "text/plain");
    EXPECT_EQ(a.fields, row.fields);
    EXPECT_EQ(a.text, row.text);
    // No condition or range has been settled for a refusal at this point, so the next step still
    // gets to look at it.
    EXPECT_FALSE(a.conditionsDecided);
    // Must add nothing here: the comparison at the end allows only the row's own fields and what
    // FinishAnswer appends.
    DecideFilePart(a, row.request, kNow);
    FinishAnswer(a, row.request, {}, false);
    EXPECT_EQ(a.close, row.close);
    // Connection: close is written only for HTTP/1.1, where staying open is the default. So the
    // framing row gets the field, while the HTTP/1.0 row closes without it.
    EXPECT_EQ(a.fields, row.fields + "Cache-Control: no-store\r\n" + (row.close && row.request.HttpVersion == 1
                                                                          ? "Connection: close\r\n"
                                                                          : ""));
  }
}

// Pass must lead to the plain 200 with the file. The second half asks for a password on a version
// that PasswordGuards leaves out, and with no target at all: the 505 wins and no challenge goes
// along.
TEST(PasswordAnswer, AVerdictThatPassesOrARequestNotGuardedIsAnsweredAsEver) {
  const TTarget file = File();
  const mParser get = Request("GET", "/a.txt");
  const TAnswer passed = DecideAnswer(get, &file, kNow, {Kind::Pass});
  EXPECT_EQ(passed.status, 200);
  EXPECT_EQ(passed.body, TAnswer::Body::File);
  // A version not served keeps its answer whatever the verdict says.
  const TAnswer version = DecideAnswer(Request("GET", "/a.txt", 2), nullptr, kNow, {Kind::Ask});
  EXPECT_EQ(version.status, 505);
  EXPECT_EQ(version.fields.find("WWW-Authenticate"), std::string::npos);
}

// Base64 depends on letter case, so the credentials have to be read with RawHeader: the
// lower-cased text from GetHeader would decode to something else. Both find the name in any letter
// case and take the last field of that name, and a missing one gives empty text.
TEST(PasswordAnswer, TheAuthorizationValueIsReadAsItCame) {
  mParser r = Request("GET", "/");
  r.Headers = {"authorization", "Basic AbC=", "X", "y", "AUTHORIZATION", "Basic ZzZ="};
  EXPECT_EQ(RawHeader(&r, "Authorization"), "Basic ZzZ=") << "the last field, its letter case kept";
  EXPECT_EQ(GetHeader(&r, "Authorization"), "basic zzz=") << "what the other rules read";
  EXPECT_EQ(RawHeader(&r, "Missing"), "");
}

}  // namespace
