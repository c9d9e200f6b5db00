// The answer rules as values: what a request and its target decide, with no
// socket and no file system (the wire tests prove the same answers byte for byte).
#include "http/answer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/version.h"
#include "http/validators.h"

namespace {

// Table-driven tests that build parsed requests and resolved targets in memory, run the answer
// rules on them and compare the resulting fields. A request goes first through DecideAnswer, which
// settles status, reason, body kind and extra header lines. For a file, its size and time are then
// put into the answer and DecideFilePart weighs conditions and ranges against them. FinishAnswer
// and WriteHead are tested on answers filled by hand, for the closing header lines and for the
// bytes of the head. The tests share one imaginary ten-byte file with a fixed write time, and pass
// the clock in as an argument, so results don't depend on when they run.
constexpr platform::FileTime kWritten = platform::FileTimeOfUnixSeconds(1041750489);  // Sun, 05 Jan 2003 07:08:09
// The same instant as kWritten, in nanoseconds. The two must stay equal: tags are made from this
// one, while the date conditions are compared with a time that must agree with it.
constexpr int64_t kWrittenNs = 1041750489'000'000'000;
// The range rows are worked out from this size: with ten bytes the last valid offset is 9, so
// "bytes=10-" is already past the end.
constexpr int64_t kSize = 10;
// The clock the rules are given: long after the file settled.
constexpr int64_t kNow = kWrittenNs + 3600'000'000'000;

// Headers are a flat list in which names and values alternate, so a row must always give an even
// number of strings. HttpVersion 1 stands for HTTP/1.1 and 0 for HTTP/1.0, as the FinishAnswer
// rows show.
mParser Request(std::string method, std::string uri, std::vector<std::string> headers = {}) {
  mParser r;
  r.Method = std::move(method);
  r.Uri = std::move(uri);
  r.HttpVersion = 1;
  r.Headers = std::move(headers);
  return r;
}

// With stat false, a File target keeps its default facts, which is the state of an index file
// whose conditions can't be judged until it is opened. Kinds other than File never get facts,
// whatever stat says.
TTarget Target(TTarget::Kind kind, bool stat = true) {
  TTarget t;
  t.kind = kind;
  t.localPath = "C:\\srv\\ten.txt";
  if (kind == TTarget::Kind::File && stat) {
    // Size and time appear both as plain facts and inside the identity. They come from the same
    // constants, so a tag and a date taken from this target describe one version of the file.
    t.facts.size = kSize;
    t.facts.lastWrite = kWritten;
    t.facts.identity = platform::FileIdentity{.size = kSize, .modifiedNs = kWrittenNs};
  }
  return t;
}

// Computed for a clock one hour after the write, which gives a strong tag. The rows with a clock
// one second after the write expect the same text with W/ in front.
const std::string kTag = EntityTag(kWrittenNs, kSize, kNow);

// The opened file of an answer decided on its target.
void Open(TAnswer& a) {
  // Stands in for the server's opening of the file. It must run between DecideAnswer and
  // DecideFilePart, because the latter works on the answer's own file data and not on the target's
  // facts.
  a.file.size = kSize;
  a.file.lastWrite = kWritten;
  a.file.modifiedNs = kWrittenNs;
}

// One row: the inputs, then the expected answer. An empty target has two meanings at once:
// AsksForTarget must say no for this request, and DecideAnswer gets a null pointer.
struct DecideCase {
  const char* name;
  mParser request;
  std::optional<TTarget> target;
  int status;
  std::string reason;
  TAnswer::Body body;
  std::string fields;
  std::string text;
  bool close = false;
  bool bodyless = false;
};

TEST(DecideAnswer, StatusFieldsAndBodyOfEachKindOfRequest) {
  using K = TTarget::Kind;
  using B = TAnswer::Body;
  // Imitates a request the parser has already faulted: the status is set and the connection is
  // marked to close, which is why such rows expect close to be true.
  auto withStatus = [](mParser r, int status) {
    r.Status = status;
    r.CloseConnection = true;
    return r;
  };
  // The accepted body length ends at 2000 inclusive: the rows give 2000, which is answered
  // normally, and 2001, which gets 413.
  auto withLength = [](mParser r, int32_t length) {
    r.ContentLength = length;
    return r;
  };
  auto withVersion = [](mParser r, int32_t version) {
    r.HttpVersion = version;
    return r;
  };
  // Origin holds the scheme and authority of an absolute request target, while Uri keeps only the
  // path. It is not the Origin header field.
  auto withOrigin = [](mParser r, std::string origin) {
    r.Origin = std::move(origin);
    return r;
  };
  auto tooLarge = [](mParser r, int32_t status) {
    r.Status = status;
    r.CloseConnection = true;
    return r;
  };
  // The text for a missing resource starts with the request's Uri, so this string fits only rows
  // that ask for /nope.
  const std::string notFound = "/nope\nSORRY.\n\nThe resource with given name doesnt exist.";
  // HTTP dates count whole seconds, so one second before the write is the nearest date that is
  // stale. The second date equals the write time and counts as current.
  const std::string stale = "Sun, 05 Jan 2003 07:08:08 GMT", current = "Sun, 05 Jan 2003 07:08:09 GMT";
  const std::string failed = "SORRY.\n\nThe file is not the version the request names.";
  // Expected only where the stat alone settles the answer, as 304 or 412. A 200 for a file has no
  // fields yet at this stage, since its tag line is added once the file is opened.
  const std::string tagLine = "ETag: " + kTag + "\r\n";
  // Many rows pin which rule wins when several apply. A failed If-Match gives 412 even though
  // If-None-Match would give 304; a body of 2001 bytes gives 413 despite a matching tag; a
  // negative version gives 400 even when the parser had set 431; and a head marked 431 stays 431
  // although its Content-Length is 5000. Two Host fields are refused even when their values are
  // equal and their names differ in case. "*" is accepted for OPTIONS but gives 400 for GET and
  // POST.
  const std::vector<DecideCase> cases = {
      {"a file: opened later", Request("GET", "/ten.txt"), Target(K::File), 200, "OK", B::File, "", ""},
      {"a current copy by tag: 304 on the stat", Request("GET", "/ten.txt", {"If-None-Match", kTag}),
       Target(K::File), 304, "Not Modified", B::Text, tagLine, "", false, true},
      {"a current copy by date", Request("HEAD", "/ten.txt", {"If-Modified-Since", current}), Target(K::File), 304,
       "Not Modified", B::Text, tagLine, "", false, true},
      {"a stale date", Request("GET", "/ten.txt", {"If-Modified-Since", stale}), Target(K::File), 200, "OK", B::File,
       "", ""},
      {"If-None-Match wins over the date",
       Request("GET", "/ten.txt", {"If-None-Match", "\"x\"", "If-Modified-Since", current}), Target(K::File), 200, "OK",
       B::File, "", ""},
      {"If-Match of another tag: 412 on the stat", Request("GET", "/ten.txt", {"If-Match", "\"x\""}), Target(K::File),
       412, "Precondition Failed", B::Text, tagLine, failed},
      {"If-Match of the tag", Request("GET", "/ten.txt", {"If-Match", kTag}), Target(K::File), 200, "OK", B::File, "",
       ""},
      {"If-Match star", Request("GET", "/ten.txt", {"If-Match", "*"}), Target(K::File), 200, "OK", B::File, "", ""},
      {"If-Match fails before If-None-Match holds",
       Request("GET", "/ten.txt", {"If-None-Match", kTag, "If-Match", "\"x\""}), Target(K::File), 412,
       "Precondition Failed", B::Text, tagLine, failed},
      {"If-Unmodified-Since before the write", Request("HEAD", "/ten.txt", {"If-Unmodified-Since", stale}),
       Target(K::File), 412, "Precondition Failed", B::Text, tagLine, failed},
      {"If-Unmodified-Since of the write", Request("GET", "/ten.txt", {"If-Unmodified-Since", current}),
       Target(K::File), 200, "OK", B::File, "", ""},
      {"If-Match decides, not If-Unmodified-Since",
       Request("GET", "/ten.txt", {"If-Match", kTag, "If-Unmodified-Since", stale}), Target(K::File), 200, "OK",
       B::File, "", ""},
      {"an index file (no stat): decided once opened", Request("GET", "/site/", {"If-None-Match", kTag}),
       Target(K::File, false), 200, "OK", B::File, "", ""},
      {"the parser's status sends the file as it is", withStatus(Request("GET", "/ten.txt", {"If-None-Match", kTag}), 400),
       Target(K::File), 400, "Error", B::File, "", "", true},
      {"a body too large: 413 over everything, without the file",
       withLength(Request("GET", "/ten.txt", {"If-None-Match", kTag}), 2001), Target(K::File), 413,
       "Too big request entity", B::Text, "", "", true},
      {"a body at the limit", withLength(Request("GET", "/ten.txt"), 2000), Target(K::File), 200, "OK", B::File, "",
       ""},
      {"missing", Request("GET", "/nope"), Target(K::Missing), 404, "Not Found", B::Text, "", notFound},
      {"missing after the parser's status", withStatus(Request("GET", "/nope"), 400), Target(K::Missing), 400, "Error",
       B::Text, "", notFound, true},
      {"refused", Request("GET", "/t.tmp"), Target(K::Refused), 403, "Forbidden", B::Text, "",
       "SORRY.\n\nAccess to requested resource is denied."},
      {"a listing", Request("GET", "/plain/"), Target(K::Listing), 200, "OK", B::Listing, "", ""},
      {"no index, no listings", Request("GET", "/plain/"), Target(K::NoIndex), 403, "Forbidden", B::Text, "",
       "/plain/\nSORRY.\n\nThis catalog doesnt have an index."},
      {"OPTIONS", Request("OPTIONS", "*"), std::nullopt, 200, "OK", B::Text, "Allow: OPTIONS, HEAD, GET\r\n", ""},
      {"POST", Request("POST", "/"), std::nullopt, 405, "Method not supported", B::Text,
       "Allow: OPTIONS, HEAD, GET\r\n", "SORRY. Method 'POST' is not supported by the server."},
      {"CONNECT's host and port go to its method", Request("CONNECT", "box:443"), std::nullopt, 405,
       "Method not supported", B::Text, "Allow: OPTIONS, HEAD, GET\r\n",
       "SORRY. Method 'CONNECT' is not supported by the server."},
      {"an unknown method", Request("BREW", "/"), std::nullopt, 501, "Unknown method", B::Text, "", ""},
      {"a bad version closes", withVersion(Request("GET", "/"), -1), std::nullopt, 400,
       "Bad HTTP version in request", B::Text, "", "", true},
      {"a version too new", withVersion(Request("GET", "/"), 2000), std::nullopt, 505,
       "Too big HTTP version in request", B::Text, "", "WRONG PROTOCOL VERSION\nServer supports only HTTP/1.1 and earlier"},
      {"Connection: close", Request("GET", "/ten.txt", {"Connection", "Close"}), Target(K::File), 200, "OK", B::File,
       "", "", true},
      {"Connection is a list", Request("GET", "/ten.txt", {"Connection", "keep-alive, close"}), Target(K::File), 200,
       "OK", B::File, "", "", true},
      {"two Connection fields are one list", Request("GET", "/ten.txt", {"Connection", "keep-alive", "Connection", "close"}),
       Target(K::File), 200, "OK", B::File, "", "", true},
      // Targets and heads that name nothing to answer with: no target is resolved.
      {"GET *", Request("GET", "*"), std::nullopt, 400, "Error", B::Text, "", ""},
      {"a relative target", Request("GET", "ten.txt"), std::nullopt, 400, "Error", B::Text, "", ""},
      {"an empty target", Request("HEAD", ""), std::nullopt, 400, "Error", B::Text, "", ""},
      {"OPTIONS of a relative target", Request("OPTIONS", "x"), std::nullopt, 400, "Error", B::Text, "", ""},
      {"POST *", Request("POST", "*"), std::nullopt, 400, "Error", B::Text, "", ""},
      {"userinfo in an absolute target", withOrigin(Request("GET", "/ten.txt"), "http://user:pw@box"), std::nullopt,
       400, "Error", B::Text, "", ""},
      {"an absolute target without a host", withOrigin(Request("GET", "/ten.txt"), "http://"), std::nullopt, 400,
       "Error", B::Text, "", ""},
      {"two Host fields", Request("GET", "/ten.txt", {"Host", "a", "host", "a"}), std::nullopt, 400, "Error", B::Text,
       "", ""},
      {"a request line too long", tooLarge(Request("GET", "/aaaa"), 414), std::nullopt, 414, "URI Too Long", B::Text,
       "", "", true},
      {"a head too large", tooLarge(Request("GET", "/ten.txt", {"Content-Length", "5000"}), 431), std::nullopt, 431,
       "Request Header Fields Too Large", B::Text, "", "", true},
      {"a head too large keeps the answer of its version", withVersion(tooLarge(Request("GET", "/"), 431), -1000),
       std::nullopt, 400, "Bad HTTP version in request", B::Text, "", "", true},
  };
  for (const DecideCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Ties each row's target to the rule that says whether one is needed, so a row can't pass with
    // a target the server would never have resolved.
    EXPECT_EQ(AsksForTarget(c.request), c.target.has_value());
    const TAnswer a = DecideAnswer(c.request, c.target ? &*c.target : nullptr, kNow);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.reason, c.reason);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.fields, c.fields);
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(a.close, c.close);
    EXPECT_EQ(a.bodyless, c.bodyless);
  }
}

// The redirect of a directory named without its slash: an absolute target's
// own scheme and authority, else the Host when it is a host's text, the query
// kept after the slash, and it replaces the parser's status.
TEST(DecideAnswer, RedirectsADirectoryToItsSlash) {
  // parserStatus is the status set before the decision; the row with 400 shows that the redirect
  // still answers 301.
  struct Row {
    std::vector<std::string> headers;
    int parserStatus;
    std::string origin;
    std::string location;
  };
  const Row rows[] = {
      {{"Host", "Box:8080"}, 0, "", "http://box:8080/dir/?sort=1"},
      {{}, 0, "", "/dir/?sort=1"},
      {{"Host", "evil\"><script>"}, 0, "", "/dir/?sort=1"},
      {{"Host", "box"}, 400, "", "http://box/dir/?sort=1"},
      {{"Host", "box"}, 0, "http://other:81", "http://other:81/dir/?sort=1"},
      {{}, 0, "https://[::1]", "https://[::1]/dir/?sort=1"},
  };
  const TTarget target = Target(TTarget::Kind::Redirect);
  for (const Row& row : rows) {
    // The slash goes in before the query: "/dir?sort=1" must become "/dir/?sort=1", not
    // "/dir?sort=1/".
    mParser r = Request("GET", "/dir?sort=1", row.headers);
    r.Status = row.parserStatus;
    r.Origin = row.origin;
    const TAnswer a = DecideAnswer(r, &target, kNow);
    SCOPED_TRACE(row.location);
    EXPECT_EQ(a.status, 301);
    EXPECT_EQ(a.reason, "Redirect");
    EXPECT_EQ(a.contentType, "text/html");
    EXPECT_EQ(a.fields, "Location: " + row.location + "\r\n");
    // The link in the body must carry the same address as the Location field, for clients that
    // don't follow the redirect themselves.
    EXPECT_NE(a.text.find("<a href='" + row.location + "'>"), std::string::npos) << a.text;
  }
}

// Conditions and ranges on the opened file's size and time.
TEST(DecideFilePart, RangesAndConditionsOnTheOpenedFile) {
  // A length of -1 means the whole file from offset 0. The text member says whether an error text
  // replaces the file; now defaults to the settled clock, and the weak-tag rows override it.
  struct Row {
    const char* name;
    std::vector<std::string> headers;
    int status;
    std::string fields;
    int64_t offset, length;
    bool text;
    int64_t now = kNow;
  };
  // Expected on 200, 206 and 416. The 304 and 412 rows list the ETag line alone, without
  // Accept-Ranges.
  const std::string tail = "Accept-Ranges: bytes\r\nETag: " + kTag + "\r\n";
  // The same file a second after its last write: its tag is weak.
  const int64_t soon = kWrittenNs + 1'000'000'000;
  const std::string weakTail = "Accept-Ranges: bytes\r\nETag: W/" + kTag + "\r\n";
  // Both ends of a range are inclusive: "bytes=2-4" is offset 2 and length 4 - 2 + 1 = 3, and the
  // suffix "bytes=-3" of ten bytes starts at 10 - 3 = 7. When If-Range doesn't hold, the range is
  // ignored and the whole file goes with 200, whereas a failed If-Match stops the request with
  // 412. A weak tag satisfies neither, even when the client sends back exactly the same weak text.
  const Row rows[] = {
      {"whole", {}, 200, tail, 0, -1, false},
      {"a part", {"Range", "bytes=2-4"}, 206, "Content-Range: bytes 2-4/10\r\n" + tail, 2, 3, false},
      {"a suffix", {"Range", "bytes=-3"}, 206, "Content-Range: bytes 7-9/10\r\n" + tail, 7, 3, false},
      {"past the end", {"Range", "bytes=10-"}, 416, "Content-Range: bytes */10\r\n" + tail, 0, -1, true},
      {"If-Range of the tag", {"Range", "bytes=2-4", "If-Range", kTag}, 206, "Content-Range: bytes 2-4/10\r\n" + tail,
       2, 3, false},
      {"If-Range of another tag: whole", {"Range", "bytes=2-4", "If-Range", "\"1-a\""}, 200, tail, 0, -1, false},
      {"current copy of an index file", {"If-None-Match", kTag}, 304, "ETag: " + kTag + "\r\n", 0, -1, false},
      {"If-Match fails before the range", {"Range", "bytes=2-4", "If-Match", "\"1-a\""}, 412, "ETag: " + kTag + "\r\n",
       0, -1, true},
      {"If-Unmodified-Since fails before the range",
       {"Range", "bytes=2-4", "If-Unmodified-Since", "Sun, 05 Jan 2003 07:08:08 GMT"}, 412, "ETag: " + kTag + "\r\n",
       0, -1, true},
      {"a file just written: a weak tag", {}, 200, weakTail, 0, -1, false, soon},
      {"If-Range never holds for a weak tag", {"Range", "bytes=2-4", "If-Range", kTag}, 200, weakTail, 0, -1, false,
       soon},
      {"nor for its date", {"Range", "bytes=2-4", "If-Range", "Sun, 05 Jan 2003 07:08:09 GMT"}, 200, weakTail, 0, -1,
       false, soon},
      {"a range without If-Range still applies", {"Range", "bytes=2-4"}, 206,
       "Content-Range: bytes 2-4/10\r\n" + weakTail, 2, 3, false, soon},
      {"If-Match never holds for a weak tag", {"If-Match", "W/" + kTag}, 412, "ETag: W/" + kTag + "\r\n", 0, -1,
       true, soon},
  };
  // Without stat facts, DecideAnswer leaves the conditions open, so the results below come from
  // DecideFilePart.
  const TTarget indexFile = Target(TTarget::Kind::File, false);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const mParser r = Request("GET", "/site/", row.headers);
    // The same clock goes to both decisions. With different ones, the tag could be strong in one
    // step and weak in the other.
    TAnswer a = DecideAnswer(r, &indexFile, row.now);
    Open(a);
    DecideFilePart(a, r, row.now);
    EXPECT_EQ(a.status, row.status);
    EXPECT_EQ(a.fields, row.fields);
    EXPECT_EQ(a.partOffset, row.offset);
    EXPECT_EQ(a.partLength, row.length);
    // A 304 also has the Text kind, though its rows set text to false because they expect no error
    // message.
    EXPECT_EQ(a.body == TAnswer::Body::Text, row.text || row.status == 304);
    if (row.text && row.status == 416) EXPECT_EQ(a.text, "SORRY.\n\nThe requested range is not satisfiable.");
    if (row.status == 412) EXPECT_EQ(a.contentType, "text/plain");
  }
  // A status chosen before leaves the file as it is.
  mParser chosen = Request("GET", "/ten.txt", {"Range", "bytes=2-4"});
  // A status set by the parser turns off ranges and conditions: the range asks for 3 bytes, yet
  // the body length stays at all 10 and no ETag or Accept-Ranges line is added.
  chosen.Status = 400;
  const TTarget file = Target(TTarget::Kind::File);
  TAnswer a = DecideAnswer(chosen, &file, kNow);
  Open(a);
  DecideFilePart(a, chosen, kNow);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.fields, "");
  EXPECT_EQ(a.BodyLength(), kSize);
}

// The lines every answer ends with, and the version of its status line.
TEST(FinishAnswer, ConnectionVersionAndServerLines) {
  // closeBefore is the answer's close flag as earlier steps left it, and close is what
  // FinishAnswer must make of it together with the request's version and Connection fields.
  struct Row {
    const char* name;
    int32_t version;
    std::vector<std::string> headers;
    bool closeBefore;
    bool server;
    int minor;
    bool close;
    std::string fields;
  };
  const std::string noStore = "Last-Modified: D\r\nCache-Control: no-store\r\n";
  // Only a closing HTTP/1.1 answer says "Connection: close", since closing is already the default
  // in 1.0. A 1.0 connection stays open if keep-alive is anywhere in the list, in any case, but a
  // close in a second field overrides it. Version -1 gets minor 0, so the status line never shows
  // a negative number.
  const Row rows[] = {
      {"1.1 kept open", 1, {}, false, false, 1, false, noStore},
      {"1.1 closing says so", 1, {}, true, false, 1, true, noStore + "Connection: close\r\n"},
      {"1.0 closes unless keep-alive, silently", 0, {}, false, false, 0, true, noStore},
      {"1.0 keep-alive", 0, {"Connection", "Keep-Alive"}, false, false, 0, false, noStore},
      {"1.0 keep-alive in a list", 0, {"Connection", "foo, Keep-Alive"}, false, false, 0, false, noStore},
      {"1.0 keep-alive and close", 0, {"Connection", "Keep-Alive", "Connection", "close"}, false, false, 0, true,
       noStore},
      {"a bad version answers as 1.0", -1, {}, true, false, 0, true, noStore},
      {"Server", 1, {}, false, true, 1, false, noStore + "Server: Ambrel/" + kVersionText + "\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    mParser r = Request("GET", "/", row.headers);
    r.HttpVersion = row.version;
    // A new answer has status 200 and carries no file, which is why each row expects no-store.
    TAnswer a;
    a.close = row.closeBefore;
    FinishAnswer(a, r, "D", row.server);
    EXPECT_EQ(a.minor, row.minor);
    EXPECT_EQ(a.close, row.close);
    EXPECT_EQ(a.fields, row.fields);
  }
}

// Caches keep what carries or stands for a file, and ask each time; nothing else.
TEST(FinishAnswer, CacheControlOfEachKindOfAnswer) {
  using B = TAnswer::Body;
  // Neither status nor body kind is enough alone. A 400 that sends a file is no-store, while a 304
  // is no-cache although its body kind is Text, because it stands for a copy the client already
  // holds.
  struct Row {
    int status;
    B body;
    const char* value;
  } rows[] = {
      {200, B::File, "no-cache"},  {206, B::File, "no-cache"},  {304, B::Text, "no-cache"},
      {200, B::Listing, "no-store"}, {200, B::Text, "no-store"}, {301, B::Text, "no-store"},
      {404, B::Text, "no-store"},  {416, B::Text, "no-store"},  {412, B::Text, "no-store"},
      {400, B::File, "no-store"},  {413, B::Text, "no-store"},
  };
  // An HTTP/1.1 request without a Connection field adds no line of its own, so the comparison
  // below can demand the cache line and nothing else.
  const mParser r = Request("GET", "/");
  for (const Row& row : rows) {
    TAnswer a;
    a.status = row.status;
    a.body = row.body;
    FinishAnswer(a, r, "", false);
    EXPECT_EQ(a.fields, std::string("Cache-Control: ") + row.value + "\r\n") << row.status;
  }
}

// The last argument of WriteHead says whether the text follows the head. Without it, as for a HEAD
// request, Content-Length still gives the 5 bytes of "hello", so the two heads are identical.
TEST(WriteHead, TypeLengthAndBody) {
  TAnswer a;
  a.text = "hello";
  // Extra fields are copied in as finished lines, so each must bring its own CRLF; they land
  // between Content-Type and Content-Length.
  a.fields = "X: y\r\n";
  a.utf8 = true;
  EXPECT_EQ(WriteHead(a, "D", true),
            "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Type: text/plain; charset=utf-8\r\nX: y\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(WriteHead(a, "D", false),
            "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Type: text/plain; charset=utf-8\r\nX: y\r\nContent-Length: 5\r\n\r\n");
  TAnswer notModified;
  notModified.status = 304;
  notModified.reason = "Not Modified";
  // A bodyless answer leaves out both Content-Type and Content-Length, and ends after the blank
  // line even when the text is asked for.
  notModified.bodyless = true;
  notModified.minor = 0;
  EXPECT_EQ(WriteHead(notModified, "D", true), "HTTP/1.0 304 Not Modified\r\nDate: D\r\n\r\n");
  TAnswer part;
  part.body = TAnswer::Body::File;
  part.file.size = 1000;
  part.partOffset = 10;
  // The body length is that of the part, 20, and not the 990 bytes from the offset to the end of
  // the file.
  part.partLength = 20;
  EXPECT_EQ(part.BodyLength(), 20);
}

}  // namespace
