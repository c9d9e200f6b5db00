// Byte ranges and revalidation on the wire: 206, 416, the whole file where a
// range cannot be taken, If-Range, 304 by tag and by date, and the fields every
// file answer carries. Answers are compared byte for byte, the clock's value
// in Date aside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "fs/filecache.h"
#include "support/fixturefiles.h"
#include "support/httpdates.h"
#include "support/serverfixture.h"

using namespace std::chrono_literals;
using testsupport::kAnyDate;
using testsupport::kFileDate;
using testsupport::kFileTime;
using testsupport::MaskDates;
using testsupport::RawClient;
using testsupport::SetFileTime;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // Multiplying by 131 alone would repeat every 256 bytes. The added i >> 8 shifts each block by
  // one, so byte 0 is 0 and byte 256 is 1, and a part sent from an offset wrong by 256 does not
  // pass unnoticed.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + (i >> 8)) & 0xFF);
  return s;
}

// The tag depends on time and size alone, so two files of equal size stamped by SetTime share it.
// Tests that swap contents must therefore compare the bodies.
std::string Tag(int64_t size) { return testsupport::FileEntityTag(kFileTime, static_cast<uint64_t>(size)); }

// A head as the server writes it; extra lines go between the type and the
// validators. Caches keep the file but ask each time; a 416 they keep not at all.
std::string Head(const std::string& status, const std::string& type, const std::string& extra, int64_t size,
                 int64_t length, const std::string& version = "HTTP/1.1") {
  const std::string cache = status.starts_with("416") ? "no-store" : "no-cache";
  return version + " " + status + "\r\nDate: " + std::string(kAnyDate) + "\r\nContent-Type: " + type + "\r\n" +
         extra + "Accept-Ranges: bytes\r\nETag: " + Tag(size) + "\r\nLast-Modified: " + kFileDate +
         "\r\nCache-Control: " + cache + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string NotModified(int64_t size) {
  return "HTTP/1.1 304 Not Modified\r\nDate: " + std::string(kAnyDate) + "\r\nETag: " + Tag(size) +
         "\r\nLast-Modified: " + kFileDate + "\r\nCache-Control: no-cache\r\n\r\n";
}

const std::string kFailed = "SORRY.\n\nThe file is not the version the request names.";

std::string PreconditionFailed(int64_t size) {
  return "HTTP/1.1 412 Precondition Failed\r\nDate: " + std::string(kAnyDate) +
         "\r\nContent-Type: text/plain\r\nETag: " + Tag(size) + "\r\nLast-Modified: " + kFileDate +
         "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(kFailed.size()) + "\r\n\r\n" + kFailed;
}

// Its size becomes the Content-Length of the 416 answer, whose Content-Range and tag still speak
// of the 1000-byte file.
const std::string kUnsatisfiable = "SORRY.\n\nThe requested range is not satisfiable.";

class RangesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFileTime(root.write("data.bin", data)); }

  // Sends the request on a fresh connection and expects exactly the answer.
  void Expect(const char* name, const std::string& request, const std::string& answer, bool closes = false) {
    SCOPED_TRACE(name);
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send(request));
    // The number of bytes to read is taken from the expected text, which holds the masked date.
    // This works because the mask is as long as a real date.
    EXPECT_EQ(MaskDates(c.ReadN(answer.size())), answer);
    if (closes) {
      EXPECT_TRUE(c.WaitClosed(3s));
    } else {
      // A short silence shows that nothing follows the expected bytes, such as a body after a HEAD
      // or a part sent too long. After that the connection must still be open.
      EXPECT_EQ(c.ReadFor(50ms), "");
      EXPECT_FALSE(c.sawEof());
    }
  }

  // The 206 answer of bytes first to last of data.bin, body included.
  std::string Part(int64_t first, int64_t last) const {
    // Both ends are inclusive, hence the + 1: Part(10, 19) announces 10 bytes and appends
    // data.substr(10, 10). The total of 1000 is written out and must match the size of data.
    return Head("206 Partial Content", "application/octet-stream",
                "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/1000\r\n", 1000,
                last - first + 1) +
           data.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
  }

  const std::string data = Pattern(1000);
  TempDir root;
  TestServer<> server{[this](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
  }};
};

// Each line in fields must bring its own line end; the last one added here is the blank line that
// ends the head.
std::string Get(const std::string& fields, const std::string& method = "GET", const std::string& version = "HTTP/1.1") {
  return method + " /data.bin " + version + "\r\n" + fields + "\r\n";
}

TEST_F(RangesTest, RangeForms) {
  const std::string type = "application/octet-stream";
  const std::string whole = Head("200 OK", type, "", 1000, 1000) + data;
  const std::string unsatisfiable =
      Head("416 Range Not Satisfiable", "text/plain", "Content-Range: bytes */1000\r\n", 1000, kUnsatisfiable.size()) +
      kUnsatisfiable;
  struct Case {
    const char* name;
    std::string range;
    std::string answer;
  } cases[] = {
      {"closed", "bytes=10-19", Part(10, 19)},
      {"first byte", "bytes=0-0", Part(0, 0)},
      {"open", "bytes=990-", Part(990, 999)},
      {"suffix", "bytes=-5", Part(995, 999)},
      {"suffix longer than the file", "bytes=-5000", Part(0, 999)},
      {"end cut to the last byte", "bytes=500-5000", Part(500, 999)},
      {"letter case of the unit", "Bytes=1-2", Part(1, 2)},
      {"start at the end", "bytes=1000-", unsatisfiable},
      {"suffix of nothing", "bytes=-0", unsatisfiable},
      {"several ranges", "bytes=0-1,5-6", whole},
      {"overlapping ranges", "bytes=0-5,3-9", whole},
      {"last before first", "bytes=9-5", whole},
      {"another unit", "items=0-1", whole},
      {"malformed", "bytes=abc", whole},
  };
  // Ranges that cannot be used fall into two groups: a valid one outside the file gets 416, while
  // a malformed, multiple or foreign one is ignored and gets the whole file with 200.
  for (const Case& c : cases) Expect(c.name, Get("Range: " + c.range + "\r\n"), c.answer);
  // The length of 10 is announced although no body follows, and the silence check in Expect would
  // catch one.
  Expect("HEAD gets the head GET would get", Get("Range: bytes=10-19\r\n", "HEAD"),
         Head("206 Partial Content", type, "Content-Range: bytes 10-19/1000\r\n", 1000, 10));
  // The answer repeats the older version in its status line, and the connection closes afterwards
  // because the request did not ask to keep it.
  Expect("HTTP/1.0 takes ranges too", Get("Range: bytes=10-19\r\n", "GET", "HTTP/1.0"),
         Head("206 Partial Content", type, "Content-Range: bytes 10-19/1000\r\n", 1000, 10, "HTTP/1.0") +
             data.substr(10, 10),
         true);
}

// Requests that arrive together are answered in one pass, from one opened
// file: each answer still gets exactly its own bytes, and once they are out one
// descriptor at most is left on the file (held for later answers), and none
// once its facts are old.
TEST_F(RangesTest, AnswersOfOnePassShareTheFileNotTheirBytes) {
  const std::string type = "application/octet-stream";
  const std::string requests = Get("Range: bytes=990-\r\n") + Get("") + Get("Range: bytes=10-19\r\n") +
                               Get("Range: bytes=-5\r\n") + Get("Range: bytes=500-599\r\n");
  const std::string answers =
      Part(990, 999) + Head("200 OK", type, "", 1000, 1000) + data + Part(10, 19) + Part(995, 999) + Part(500, 599);
  RawClient a, b;
  ASSERT_TRUE(a.Connect(server.port()));
  ASSERT_TRUE(b.Connect(server.port()));
  ASSERT_TRUE(a.Send(requests));
  ASSERT_TRUE(b.Send(requests));
  EXPECT_EQ(MaskDates(a.ReadN(answers.size())), answers);
  EXPECT_EQ(MaskDates(b.ReadN(answers.size())), answers);
  auto opened = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      n += std::filesystem::read_symlink(e.path(), ec).string().find("data.bin") != std::string::npos;
    }
    return n;
  };
  testsupport::PumpFor(50ms);
  EXPECT_LE(opened(), 1);
  EXPECT_TRUE(testsupport::PumpUntil([&] { return opened() == 0; }, 2500ms));
}

TEST_F(RangesTest, IfRangeAndConditions) {
  const std::string type = "application/octet-stream";
  const std::string part =
      Head("206 Partial Content", type, "Content-Range: bytes 10-19/1000\r\n", 1000, 10) + data.substr(10, 10);
  const std::string whole = Head("200 OK", type, "", 1000, 1000) + data;
  const std::string range = "Range: bytes=10-19\r\n";
  struct Case {
    const char* name;
    std::string fields;
    std::string answer;
  } cases[] = {
      {"if-range: the date", range + "If-Range: " + kFileDate + "\r\n", part},
      {"if-range: another date", range + "If-Range: Sun, 05 Jan 2003 07:08:10 GMT\r\n", whole},
      {"if-range: the tag", range + "If-Range: " + Tag(1000) + "\r\n", part},
      {"if-range: the tag, weak", range + "If-Range: W/" + Tag(1000) + "\r\n", whole},
      {"if-range: another tag", range + "If-Range: \"1-2\"\r\n", whole},
      {"if-none-match: the tag", "If-None-Match: " + Tag(1000) + "\r\n", NotModified(1000)},
      {"if-none-match: in a list, weak", "If-None-Match: \"x\", W/" + Tag(1000) + "\r\n", NotModified(1000)},
      {"if-none-match: star", "If-None-Match: *\r\n", NotModified(1000)},
      {"if-none-match before a range", "If-None-Match: *\r\n" + range, NotModified(1000)},
      {"if-none-match decides over the date",
       "If-None-Match: \"x\"\r\nIf-Modified-Since: Mon, 06 Jan 2003 00:00:00 GMT\r\n", whole},
      {"since: the same second", std::string("If-Modified-Since: ") + kFileDate + "\r\n", NotModified(1000)},
      {"since: later, obsolete form", "If-Modified-Since: Monday, 06-Jan-03 00:00:00 GMT\r\n", NotModified(1000)},
      {"since: earlier", "If-Modified-Since: Sun, 05 Jan 2003 07:08:08 GMT\r\n", whole},
      {"since: invalid date", "If-Modified-Since: yesterday\r\n", whole},
      {"if-match: the tag", "If-Match: " + Tag(1000) + "\r\n" + range, part},
      {"if-match: star", "If-Match: *\r\n", whole},
      {"if-match: another tag, before the range", "If-Match: \"1-2\"\r\n" + range, PreconditionFailed(1000)},
      {"if-match: weak", "If-Match: W/" + Tag(1000) + "\r\n", PreconditionFailed(1000)},
      {"if-match: fails before if-none-match holds", "If-Match: \"1-2\"\r\nIf-None-Match: *\r\n",
       PreconditionFailed(1000)},
      {"unmodified since: the same second", std::string("If-Unmodified-Since: ") + kFileDate + "\r\n" + range, part},
      {"unmodified since: earlier, before the range",
       "If-Unmodified-Since: Sun, 05 Jan 2003 07:08:08 GMT\r\n" + range, PreconditionFailed(1000)},
      {"unmodified since: invalid date", "If-Unmodified-Since: soon\r\n", whole},
  };
  for (const Case& c : cases) Expect(c.name, Get(c.fields), c.answer);
  // HEAD gets the head GET would.
  const std::string failed = PreconditionFailed(1000);
  Expect("if-match of HEAD", Get("If-Match: \"1-2\"\r\n", "HEAD"), failed.substr(0, failed.size() - kFailed.size()));
}

TEST_F(RangesTest, ListingsRedirectsAndExplanationsAreNeverNotModified) {
  std::filesystem::create_directories(root.file("dir"));
  // These stand for a listing, a redirect to the slash form and a missing name. If-None-Match with
  // a star would match any file, and the range would fit one, so both fields must be ignored here.
  for (const char* target : {"/dir/", "/dir", "/missing"}) {
    SCOPED_TRACE(target);
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send(std::string("GET ") + target + " HTTP/1.1\r\nIf-None-Match: *\r\nRange: bytes=0-1\r\n\r\n"));
    // The length of these answers is not computed beforehand, so the test reads whatever comes in
    // 200 ms.
    const std::string answer = c.ReadFor(200ms);
    EXPECT_EQ(answer.find(" 304 "), std::string::npos) << answer;
    EXPECT_EQ(answer.find(" 206 "), std::string::npos) << answer;
    EXPECT_EQ(answer.find("ETag:"), std::string::npos) << answer;
  }
}

// One answer read whole: its head, then the body its Content-Length says
// (none after a HEAD).
std::string ReadAnswer(RawClient& c, bool head = false) {
  std::string got;
  for (int i = 0; i < 250 && got.find("\r\n\r\n") == std::string::npos; ++i) got += c.ReadFor(20ms);
  const size_t end = got.find("\r\n\r\n");
  const size_t field = got.find("\r\nContent-Length: ");
  if (end == std::string::npos || field == std::string::npos || head) return got;
  const size_t whole = end + 4 + std::stoul(got.substr(field + 18));
  if (got.size() < whole) got += c.ReadN(whole - got.size());
  return got;
}

// The head and the value of its ETag line of an answer that came whole.
std::pair<std::string, std::string> HeadAndTag(const std::string& answer) {
  const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  const size_t at = head.find("\r\nETag: ");
  if (at == std::string::npos) return {head, ""};
  return {head, head.substr(at + 8, head.find("\r\n", at + 8) - at - 8)};
}

// A resumed download never joins two versions of a file. A same-size rewrite
// within one second had the tag of the version before (its second and size)
// and the range went on in the new bytes; now the nanoseconds tell them apart.
// A file written just now has a weak tag, which no If-Range takes.
TEST_F(RangesTest, IfRangeNeverJoinsTwoVersions) {
  const std::string path = root.file("data.bin");
  auto writtenAt = [&](long nanoseconds) {
    const timespec times[2] = {{kFileTime, nanoseconds}, {kFileTime, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const std::string v2 = Pattern(1001).substr(1);
  ASSERT_EQ(v2.size(), data.size());
  ASSERT_NE(v2.substr(500), data.substr(500));
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  auto ask = [&](const std::string& fields) {
    EXPECT_TRUE(c.Send(Get(fields)));
    return ReadAnswer(c);
  };
  ASSERT_NO_FATAL_FAILURE(writtenAt(100'000'000));
  const std::string first = ask("Range: bytes=0-499\r\n");
  const auto [firstHead, tag] = HeadAndTag(first);
  ASSERT_EQ(firstHead.substr(0, firstHead.find("\r\n")), "HTTP/1.1 206 Partial Content") << firstHead;
  char want[48];
  std::snprintf(want, sizeof want, "\"%llx-3e8\"", static_cast<unsigned long long>(kFileTime) * 1'000'000'000ULL + 100'000'000ULL);
  EXPECT_EQ(tag, want);
  EXPECT_EQ(first.substr(first.size() - 500), data.substr(0, 500));

  // Rewritten in place, as large, half a second later within the same second.
  root.write("data.bin", v2);
  ASSERT_NO_FATAL_FAILURE(writtenAt(600'000'000));
  const std::string resumed = ask("Range: bytes=500-\r\nIf-Range: " + tag + "\r\n");
  const auto [resumedHead, newTag] = HeadAndTag(resumed);
  EXPECT_EQ(resumedHead.substr(0, resumedHead.find("\r\n")), "HTTP/1.1 200 OK") << resumedHead;
  EXPECT_NE(newTag, tag);
  EXPECT_EQ(resumed.substr(resumed.size() - 1000), v2);

  // A file written just now: a weak tag; neither it, its strong form nor its date takes a range.
  const std::string freshPath = root.write("fresh.bin", v2);
  ASSERT_TRUE(c.Send("HEAD /fresh.bin HTTP/1.1\r\n\r\n"));
  const auto [freshHead, weak] = HeadAndTag(ReadAnswer(c, true));
  ASSERT_EQ(weak.substr(0, 3), "W/\"") << freshHead;
  const size_t dateAt = freshHead.find("Last-Modified: ") + 15;
  const std::string date = freshHead.substr(dateAt, freshHead.find("\r\n", dateAt) - dateAt);
  for (const std::string& validator : {weak, weak.substr(2), date}) {
    SCOPED_TRACE(validator);
    ASSERT_TRUE(c.Send("GET /fresh.bin HTTP/1.1\r\nRange: bytes=500-\r\nIf-Range: " + validator + "\r\n\r\n"));
    const std::string got = ReadAnswer(c);
    EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(got.substr(got.size() - 1000), v2);
  }
}

// A sparse file past 4 GiB: offsets and lengths keep all 64 bits.
TEST_F(RangesTest, RangesPast4GiB) {
  const int64_t size = (int64_t{5} << 30) + 7;
  const std::string path = root.file("huge.bin");
  {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, "across4GiB", 10, (int64_t{4} << 30) - 5), 10);
    ASSERT_EQ(::pwrite(fd, "the end", 7, size - 7), 7);
    ::close(fd);
  }
  SetFileTime(path);
  struct Case {
    const char* range;
    std::string contentRange;
    std::string bytes;
  } cases[] = {
      {"bytes=4294967291-4294967300", "bytes 4294967291-4294967300/5368709127", "across4GiB"},
      {"bytes=5368709120-", "bytes 5368709120-5368709126/5368709127", "the end"},
      {"bytes=-7", "bytes 5368709120-5368709126/5368709127", "the end"},
  };
  for (const Case& c : cases) {
    Expect(c.range, std::string("GET /huge.bin HTTP/1.1\r\nRange: ") + c.range + "\r\n\r\n",
           Head("206 Partial Content", "application/octet-stream", "Content-Range: " + c.contentRange + "\r\n", size,
                static_cast<int64_t>(c.bytes.size())) +
               c.bytes);
  }
}

// Small files are answered from memory once they have settled, and every answer
// still shows the file as the stat finds it: changed, replaced or removed.
TEST_F(RangesTest, KeptSmallFilesAnswerAsTheFileIsNow) {
  const std::string text = "caf\xc3\xa9 au lait\n";
  const std::string textPath = root.write("note.txt", text);
  SetFileTime(textPath);
  const std::string big = Pattern(12000);
  const std::string bigPath = root.write("big.bin", big);
  SetFileTime(bigPath);
  // Only a file whose last change is a few seconds old is kept.
  std::this_thread::sleep_for(platform::TSmallFileCache::kSettledNs * 1ns + 200ms);
  const std::string type = "application/octet-stream";
  const std::string noteHead = Head("200 OK", "text/plain; charset=utf-8", "", static_cast<int64_t>(text.size()),
                                    static_cast<int64_t>(text.size()));
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  auto expect = [&](const char* name, const std::string& request, const std::string& answer) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(c.Send(request));
    EXPECT_EQ(MaskDates(c.ReadN(answer.size())), answer);
    EXPECT_EQ(c.ReadFor(20ms), "");
  };
  for (const char* round : {"read from disk", "from memory"})
    expect(round, "GET /note.txt HTTP/1.1\r\n\r\n", noteHead + text);
  expect("whole", "GET /big.bin HTTP/1.1\r\n\r\n", Head("200 OK", type, "", 12000, 12000) + big);
  EXPECT_EQ(server.host().Handler.KeptFiles().Count(), 2u);
  expect("whole again", "GET /big.bin HTTP/1.1\r\n\r\n", Head("200 OK", type, "", 12000, 12000) + big);
  expect("a range", "GET /big.bin HTTP/1.1\r\nRange: bytes=11990-\r\n\r\n",
         Head("206 Partial Content", type, "Content-Range: bytes 11990-11999/12000\r\n", 12000, 10) +
             big.substr(11990));
  expect("head", "HEAD /big.bin HTTP/1.1\r\n\r\n", Head("200 OK", type, "", 12000, 12000));
  expect("not modified", "GET /big.bin HTTP/1.1\r\nIf-None-Match: " + Tag(12000) + "\r\n\r\n",
         NotModified(12000));

  // Rewritten in place with as many bytes and the same last-write time: the change time tells.
  std::string rewritten = big;
  rewritten[5000] ^= 0x55;
  SetFileTime(root.write("big.bin", rewritten));
  expect("rewritten", "GET /big.bin HTTP/1.1\r\n\r\n", Head("200 OK", type, "", 12000, 12000) + rewritten);
  // Replaced by another file of the same size and time.
  const std::string replaced = Pattern(12001).substr(1);
  const std::string other = root.write("other.bin", replaced);
  SetFileTime(other);
  std::filesystem::rename(other, bigPath);
  expect("replaced", "GET /big.bin HTTP/1.1\r\n\r\n", Head("200 OK", type, "", 12000, 12000) + replaced);
  const std::string longer = text + "encore\n";
  SetFileTime(root.write("note.txt", longer));
  expect("grown", "GET /note.txt HTTP/1.1\r\n\r\n",
         Head("200 OK", "text/plain; charset=utf-8", "", static_cast<int64_t>(longer.size()),
              static_cast<int64_t>(longer.size())) +
             longer);
  std::filesystem::remove(textPath);
  ASSERT_TRUE(c.Send("GET /note.txt HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(c.ReadN(22), "HTTP/1.1 404 Not Found");
}

// The file shrinks between the head and the part's bytes: the connection ends
// short of the announced length, with error 10053, and no byte is wrong.
TEST(RangesShrinking, AFileShrinkingUnderARangeEndsItsConnection) {
  struct Shrinking : TServerHost {
    using TServerHost::TServerHost;
    std::string path;
    // The base class handles the request while the file still has 8 MiB, so the head announces
    // that size; the cut to 2 MiB comes right after, before the body has been sent in full.
    void HandleRequest(mParser* p) override {
      TServerHost::HandleRequest(p);
      std::filesystem::resize_file(path, 2 << 20);
    }
  };
  TempDir root;
  const std::string data = Pattern(8 << 20);
  const std::string path = root.write("big.bin", data);
  TestServer<Shrinking> server([&](Shrinking& h) {
    h.RootPath = root.path();
    h.path = path;
  });
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Send("GET /big.bin HTTP/1.1\r\nRange: bytes=1048576-\r\n\r\n"));
  const std::string got = c.ReadUntilClose(10s);
  const size_t bodyAt = got.find("\r\n\r\n");
  ASSERT_NE(bodyAt, std::string::npos) << got;
  EXPECT_NE(got.find("Content-Range: bytes 1048576-8388607/8388608\r\n"), std::string::npos) << got.substr(0, bodyAt);
  const std::string body = got.substr(bodyAt + 4);
  // The range starts at 1 MiB and the file now ends at 2 MiB, so at most 1 MiB can arrive. How
  // much does arrive depends on timing, hence a bound and not an exact size.
  EXPECT_LE(body.size(), size_t{1} << 20);
  // Compares as many bytes as came with the original from the start of the range, so zeros or
  // padding sent in place of the lost bytes would fail.
  EXPECT_EQ(body, data.substr(1 << 20, body.size()));
  EXPECT_TRUE(server.WaitForLog("socket ERROR (code 10053)"));
}

}  // namespace
