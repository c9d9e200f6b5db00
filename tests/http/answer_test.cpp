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

constexpr platform::FileTime kWritten = platform::FileTimeOfUnixSeconds(1041750489);  // Sun, 05 Jan 2003 07:08:09
constexpr int64_t kSize = 10;

mParser Request(std::string method, std::string uri, std::vector<std::string> headers = {}) {
  mParser r;
  r.Method = std::move(method);
  r.Uri = std::move(uri);
  r.HttpVersion = 1;
  r.Headers = std::move(headers);
  return r;
}

TTarget Target(TTarget::Kind kind, bool stat = true) {
  TTarget t;
  t.kind = kind;
  t.localPath = "C:\\srv\\ten.txt";
  if (kind == TTarget::Kind::File && stat) {
    t.facts.size = kSize;
    t.facts.lastWrite = kWritten;
  }
  return t;
}

const std::string kTag = EntityTag(kWritten, kSize);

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
  auto withStatus = [](mParser r, int status) {
    r.Status = status;
    r.CloseConnection = true;
    return r;
  };
  auto withLength = [](mParser r, int32_t length) {
    r.ContentLength = length;
    return r;
  };
  auto withVersion = [](mParser r, int32_t version) {
    r.HttpVersion = version;
    return r;
  };
  const std::string notFound = "/nope\nSORRY.\n\nThe resource with given name doesnt exist.";
  const std::vector<DecideCase> cases = {
      {"a file: opened later", Request("GET", "/ten.txt"), Target(K::File), 200, "OK", B::File, "", ""},
      {"a current copy by tag: 304 on the stat", Request("GET", "/ten.txt", {"If-None-Match", kTag}),
       Target(K::File), 304, "Not Modified", B::Text, "ETag: " + kTag + "\r\n", "", false, true},
      {"a current copy by date", Request("HEAD", "/ten.txt", {"If-Modified-Since", "Sun, 05 Jan 2003 07:08:09 GMT"}),
       Target(K::File), 304, "Not Modified", B::Text, "ETag: " + kTag + "\r\n", "", false, true},
      {"a stale date", Request("GET", "/ten.txt", {"If-Modified-Since", "Sun, 05 Jan 2003 07:08:08 GMT"}),
       Target(K::File), 200, "OK", B::File, "", ""},
      {"If-None-Match wins over the date", Request("GET", "/ten.txt", {"If-None-Match", "\"x\"", "If-Modified-Since",
                                                                        "Sun, 05 Jan 2003 07:08:09 GMT"}),
       Target(K::File), 200, "OK", B::File, "", ""},
      {"an index file (no stat): decided once opened", Request("GET", "/site/", {"If-None-Match", kTag}),
       Target(K::File, false), 200, "OK", B::File, "", ""},
      {"the parser's status sends the file as it is", withStatus(Request("GET", "/ten.txt", {"If-None-Match", kTag}), 400),
       Target(K::File), 400, "Error", B::File, "", "", true},
      {"a body too large: 413 over everything", withLength(Request("GET", "/ten.txt", {"If-None-Match", kTag}), 2001),
       Target(K::File), 413, "Too big request entity", B::File, "", "", true},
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
      {"an unknown method", Request("BREW", "/"), std::nullopt, 501, "Unknown method", B::Text, "", ""},
      {"a bad version closes", withVersion(Request("GET", "/"), -1), std::nullopt, 400,
       "Bad HTTP version in request", B::Text, "", "", true},
      {"a version too new", withVersion(Request("GET", "/"), 2), std::nullopt, 505, "Too big HTTP version in request",
       B::Text, "", "WRONG PROTOCOL VERSION\nServer supports only HTTP/1.1 and earlier"},
      {"Connection: close", Request("GET", "/ten.txt", {"Connection", "Close"}), Target(K::File), 200, "OK", B::File,
       "", "", true},
  };
  for (const DecideCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TAnswer a = DecideAnswer(c.request, c.target ? &*c.target : nullptr);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.reason, c.reason);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.fields, c.fields);
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(a.close, c.close);
    EXPECT_EQ(a.bodyless, c.bodyless);
  }
}

// The redirect of a directory named without its slash: the Host when it is a
// host's text, the query kept after the slash, and it replaces the parser's status.
TEST(DecideAnswer, RedirectsADirectoryToItsSlash) {
  struct Row {
    std::vector<std::string> headers;
    int parserStatus;
    std::string location;
  };
  const Row rows[] = {
      {{"Host", "Box:8080"}, 0, "http://box:8080/dir/?sort=1"},
      {{}, 0, "/dir/?sort=1"},
      {{"Host", "evil\"><script>"}, 0, "/dir/?sort=1"},
      {{"Host", "box"}, 400, "http://box/dir/?sort=1"},
  };
  const TTarget target = Target(TTarget::Kind::Redirect);
  for (const Row& row : rows) {
    mParser r = Request("GET", "/dir?sort=1", row.headers);
    r.Status = row.parserStatus;
    const TAnswer a = DecideAnswer(r, &target);
    SCOPED_TRACE(row.location);
    EXPECT_EQ(a.status, 301);
    EXPECT_EQ(a.reason, "Redirect");
    EXPECT_EQ(a.contentType, "text/html");
    EXPECT_EQ(a.fields, "Location: " + row.location + "\r\n");
    EXPECT_NE(a.text.find("<a href='" + row.location + "'>"), std::string::npos) << a.text;
  }
}

// Conditions and ranges on the opened file's size and time.
TEST(DecideFilePart, RangesAndConditionsOnTheOpenedFile) {
  struct Row {
    const char* name;
    std::vector<std::string> headers;
    int status;
    std::string fields;
    int64_t offset, length;
    bool text;
  };
  const std::string tail = "Accept-Ranges: bytes\r\nETag: " + kTag + "\r\n";
  const Row rows[] = {
      {"whole", {}, 200, tail, 0, -1, false},
      {"a part", {"Range", "bytes=2-4"}, 206, "Content-Range: bytes 2-4/10\r\n" + tail, 2, 3, false},
      {"a suffix", {"Range", "bytes=-3"}, 206, "Content-Range: bytes 7-9/10\r\n" + tail, 7, 3, false},
      {"past the end", {"Range", "bytes=10-"}, 416, "Content-Range: bytes */10\r\n" + tail, 0, -1, true},
      {"If-Range of the tag", {"Range", "bytes=2-4", "If-Range", kTag}, 206, "Content-Range: bytes 2-4/10\r\n" + tail,
       2, 3, false},
      {"If-Range of another tag: whole", {"Range", "bytes=2-4", "If-Range", "\"1-a\""}, 200, tail, 0, -1, false},
      {"current copy of an index file", {"If-None-Match", kTag}, 304, "ETag: " + kTag + "\r\n", 0, -1, false},
  };
  const TTarget indexFile = Target(TTarget::Kind::File, false);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const mParser r = Request("GET", "/site/", row.headers);
    TAnswer a = DecideAnswer(r, &indexFile);
    a.file.size = kSize;
    a.file.lastWrite = kWritten;
    DecideFilePart(a, r);
    EXPECT_EQ(a.status, row.status);
    EXPECT_EQ(a.fields, row.fields);
    EXPECT_EQ(a.partOffset, row.offset);
    EXPECT_EQ(a.partLength, row.length);
    EXPECT_EQ(a.body == TAnswer::Body::Text, row.text || row.status == 304);
    if (row.text) EXPECT_EQ(a.text, "SORRY.\n\nThe requested range is not satisfiable.");
  }
  // A status chosen before leaves the file as it is.
  mParser chosen = Request("GET", "/ten.txt", {"Range", "bytes=2-4"});
  chosen.ContentLength = 5000;
  const TTarget file = Target(TTarget::Kind::File);
  TAnswer a = DecideAnswer(chosen, &file);
  a.file.size = kSize;
  DecideFilePart(a, chosen);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.fields, "");
  EXPECT_EQ(a.BodyLength(), kSize);
}

// The lines every answer ends with, and the version of its status line.
TEST(FinishAnswer, ConnectionVersionAndServerLines) {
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
  const Row rows[] = {
      {"1.1 kept open", 1, {}, false, false, 1, false, "Last-Modified: D\r\n"},
      {"1.1 closing says so", 1, {}, true, false, 1, true, "Last-Modified: D\r\nConnection: close\r\n"},
      {"1.0 closes unless keep-alive, silently", 0, {}, false, false, 0, true, "Last-Modified: D\r\n"},
      {"1.0 keep-alive", 0, {"Connection", "Keep-Alive"}, false, false, 0, false, "Last-Modified: D\r\n"},
      {"a bad version answers as 1.0", -1, {}, true, false, 0, true, "Last-Modified: D\r\n"},
      {"Server", 1, {}, false, true, 1, false, std::string("Last-Modified: D\r\nServer: Ambrel/") + kVersionText + "\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    mParser r = Request("GET", "/", row.headers);
    r.HttpVersion = row.version;
    TAnswer a;
    a.close = row.closeBefore;
    FinishAnswer(a, r, "D", row.server);
    EXPECT_EQ(a.minor, row.minor);
    EXPECT_EQ(a.close, row.close);
    EXPECT_EQ(a.fields, row.fields);
  }
}

TEST(WriteHead, TypeLengthAndBody) {
  TAnswer a;
  a.text = "hello";
  a.fields = "X: y\r\n";
  a.utf8 = true;
  EXPECT_EQ(WriteHead(a, "D", true),
            "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Type: text/plain; charset=utf-8\r\nX: y\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(WriteHead(a, "D", false),
            "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Type: text/plain; charset=utf-8\r\nX: y\r\nContent-Length: 5\r\n\r\n");
  TAnswer notModified;
  notModified.status = 304;
  notModified.reason = "Not Modified";
  notModified.bodyless = true;
  notModified.minor = 0;
  EXPECT_EQ(WriteHead(notModified, "D", true), "HTTP/1.0 304 Not Modified\r\nDate: D\r\n\r\n");
  TAnswer part;
  part.body = TAnswer::Body::File;
  part.file.size = 1000;
  part.partOffset = 10;
  part.partLength = 20;
  EXPECT_EQ(part.BodyLength(), 20);
}

}  // namespace
