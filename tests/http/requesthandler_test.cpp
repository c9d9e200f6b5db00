// Answers on the wire: a real client on loopback, answers compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/fixturefiles.h"
#include "support/httpdates.h"
#include "support/serverfixture.h"

using namespace std::chrono_literals;
using testsupport::kFileDate;
using testsupport::kFileTime;
using testsupport::MaskDates;
using testsupport::PumpUntil;
using testsupport::RawClient;
using testsupport::RedirectPage;
using testsupport::SetFileTime;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

// The bytes depend on position and seed, so a block sent from a wrong offset or from the other
// file shows. The product alone repeats every 256 bytes; the i >> 9 term adds one per 512. With
// seed 1, byte 0 is 7 and byte 512 is 8.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

// A root with a file, an index directory, a plain directory, hidden names, a
// directory whose index page cannot be opened and ones whose names only look
// like an index: a folder and a text file.
struct Root {
  TempDir dir;
  std::string ten = "0123456789";
  // SetFileTime gives the files the fixed time that FileFields builds its tag and date from. A
  // file left with its real write time would not match the expected heads.
  Root() {
    SetFileTime(dir.write("ten.txt", ten));
    // This page and the hidden one below are both 12 bytes long, so the table uses one set of file
    // fields for the two.
    SetFileTime(dir.write("site/index.html", "<p>index</p>"));
    SetFileTime(dir.write(".hid/index.htm", "hidden index"));
    SetFileTime(dir.write(".secret", "no"));
    SetFileTime(dir.write(".ssh/id_rsa", "key"));
    std::filesystem::create_directories(dir.file("plain"));
    // A sysctl that only root may write: a regular file that not even root may open for reading.
    std::filesystem::create_directories(dir.file("broken"));
    std::filesystem::create_symlink("/proc/sys/vm/drop_caches", dir.file("broken/index.html"));
    std::filesystem::create_directories(dir.file("folderindex/index.html"));
    // The name starts with index.html but goes on, so a lookup by prefix alone would wrongly take
    // it for the index.
    SetFileTime(dir.write("notesindex/index.html notes.txt", "notes"));
    // The apostrophe may stand as it is in a Location field but is written as &#39; in the
    // redirect page.
    std::filesystem::create_directories(dir.file("it's"));
  }
  std::string path() const { return dir.path(); }
};

// One request and the exact bytes expected back. closes says whether the server must end the
// connection after the answer or leave it open and silent.
struct Exchange {
  const char* name;
  std::string request;
  std::string answer;
  bool closes;
};

// A head as it comes, its Date value masked (compare with MaskDates of what came).
std::string Headers(const std::string& status, const std::string& type, const std::string& extra, size_t length) {
  // Answers are compared as text, so the order of the fields is part of the check. Lines passed in
  // extra land between Content-Type and Content-Length and must bring their own line ends.
  return status + "\r\nDate: " + std::string(testsupport::kAnyDate) + "\r\nContent-Type: " + type + "\r\n" + extra +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The lines a file answer of the fixture's time carries when the status is its
// own: byte ranges, the entity tag, the last write, and caches asking each time.
std::string FileFields(uint64_t size) {
  // The size goes into the entity tag too, so it must be the size of the whole file, also for a
  // HEAD.
  return "Accept-Ranges: bytes\r\nETag: " + testsupport::FileEntityTag(kFileTime, size) + "\r\nLast-Modified: " +
         kFileDate + "\r\nCache-Control: no-cache\r\n";
}

// What every answer that is not a file's carries: caches keep none of them.
const std::string kNoStore = "Cache-Control: no-store\r\n";

// The whole answer with its body.
std::string Answer(const std::string& status, const std::string& type, const std::string& extra,
                   const std::string& body) {
  // The length is taken from the body given here. An answer to HEAD announces a length without
  // sending the body, so such cases call Headers directly.
  return Headers(status, type, extra, body.size()) + body;
}

// GoogleTest builds a new fixture for each test, so switches flipped on the host, its counters and
// files added to the root do not carry over to the next test.
class RequestHandlerTest : public ::testing::Test {
 protected:
  // Declared before the server because the server's setup reads its path. Members are destroyed in
  // reverse, so the server is gone before the directory is.
  Root root;
  TestServer<> server{[this](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
  }};

  // Sends the request and expects exactly the answer, then the connection
  // closed or still open as the case says.
  void Expect(const Exchange& x) {
    SCOPED_TRACE(x.name);
    // A fresh connection per case, so that one which the server closes cannot affect the next. A
    // failed ASSERT leaves this function only; a table loop goes on with its next case.
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send(x.request));
    // Reads as many bytes as the expected answer has. This works because the masked date is as
    // long as a real one; a change to the mask's length would shift the end of the read.
    std::string got = c.ReadN(x.answer.size());
    EXPECT_EQ(MaskDates(got), x.answer);
    if (x.closes) {
      EXPECT_TRUE(c.WaitClosed(3s));
    } else {
      // Surplus bytes, such as a body sent after the head of a HEAD answer, would turn up here,
      // since the read above stops at the expected length.
      EXPECT_EQ(c.ReadFor(100ms), "");
      EXPECT_FALSE(c.sawEof());
    }
  }
};

}  // namespace

TEST_F(RequestHandlerTest, AnswerTable) {
  {
    // The 500 case needs an index page that is found but fails to open. This checks that the
    // system really refuses it, so that a different environment is reported as such and not as a
    // wrong answer.
    const int fd = ::open(root.dir.file("broken/index.html").c_str(), O_RDONLY | O_CLOEXEC);
    // Closed before the assertion, which leaves the test when it fails; after this only the number
    // is compared.
    if (fd >= 0) ::close(fd);
    ASSERT_LT(fd, 0) << "the unreadable index page opens here: /proc/sys/vm/drop_caches is readable";
  }
  const std::string missing = "/missing.html\nSORRY.\n\nThe resource with given name doesnt exist.";
  // Hidden names are expected to give this same answer as missing ones, so the reply does not
  // reveal that they exist. The target is repeated as the first line of the body.
  auto NotFound = [](const std::string& uri) {
    return Answer("HTTP/1.1 404 Not Found", "text/plain", kNoStore,
                  uri + "\nSORRY.\n\nThe resource with given name doesnt exist.");
  };
  // The request for this page sends the host as MyBox; the redirect is expected to carry it in
  // lower case.
  const std::string redirectPage = RedirectPage("http://mybox/plain/");
  // The listing is made by the host itself, so the table checks that the page arrives whole, not
  // what its markup is. The root directory must not change between this call and the request.
  const std::string rootPage = server.host().MakeCatalogPage(server.host().UrlToPath("/"));
  // The cases below state this length as a plain number. The check ties that number to the text:
  // 14 bytes for the first line, 8 for SORRY and its blank line, 42 for the sentence.
  ASSERT_EQ(missing.size(), 64u);
  // A status the parser or the body's size chose sends the file with no validators.
  const std::string lm = std::string("Last-Modified: ") + kFileDate + "\r\n";
  // Fields for the 10-byte text file and for the two 12-byte index pages.
  const std::string ten = FileFields(10), twelve = FileFields(12);
  const std::string allow = "Allow: OPTIONS, HEAD, GET\r\n" + kNoStore;
  // The too new version case announces this text as 64 bytes: 23 with the line end, then 41.
  const std::string wrongVersion = "WRONG PROTOCOL VERSION\nServer supports only HTTP/1.1 and earlier";
  const std::string deleteBody = "SORRY. Method 'DELETE' is not supported by the server.";
  ASSERT_EQ(deleteBody.size(), 54u);

  // An unknown method, an empty target or a version that is too new leaves the connection open. It
  // closes after HTTP/1.0 without keep-alive, after Connection: close, after a rejected version,
  // and where Content-Length is invalid or the body too big. The first of these and the rejected
  // version close without a Connection line in the answer.
  const Exchange cases[] = {
      {"missing file", "GET /missing.html HTTP/1.1\r\n\r\n",
       Headers("HTTP/1.1 404 Not Found", "text/plain", kNoStore, 64) + missing, false},
      {"bare LF request", "GET /missing.html HTTP/1.1\n\n",
       Headers("HTTP/1.1 404 Not Found", "text/plain", kNoStore, 64) + missing, false},
      {"file", "GET /ten.txt HTTP/1.1\r\nHost: x\r\n\r\n",
       Headers("HTTP/1.1 200 OK", "text/plain", ten, 10) + root.ten, false},
      {"head of a file", "HEAD /ten.txt HTTP/1.1\r\n\r\n", Headers("HTTP/1.1 200 OK", "text/plain", ten, 10), false},
      {"query string is no part of the name", "GET /ten.txt?v=2&p=/../x HTTP/1.1\r\n\r\n",
       Headers("HTTP/1.1 200 OK", "text/plain", ten, 10) + root.ten, false},
      {"escapes decoded", "GET /t%65n%2Etxt HTTP/1.1\r\n\r\n",
       Headers("HTTP/1.1 200 OK", "text/plain", ten, 10) + root.ten, false},
      {"directory redirect keeps the query after the slash", "GET /plain?sort=1 HTTP/1.1\r\n\r\n",
       Answer("HTTP/1.1 301 Redirect", "text/html", "Location: /plain/?sort=1\r\n" + kNoStore, RedirectPage("/plain/?sort=1")),
       false},
      {"index file with a query", "GET /site/?x HTTP/1.1\r\n\r\n",
       Headers("HTTP/1.1 200 OK", "text/html", twelve, 12) + "<p>index</p>", false},
      {"directory redirect with host", "GET /plain HTTP/1.1\r\nHost: MyBox\r\n\r\n",
       Headers("HTTP/1.1 301 Redirect", "text/html", "Location: http://mybox/plain/\r\n" + kNoStore, redirectPage.size()) +
           redirectPage,
       false},
      {"directory redirect without host", "GET /plain HTTP/1.1\r\n\r\n",
       Answer("HTTP/1.1 301 Redirect", "text/html", "Location: /plain/\r\n" + kNoStore, RedirectPage("/plain/")),
       false},
      // (A NUL refuses the whole head; other control bytes reach the rule.)
      {"host with bytes no host holds is not echoed", "GET /plain HTTP/1.1\r\nHost: a\x01" "b\x1b[31m \"\r\n\r\n",
       Answer("HTTP/1.1 301 Redirect", "text/html", "Location: /plain/\r\n" + kNoStore, RedirectPage("/plain/")),
       false},
      {"host and port with an IP literal", "GET /plain HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n",
       Answer("HTTP/1.1 301 Redirect", "text/html", "Location: http://[::1]:8080/plain/\r\n" + kNoStore,
              RedirectPage("http://[::1]:8080/plain/")),
       false},
      {"redirect target escaped in the page only", "GET /it's HTTP/1.1\r\n\r\n",
       Answer("HTTP/1.1 301 Redirect", "text/html", "Location: /it's/\r\n" + kNoStore, RedirectPage("/it&#39;s/")),
       false},
      {"empty target is no target", "GET  HTTP/1.1\r\nHost: box\r\n\r\n",
       Headers("HTTP/1.1 400 Error", "text/plain", kNoStore, 0), false},
      {"the root with host", "GET / HTTP/1.1\r\nHost: box\r\n\r\n",
       Headers("HTTP/1.1 200 OK", "text/html; charset=utf-8", kNoStore, rootPage.size()) + rootPage, false},
      {"index file", "GET /site/ HTTP/1.1\r\n\r\n",
       Headers("HTTP/1.1 200 OK", "text/html", twelve, 12) + "<p>index</p>", false},
      {"hidden file", "GET /.secret HTTP/1.1\r\n\r\n", NotFound("/.secret"), false},
      {"file in a hidden directory", "GET /.ssh/id_rsa HTTP/1.1\r\n\r\n", NotFound("/.ssh/id_rsa"), false},
      {"hidden directory without an index is not listed", "GET /.ssh/ HTTP/1.1\r\n\r\n", NotFound("/.ssh/"), false},
      {"hidden directory's index named through it", "GET /.hid/index.htm HTTP/1.1\r\n\r\n",
       NotFound("/.hid/index.htm"), false},
      {"hidden directory serves its index", "GET /.hid/ HTTP/1.1\r\n\r\n",
       Headers("HTTP/1.1 200 OK", "text/html", twelve, 12) + "hidden index", false},
      {"index name that cannot be opened", "GET /broken/ HTTP/1.1\r\n\r\n",
       Headers("HTTP/1.1 500 Internal Server Error", "text/plain", kNoStore, 21) + "INTERNAL SERVER ERROR", false},
      {"options", "OPTIONS / HTTP/1.1\r\n\r\n", Headers("HTTP/1.1 200 OK", "text/plain", allow, 0), false},
      {"delete", "DELETE /ten.txt HTTP/1.1\r\n\r\n",
       Headers("HTTP/1.1 405 Method not supported", "text/plain", allow, 54) + deleteBody, false},
      {"unknown method", "BREW /pot HTTP/1.1\r\n\r\n",
       Headers("HTTP/1.1 501 Unknown method", "text/plain", kNoStore, 0), false},
      {"lower-case get", "get / HTTP/1.1\r\n\r\n", Headers("HTTP/1.1 501 Unknown method", "text/plain", kNoStore, 0),
       false},
      {"too new version", "GET / HTTP/2.0\r\n\r\n",
       Headers("HTTP/1.1 505 Too big HTTP version in request", "text/plain", kNoStore, 64) + wrongVersion, false},
      {"a later 1.x is answered as 1.1", "GET /ten.txt HTTP/1.2\r\n\r\n",
       Headers("HTTP/1.1 200 OK", "text/plain", ten, 10) + root.ten, false},
      {"rejected version", "GET / HTTP/0.9\r\n\r\n",
       Headers("HTTP/1.0 400 Bad HTTP version in request", "text/plain", kNoStore, 0), true},
      {"HTTP/1.0 closes", "GET /ten.txt HTTP/1.0\r\n\r\n",
       Headers("HTTP/1.0 200 OK", "text/plain", ten, 10) + root.ten, true},
      {"HTTP/1.0 keep-alive stays", "GET /ten.txt HTTP/1.0\r\nConnection: KEEP-alive\r\n\r\n",
       Headers("HTTP/1.0 200 OK", "text/plain", ten, 10) + root.ten, false},
      {"connection close", "GET /ten.txt HTTP/1.1\r\nConnection: Close\r\n\r\n",
       Headers("HTTP/1.1 200 OK", "text/plain", ten + "Connection: close\r\n", 10) + root.ten, true},
      {"big body turns the answer into 413, without the file",
       "GET /ten.txt HTTP/1.1\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, 'b'),
       Headers("HTTP/1.1 413 Too big request entity", "text/plain", kNoStore + "Connection: close\r\n", 0), true},
      {"parser status stays", "GET /ten.txt HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
       Headers("HTTP/1.1 400 Error", "text/plain", lm + kNoStore + "Connection: close\r\n", 10) + root.ten, true},
      {"parser status before an explanation", "GET /nope HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
       Answer("HTTP/1.1 400 Error", "text/plain", kNoStore + "Connection: close\r\n",
              "/nope\nSORRY.\n\nThe resource with given name doesnt exist."),
       true},
  };
  for (const Exchange& x : cases) Expect(x);
}

// The status, the type and the body decide it; the other fields are the answer table's.
TEST_F(RequestHandlerTest, NamesThatOnlyLookLikeAnIndexGiveTheListing) {
  for (const char* dir : {"/folderindex/", "/notesindex/"}) {
    SCOPED_TRACE(dir);
    const std::string page = server.host().MakeCatalogPage(server.host().UrlToPath(dir));
    // Makes sure the expected page really lists the misleading name, so that an empty page on both
    // sides cannot pass.
    ASSERT_NE(page.find("index.html"), std::string::npos) << page;
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    // Asking for the close lets the client read up to the end of the stream, without working out
    // the length from the head.
    ASSERT_TRUE(c.Send(std::string("GET ") + dir + " HTTP/1.1\r\nConnection: close\r\n\r\n"));
    const std::string got = c.ReadUntilClose(5s);
    const size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got;
    // The two extra bytes keep the line end of the last field, so the search below, which wants a
    // line end on both sides, would match the type in last place too.
    const std::string head = got.substr(0, end + 2);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos) << head;
    EXPECT_EQ(got.substr(end + 4), page);
  }
  // An index that cannot be opened counts as an error, as the log test shows for /broken/. Zero
  // here means that these names were passed over, not tried and failed.
  EXPECT_EQ(server.host().ErrorCount, 0);
}

TEST_F(RequestHandlerTest, CatalogOffAndServerHeader) {
  // The switches are changed on the running host and must take effect with the next request. With
  // listings off, a directory without an index gives 403 and an explanation.
  server.host().ShowCatCont = false;
  server.host().SendServerHeader = true;
  Expect({"directory without index", "GET /plain/ HTTP/1.1\r\nConnection: close\r\n\r\n",
          Answer("HTTP/1.1 403 Forbidden", "text/plain", kNoStore + "Connection: close\r\nServer: Ambrel/0.3\r\n",
                 "/plain/\nSORRY.\n\nThis catalog doesnt have an index."),
          true});
  server.host().ShowCatCont = true;
  // Made after listings are switched back on, for the same directory that was refused above.
  std::string page = server.host().MakeCatalogPage(server.host().UrlToPath("/plain/"));
  Expect({"catalog page", "GET /plain/ HTTP/1.1\r\n\r\n",
          Headers("HTTP/1.1 200 OK", "text/html; charset=utf-8", kNoStore + "Server: Ambrel/0.3\r\n", page.size()) + page,
          false});
}

TEST_F(RequestHandlerTest, KeepAliveCarriesAnswersInOrder) {
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  // Three requests go out in one send, before any answer is read. The answers must come back in
  // that order on the one connection.
  ASSERT_TRUE(c.Send("OPTIONS / HTTP/1.1\r\n\r\nGET /ten.txt HTTP/1.1\r\n\r\nHEAD /ten.txt HTTP/1.1\r\n\r\n"));
  std::string ten = FileFields(10);
  std::string want = Headers("HTTP/1.1 200 OK", "text/plain", "Allow: OPTIONS, HEAD, GET\r\n" + kNoStore, 0) +
                     Headers("HTTP/1.1 200 OK", "text/plain", ten, 10) + root.ten +
                     Headers("HTTP/1.1 200 OK", "text/plain", ten, 10);
  EXPECT_EQ(MaskDates(c.ReadN(want.size())), want);
  // Polled, because the client may have the last bytes before the server has counted the request.
  EXPECT_TRUE(PumpUntil([&] { return server.host().RequestCount == 3; }));
}

TEST_F(RequestHandlerTest, TwoLargeFilesInOneDeliveryArriveWholeAndInOrder) {
  // Different seeds make the two files differ by 7 at every position, so a piece of one sent
  // within the other is noticed.
  std::string a = Pattern(3 << 20, 1), b = Pattern(5 << 20, 2);
  SetFileTime(root.dir.write("a.bin", a));
  SetFileTime(root.dir.write("b.bin", b));
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  // Both requests arrive together, so the second file has to wait until the first 3 MiB are out.
  // The close is asked for in the last request alone, and its answer alone carries the Connection
  // line.
  ASSERT_TRUE(c.Send("GET /a.bin HTTP/1.1\r\n\r\nGET /b.bin HTTP/1.1\r\nConnection: close\r\n\r\n"));
  std::string want =
      Headers("HTTP/1.1 200 OK", "application/octet-stream", FileFields(a.size()), a.size()) + a +
      Headers("HTTP/1.1 200 OK", "application/octet-stream", FileFields(b.size()) + "Connection: close\r\n", b.size()) +
      b;
  std::string got = MaskDates(c.ReadUntilClose(20s));
  ASSERT_EQ(got.size(), want.size());
  // Compared as a truth value because EXPECT_EQ would print more than 8 MiB of binary data on a
  // mismatch. The sizes are checked first, which gives a readable message for a short answer.
  EXPECT_TRUE(got == want);
}

TEST_F(RequestHandlerTest, ClientLeavingMidFileDisturbsNoOneAndLeaksNothing) {
  std::string big = Pattern(16 << 20, 3);
  SetFileTime(root.dir.write("big.bin", big));
  // Counted with the server running and before either client connects, so whatever the two
  // connections and the file add must be gone at the end.
  int baseline = testsupport::OpenDescriptorCount();
  RawClient quitter, other;
  ASSERT_TRUE(quitter.Connect(server.port()));
  ASSERT_TRUE(other.Connect(server.port()));
  ASSERT_TRUE(quitter.Send("GET /big.bin HTTP/1.1\r\n\r\n"));
  // Waits until part of the answer has arrived, so the client leaves in the middle of the
  // transfer. At most 100000 bytes of more than 16 MiB have been read by then.
  ASSERT_GT(quitter.ReadN(100000).size(), 0u);
  quitter.Reset();
  ASSERT_TRUE(other.Send("GET /big.bin HTTP/1.1\r\nConnection: close\r\n\r\n"));
  std::string got = other.ReadUntilClose(20s);
  // Guards the subtraction below: the sizes are unsigned, and a short answer would wrap around to
  // a huge offset.
  ASSERT_GE(got.size(), big.size());
  // Compares the tail of the answer with the file, which skips the head whatever its length.
  EXPECT_TRUE(got.compare(got.size() - big.size(), big.size(), big) == 0);
  other.Close();
  // The server must have dropped both connections before the descriptors are counted, as their
  // sockets count too.
  ASSERT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 0; }));
  // Polled, since a served file may stay open for a short while after its last answer. Fewer than
  // the baseline is fine too, as something open at the start may have been closed since.
  EXPECT_TRUE(PumpUntil([&] { return testsupport::OpenDescriptorCount() <= baseline; }))
      << testsupport::OpenDescriptorCount() << " open, baseline " << baseline;
  // A client that leaves early is not counted as an error.
  EXPECT_EQ(server.host().ErrorCount, 0);
}

TEST_F(RequestHandlerTest, FilesOf4GiBAndMoreAnnounceTheirTrueSize) {
  std::string path = root.dir.file("huge.iso");
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // The file is sparse, so it takes up hardly any disk space. Its size is 5368709127; cut to 32
  // bits it would be announced as 1073741831.
  ASSERT_EQ(::ftruncate(fd, (5LL << 30) + 7), 0);
  ::close(fd);
  // Set after ftruncate, which changes the last-write time itself.
  SetFileTime(path);
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  // HEAD gives the length without sending 5 GiB.
  ASSERT_TRUE(c.Send("HEAD /huge.iso HTTP/1.1\r\n\r\n"));
  std::string want =
      Headers("HTTP/1.1 200 OK", "application/x-iso9660-image", FileFields((5ULL << 30) + 7), (5ULL << 30) + 7);
  EXPECT_EQ(MaskDates(c.ReadN(want.size())), want);
}

TEST_F(RequestHandlerTest, ErrorsAndProtocolLinesAreLogged) {
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Send("GET /broken/ HTTP/1.1\r\n\r\nGET / HTTP/7.3\r\n\r\nGET / HTTP/9\x1b]0;x\x07\r\n\r\n"));
  // Waits for the line of the last of the three requests; they are answered in order, so the two
  // earlier lines are in the log by then.
  ASSERT_TRUE(server.WaitForLog(" incorrect protocol HTTP/9"));
  // Log lines name the client by address and port, so the label has to be built from this
  // connection's own local port.
  std::string label = "127.0.0.1:" + std::to_string(c.LocalPort());
  std::string log = server.LogText();
  // The path in the log has backslashes after the root. The line end in the expected text makes
  // sure that nothing follows the name.
  EXPECT_NE(log.find(label + " ERROR: cant open requested file: " + root.path() + "\\broken\\index.html\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(label + " incorrect protocol HTTP/7.3\n"), std::string::npos) << log;
  // A terminal's title sequence in the protocol text is written out, not sent to the terminal.
  EXPECT_NE(log.find(label + " incorrect protocol HTTP/9\\x1B]0;x\\x07\n"), std::string::npos) << log;
  // The page that failed to open counts as an error; the two refused versions are logged but not
  // counted.
  EXPECT_EQ(server.host().ErrorCount, 1);
}

// A file stays open after its answers only while its facts are kept: a
// removed one is let go at once (its room on the disk comes back), any other
// within two seconds of its last answer (its second, and the sweep that
// finds it old), so that a quiet server holds nothing open on a drive.
TEST_F(RequestHandlerTest, NoFileStaysOpenPastItsKeptFacts) {
  // Looks through the descriptors of this process, which works because the server runs inside the
  // test. Linux adds a note to the link of a removed file that is still open, so the name is
  // searched for within the link and not compared whole.
  auto opened = [](const std::string& file) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      // A descriptor can be gone by the time its link is read, the one used for this walk among
      // them. With an error code that gives an empty path instead of an exception.
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path(), ec).string().find(file) != std::string::npos) return true;
    }
    return false;
  };
  const std::string big(100'000, 'g');
  // Written without the fixed time, so its validators cannot be foretold. That is why its head is
  // read but not compared below.
  root.dir.write("gone.bin", big);
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  const std::string want = Headers("HTTP/1.1 200 OK", "text/plain", FileFields(10), 10) + root.ten;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.Send("GET /ten.txt HTTP/1.1\r\n\r\nGET /gone.bin HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(MaskDates(c.ReadN(want.size())), want);
    // Read byte by byte up to the blank line, so that no byte of the body is taken with it. The
    // limit of 1000 ends the loop if the blank line is missing.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 1000) head += c.ReadN(1);
    ASSERT_EQ(c.ReadN(big.size()), big) << head;
  }
  EXPECT_TRUE(opened("gone.bin")) << "held for the next answer";
  // Removing the name does not free the space while a descriptor is still open; the server has to
  // close its own.
  std::filesystem::remove(root.dir.file("gone.bin"));
  EXPECT_TRUE(PumpUntil([&] { return !opened("gone.bin"); }, 200ms)) << "a removed file is let go at once";
  // The other file, served in the same rounds, is still held. This shows that the first was let go
  // for its removal and not for its age.
  EXPECT_TRUE(opened("ten.txt"));
  // Half a second more than the two seconds allowed, as room for a slow machine.
  EXPECT_TRUE(PumpUntil([&] { return !opened("ten.txt"); }, 2500ms));
}
