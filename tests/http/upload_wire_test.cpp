// Uploads on the wire: raw PUT and POST bytes to the in-process server, the
// answers compared exactly, and the upload folder looked at after each: what
// arrived, byte for byte, and nothing else (no temporary, nothing beside it).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>

#include "access/password.h"
#include "support/serverfixture.h"
#include "support/unwritable.h"

using namespace std::chrono_literals;
using testsupport::RawClient;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

// Every name in the folder, hidden ones too.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

std::string Put(const std::string& path, const std::string& body, const std::string& extra = "") {
  return "PUT " + path + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

std::string Multipart(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string body;
  for (const auto& [name, bytes] : files) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + name +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

std::string Post(const std::string& path, const std::string& boundary, const std::string& body,
                 const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=" + boundary +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// The head of the first answer in the bytes, its date masked.
std::string HeadOf(const std::string& bytes) {
  return std::regex_replace(bytes.substr(0, bytes.find("\r\n\r\n") + 4), std::regex("Date: [^\r]*"), "Date: <date>");
}
std::string BodyOf(const std::string& bytes) { return bytes.substr(bytes.find("\r\n\r\n") + 4); }
std::string StatusOf(const std::string& bytes) { return bytes.substr(0, bytes.find("\r\n")); }

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("Uploads/old.txt", "old");
    root.write("beside.txt", "sentinel");
  }
  std::string uploads() const { return root.file("Uploads"); }
  // The answer to one request on a fresh connection, read until it closes or
  // one whole answer came (the length of its body as it says).
  std::string Exchange(const std::string& request) {
    RawClient c;
    EXPECT_TRUE(c.Connect(server.port()));
    EXPECT_TRUE(c.Send(request));
    return ReadAnswer(c);
  }
  // One whole answer (its body as long as it says), an interim 100 left out;
  // or what came before the peer closed or 5 s passed.
  static std::string ReadAnswer(RawClient& c, bool* continued = nullptr) {
    std::string got;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
      got += c.ReadFor(10ms);
      const size_t end = got.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (c.sawEof() || c.sawReset()) break;
        continue;
      }
      if (got.compare(0, 12, "HTTP/1.1 100") == 0) {
        if (continued) *continued = true;
        got.erase(0, end + 4);
        continue;
      }
      const size_t field = got.find("Content-Length: ");
      if (field != std::string::npos && got.size() >= end + 4 + std::stoul(got.substr(field + 16))) break;
      if (c.sawEof() || c.sawReset()) break;
    }
    return got;
  }
  // The folder holds exactly these names beside the fixture's file, and the root nothing new.
  // A PUT of 2,000,000 bytes whose client closes once the server has taken half.
  void LeaveHalfWay() {
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send("PUT /Uploads/half.bin HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n" + std::string(1000000, 'h')));
    ASSERT_TRUE(testsupport::PumpUntil([&] {
      const auto sessions = server.host().Parsers->Items();
      return !sessions.empty() && sessions.front()->UploadReceived == 1000000;
    }));
    c.Close();
  }
  void ExpectFolder(std::set<std::string> names) {
    names.insert("old.txt");
    EXPECT_EQ(Names(uploads()), names);
    EXPECT_EQ(Names(root.path()), (std::set<std::string>{"Uploads", "beside.txt"}));
    EXPECT_EQ(root.read("beside.txt"), "sentinel");
  }

  // The upload folder on a file system of its own (a 16 MiB ext4 image on a
  // loop device: a disk, written through the worker; or a tmpfs of `size`:
  // memory, written in the loop), in a mount namespace of the test thread's
  // own, unmounted at the end of the test; empty, or why it cannot be had.
  std::string MountOwnDisk(bool inMemory, const std::string& size = "16m") {
    if (::geteuid() != 0) return "mounting a file system needs root";
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::strerror(errno);
    int made = 0;
    if (inMemory) {
      made = ::mount("tmpfs", uploads().c_str(), "tmpfs", 0, ("size=" + size).c_str());
    } else {
      const std::string image = disks.file("disk.img");
      const std::string make = "truncate -s 16M " + image + " && mkfs.ext4 -q -m 0 -E root_owner=0:0 " + image +
                               " >/dev/null 2>&1 && mount -o loop " + image + " " + uploads() + " 2>/dev/null";
      made = std::system(make.c_str());
      if (made != 0) return "no ext4 image on a loop device (mkfs.ext4, mount -o loop)";
    }
    if (made != 0) return std::strerror(errno);
    mounted_ = true;
    ::chmod(uploads().c_str(), 0777);
    ::rmdir((uploads() + "/lost+found").c_str());
    root.write("Uploads/old.txt", "old");
    return {};
  }
  void TearDown() override {
    if (mounted_) ::umount2(uploads().c_str(), MNT_DETACH);
  }

  TempDir disks;
  bool mounted_ = false;
  TempDir root;
  TestServer<> server{HostOptions{.uploadStallTimeout = 300ms}, [this](TServerHost& h) {
    h.RootPath = root.path();
    h.UploadDir = root.path() + "/Uploads";
  }};
};

TEST_F(UploadTest, PutStoresTheFileAndAnswersCreatedWithItsPlace) {
  const std::string answer = Exchange(Put("/Uploads/photo%201.jpg", "JPEGDATA"));
  EXPECT_EQ(HeadOf(answer),
            "HTTP/1.1 201 Created\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Location: /Uploads/photo%201.jpg\r\nCache-Control: no-store\r\nContent-Length: 32\r\n\r\n");
  EXPECT_EQ(BodyOf(answer), "Stored as photo 1.jpg, 8 bytes.\n");
  EXPECT_EQ(root.read("Uploads/photo 1.jpg"), "JPEGDATA");
  ExpectFolder({"photo 1.jpg"});
  EXPECT_EQ(server.host().UploadCount, 1);
}

// Each file stored writes its line to the log; a refused one and a form's
// empty file input write none.
TEST_F(UploadTest, EachStoredFileWritesItsLogLine) {
  EXPECT_EQ(StatusOf(Exchange(Put("/Uploads/a.txt", "12345"))), "HTTP/1.1 201 Created");
  EXPECT_EQ(StatusOf(Exchange(Put("/Uploads/.hidden", "x"))), "HTTP/1.1 400 Bad Request");
  const std::string form = Multipart("XyZ", {{"b.txt", "bb"}, {"", ""}, {"a.txt", ""}});
  EXPECT_EQ(StatusOf(Exchange(Post("/Uploads", "XyZ", form))), "HTTP/1.1 200 OK");
  std::vector<std::string> lines;
  for (const std::string& line : server.LogLines())
    if (line.find(" uploaded ") != std::string::npos) lines.push_back(line);
  const std::regex shape(R"(127\.0\.0\.1:\d+ on \S+ \S+ uploaded (.+) \((\d+) bytes in \d+\.\d{3} s\))");
  const std::vector<std::string> want = {"a.txt|5", "b.txt|2", "a (1).txt|0"};
  ASSERT_EQ(lines.size(), want.size()) << server.LogText();
  for (size_t i = 0; i < want.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
    EXPECT_EQ(m[1].str() + "|" + m[2].str(), want[i]);
  }
}

// Each PUT target's answer and what it leaves: the safe name stored, or the
// refusal with its reason, or no upload at all (405 as for any PUT); never a
// file outside the folder.
TEST_F(UploadTest, PutTargetsAndNamesTable) {
  struct Row {
    const char* name;
    std::string path;
    std::string status;
    std::string stored;  // empty: nothing
  };
  const std::string longName(300, 'a');
  const std::vector<Row> rows = {
      {"plain", "/Uploads/a.txt", "HTTP/1.1 201 Created", "a.txt"},
      {"Cyrillic escaped", "/Uploads/%D0%9B%D0%B5%D1%82%D0%BE.jpg", "HTTP/1.1 201 Created", "Лето.jpg"},
      {"Windows path keeps its base name", "/Uploads/C:%5Cx%5Cy.jpg", "HTTP/1.1 201 Created", "y.jpg"},
      {"a query is no part of the name", "/Uploads/q.txt?x=1", "HTTP/1.1 201 Created", "q.txt"},
      {"folder named with an escape", "/%55ploads/e.txt", "HTTP/1.1 201 Created", "e.txt"},
      {"hidden", "/Uploads/.bashrc", "HTTP/1.1 400 Bad Request", ""},
      {"NUL", "/Uploads/a%00b", "HTTP/1.1 400 Bad Request", ""},
      {"control byte", "/Uploads/a%0Ab", "HTTP/1.1 400 Bad Request", ""},
      {"C1 control", "/Uploads/a%C2%85b", "HTTP/1.1 400 Bad Request", ""},
      {"not UTF-8", "/Uploads/%FF%FE.jpg", "HTTP/1.1 400 Bad Request", ""},
      {"star", "/Uploads/a*b", "HTTP/1.1 400 Bad Request", ""},
      {"bar", "/Uploads/a%7Cb", "HTTP/1.1 400 Bad Request", ""},
      {"300 bytes", "/Uploads/" + longName, "HTTP/1.1 400 Bad Request", ""},
      {"dots", "/Uploads/..", "HTTP/1.1 400 Bad Request", ""},
      {"escaped slash climbs no folder", "/Uploads/..%2F..%2Fx", "HTTP/1.1 405 Method not supported", ""},
      {"below the folder", "/Uploads/sub/x.txt", "HTTP/1.1 405 Method not supported", ""},
      {"dots up to the root", "/Uploads/../x.txt", "HTTP/1.1 405 Method not supported", ""},
      {"the folder itself", "/Uploads/", "HTTP/1.1 405 Method not supported", ""},
      {"another folder", "/x.txt", "HTTP/1.1 405 Method not supported", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string answer = Exchange(Put(row.path, "data"));
    EXPECT_EQ(StatusOf(answer), row.status);
    if (row.stored.empty()) {
      ExpectFolder({});
    } else {
      EXPECT_EQ(root.read("Uploads/" + row.stored), "data");
      ExpectFolder({row.stored});
      ::unlink(root.file("Uploads/" + row.stored).c_str());
    }
  }
}

TEST_F(UploadTest, RefusalsSayWhyAndLeaveTheBodyUnread) {
  EXPECT_EQ(BodyOf(Exchange(Put("/Uploads/.x", "data"))),
            "SORRY.\n\nThe file name is refused: the name is hidden (it begins with a dot).");
  // No length to take it by: 411 before anything else, the chunked body left unread.
  const std::string chunked = Exchange(
      "PUT /Uploads/c.txt HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ndata\r\n0\r\n\r\n");
  EXPECT_EQ(StatusOf(chunked), "HTTP/1.1 411 Length Required");
  EXPECT_NE(HeadOf(chunked).find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(StatusOf(Exchange("PUT /Uploads/c.txt HTTP/1.1\r\nHost: h\r\n\r\n")), "HTTP/1.1 411 Length Required");
  // Chunked elsewhere keeps today's answer.
  EXPECT_EQ(StatusOf(Exchange("PUT /c.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")),
            "HTTP/1.1 405 Method not supported");
  EXPECT_EQ(StatusOf(Exchange(Post("/Uploads/", "b", "x", "").replace(47, 19, "text/plain          "))),
            "HTTP/1.1 400 Bad Request");
  // Larger than any disk: 507 before a byte of the body.
  EXPECT_EQ(StatusOf(Exchange("PUT /Uploads/big HTTP/1.1\r\nContent-Length: 999999999999999999\r\n\r\n")),
            "HTTP/1.1 507 Insufficient Storage");
  ExpectFolder({});
}

TEST_F(UploadTest, ExpectContinueComesAfterTheChecksOrTheRefusalAtOnce) {
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Send("PUT /Uploads/e.txt HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  EXPECT_EQ(c.ReadN(25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.Send("data"));
  EXPECT_EQ(StatusOf(ReadAnswer(c)), "HTTP/1.1 201 Created");
  EXPECT_EQ(root.read("Uploads/e.txt"), "data");
  // The same connection goes on.
  ASSERT_TRUE(c.Send(Put("/Uploads/f.txt", "more")));
  EXPECT_EQ(StatusOf(ReadAnswer(c)), "HTTP/1.1 201 Created");

  RawClient refused;
  ASSERT_TRUE(refused.Connect(server.port()));
  ASSERT_TRUE(refused.Send("PUT /Uploads/.e HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  const std::string answer = refused.ReadUntilClose();
  EXPECT_EQ(StatusOf(answer), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos);
  ExpectFolder({"e.txt", "f.txt"});
}

// A form of three files, sent whole, in 1-byte slices and in 64 KiB slices:
// each file exact, the page naming each, the name taken before numbered.
TEST_F(UploadTest, FormOfThreeFilesInAnySlices) {
  std::string large(300000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
  // The boundary's own bytes inside the data, short of a whole delimiter.
  const std::string tricky = "a\r\n--Xy\r\n--X\r\n-\r\n--";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"one.txt", "first"}, {"old.txt", tricky}, {"big.bin", large}};
  for (const size_t slice : {size_t{0}, size_t{1}, size_t{65536}}) {
    SCOPED_TRACE(slice);
    const std::string request = Post("/Uploads", "XyZ", Multipart("XyZ", files));
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    if (slice == 0) {
      ASSERT_TRUE(c.Send(request));
    } else {
      // Each slice on its own, so the server reads it on its own.
      for (size_t at = 0; at < request.size(); at += slice) {
        ASSERT_TRUE(c.Send(std::string_view(request).substr(at, slice)));
        if (slice == 1 && at % 64 == 0) testsupport::PumpFor(0ms);
      }
    }
    const std::string answer = ReadAnswer(c);
    EXPECT_EQ(StatusOf(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(BodyOf(answer).find("<a href=\"/Uploads/old%20%281%29.txt\">old (1).txt</a>: 19 bytes"),
              std::string::npos)
        << BodyOf(answer);
    EXPECT_EQ(root.read("Uploads/one.txt"), "first");
    EXPECT_EQ(root.read("Uploads/old (1).txt"), tricky);
    EXPECT_TRUE(root.read("Uploads/big.bin") == large);
    EXPECT_EQ(root.read("Uploads/old.txt"), "old");
    ExpectFolder({"one.txt", "old (1).txt", "big.bin"});
    for (const char* name : {"one.txt", "old (1).txt", "big.bin"}) ::unlink(root.file(std::string("Uploads/") + name).c_str());
  }
  EXPECT_EQ(server.host().UploadCount, 9);
}

// Hostile forms: a safe name or 400, never a file outside the folder, never a crash.
TEST_F(UploadTest, HostileFormsTable) {
  struct Row {
    const char* name;
    std::string body;
    std::string status;
    std::set<std::string> stored;
  };
  std::string manyParts;
  for (int i = 0; i < 10000; ++i) manyParts += "--B\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\nv\r\n";
  manyParts += "--B--\r\n";
  const std::string hugeHead = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"h.txt\"\r\nX-Pad: " +
                               std::string(1 << 20, 'p') + "\r\n\r\ndata\r\n--B--\r\n";
  const std::vector<Row> rows = {
      {"climbing name", Multipart("B", {{"../../x", "d"}}), "HTTP/1.1 200 OK", {"x"}},
      {"hidden name", Multipart("B", {{".bashrc", "d"}}), "HTTP/1.1 400 Bad Request", {}},
      {"slash in the name", Multipart("B", {{"a/b", "d"}}), "HTTP/1.1 200 OK", {"b"}},
      {"Windows path", Multipart("B", {{"C:\\x\\y.jpg", "d"}}), "HTTP/1.1 200 OK", {"y.jpg"}},
      {"NUL in the name", Multipart("B", {{std::string("a\0b", 3), "d"}}), "HTTP/1.1 400 Bad Request", {}},
      {"300 bytes", Multipart("B", {{std::string(300, 'n'), "d"}}), "HTTP/1.1 400 Bad Request", {}},
      {"not UTF-8", Multipart("B", {{"\xff\xfe.jpg", "d"}}), "HTTP/1.1 400 Bad Request", {}},
      {"one good one refused", Multipart("B", {{"ok.txt", "d"}, {".x", "d"}}), "HTTP/1.1 200 OK", {"ok.txt"}},
      {"missing final boundary", "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"m.txt\"\r\n\r\ndata",
       "HTTP/1.1 400 Bad Request", {}},
      {"10,000 parts without files", manyParts, "HTTP/1.1 400 Bad Request", {}},
      {"a part head of 1 MiB", hugeHead, "HTTP/1.1 400 Bad Request", {}},
      {"no part at all", "garbage", "HTTP/1.1 400 Bad Request", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string answer = Exchange(Post("/Uploads/", "B", row.body));
    EXPECT_EQ(StatusOf(answer), row.status) << BodyOf(answer).substr(0, 2000);
    ExpectFolder(row.stored);
    for (const std::string& name : row.stored) ::unlink(root.file("Uploads/" + name).c_str());
  }
}

// Faults: each leaves no file and no temporary, and the server goes on.
TEST_F(UploadTest, AnUploadThatEndsEarlyLeavesNothing) {
  // The client goes at half the body.
  ASSERT_NO_FATAL_FAILURE(LeaveHalfWay());
  {
    // A form cut inside its second file: the first, whole, is kept.
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    const std::string body = Multipart("B", {{"whole.txt", "w"}, {"cut.txt", std::string(10000, 'c')}});
    ASSERT_TRUE(c.Send(Post("/Uploads/", "B", body).substr(0, 400)));
    c.Reset();
  }
  // The file that came whole is kept.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return server.host().Parsers->Count() == 0 && Names(uploads()).size() == 2; }));
  ExpectFolder({"whole.txt"});
  ::unlink(root.file("Uploads/whole.txt").c_str());
  // Shorter than declared, then silent: the stall ends it.
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Send("PUT /Uploads/short.bin HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly ten.."));
  EXPECT_TRUE(c.WaitClosed(5s));
  ExpectFolder({});
  EXPECT_EQ(StatusOf(Exchange(Put("/Uploads/after.txt", "ok"))), "HTTP/1.1 201 Created");
}

TEST_F(UploadTest, TwoUploadsOfOneNameAtOnceKeepBoth) {
  const std::string first(500000, '1'), second(500000, '2');
  RawClient a, b;
  ASSERT_TRUE(a.Connect(server.port()));
  ASSERT_TRUE(b.Connect(server.port()));
  const std::string ra = Put("/Uploads/a.jpg", first), rb = Put("/Uploads/a.jpg", second);
  // Interleaved, so both are under way at once.
  for (size_t at = 0; at < ra.size(); at += 50000) {
    ASSERT_TRUE(a.Send(std::string_view(ra).substr(at, 50000)));
    ASSERT_TRUE(b.Send(std::string_view(rb).substr(at, 50000)));
    testsupport::PumpFor(1ms);
  }
  const std::string answerA = ReadAnswer(a), answerB = ReadAnswer(b);
  EXPECT_EQ(StatusOf(answerA), "HTTP/1.1 201 Created");
  EXPECT_EQ(StatusOf(answerB), "HTTP/1.1 201 Created");
  ExpectFolder({"a.jpg", "a (1).jpg"});
  const std::string kept = root.read("Uploads/a.jpg"), numbered = root.read("Uploads/a (1).jpg");
  EXPECT_TRUE((kept == first && numbered == second) || (kept == second && numbered == first));
}

TEST_F(UploadTest, AnUnwritableFolderIsRefusedBeforeTheBody) {
  testsupport::Unwritable guard(uploads());
  if (!guard.ok()) GTEST_SKIP() << guard.why();
  const std::string answer = Exchange(Put("/Uploads/r.txt", "data", "Expect: 100-continue\r\n"));
  EXPECT_EQ(StatusOf(answer), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos);
}

// The upload folder on a 16 MiB tmpfs of the test's own: a declared length
// beyond the room less the reserve is refused before the body; a disk that
// another writer fills while a file arrives ends the upload with 507, leaves
// nothing of that file and frees its blocks (no temporary kept), while a form's
// file that came whole before stays.
class SmallDiskTest : public UploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SmallDiskTest, RefusesBeforeTheBodyOrDropsTheFileItCannotHold) {
  if (const std::string why = MountOwnDisk(GetParam()); !why.empty()) GTEST_SKIP() << why;
  const auto freeBytes = [&] {
    struct statvfs vfs {};
    EXPECT_EQ(::statvfs(uploads().c_str(), &vfs), 0);
    return static_cast<int64_t>(vfs.f_bfree) * static_cast<int64_t>(vfs.f_frsize);
  };
  const int64_t atRest = freeBytes();
  constexpr int64_t kMiB = 1 << 20;

  // Refused or taken on the declared length alone.
  const struct {
    const char* what;
    int64_t length;
    bool taken;
  } declared[] = {
      {"half the disk", 8 * kMiB, true},
      {"within the disk but not its reserve", 16 * kMiB - 100 * 1024, false},
      {"beyond the disk", 20 * kMiB, false},
  };
  for (const auto& row : declared) {
    SCOPED_TRACE(row.what);
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send("PUT /Uploads/big.bin HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: " +
                       std::to_string(row.length) + "\r\n\r\n"));
    if (!row.taken) {
      bool continued = false;
      EXPECT_EQ(StatusOf(ReadAnswer(c, &continued)), "HTTP/1.1 507 Insufficient Storage");
      EXPECT_FALSE(continued);
      continue;
    }
    EXPECT_EQ(c.ReadFor(200ms), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(c.Send(std::string(static_cast<size_t>(row.length), 'b')));
    EXPECT_EQ(StatusOf(ReadAnswer(c)), "HTTP/1.1 201 Created");
    EXPECT_EQ(::unlink(root.file("Uploads/big.bin").c_str()), 0);
  }
  ExpectFolder({});

  // Another writer fills the disk once `before` bytes of the request went out.
  const auto filledMidWay = [&](const std::string& request, size_t before) {
    RawClient c;
    EXPECT_TRUE(c.Connect(server.port()));
    EXPECT_TRUE(c.Send(std::string_view(request).substr(0, before)));
    // The bytes sent are on the disk (less the head and a slice in flight).
    EXPECT_TRUE(testsupport::PumpUntil([&] { return atRest - freeBytes() >= static_cast<int64_t>(before) - kMiB; }));
    platform::UniqueFd filler(::open(root.file("Uploads/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string block(64 * 1024, 'f');
    // ext4 may refuse a write while it holds room for data not yet written out
    // and take more once that is on the disk: filled again after each sync, it is full.
    for (int round = 0; round < 4; ++round) {
      while (::write(filler.get(), block.data(), block.size()) > 0) {
      }
      for (const char byte : block.substr(0, 4096))
        while (::write(filler.get(), &byte, 1) > 0) {
        }
      ::fsync(filler.get());
    }
    // The rest as far as the server takes it: it stops reading once it refuses.
    for (size_t at = before; at < request.size() && !c.sawReset(); at += 64 * 1024)
      if (!c.Send(std::string_view(request).substr(at, 64 * 1024), 2s)) break;
    const std::string answer = ReadAnswer(c);
    // Closed, so that the server need not linger for the rest of a body it did not read.
    c.Close();
    EXPECT_TRUE(testsupport::PumpUntil([&] { return server.host().Parsers->Count() == 0; }));
    EXPECT_EQ(::unlink(root.file("Uploads/filler").c_str()), 0);
    return answer;
  };
  const std::string answer = filledMidWay(Put("/Uploads/mid.bin", std::string(12 * kMiB, 'm')), 4 * kMiB);
  EXPECT_EQ(StatusOf(answer), "HTTP/1.1 507 Insufficient Storage");
  EXPECT_NE(BodyOf(answer).find("No space left on device"), std::string::npos) << BodyOf(answer);
  ExpectFolder({});
  EXPECT_TRUE(testsupport::PumpUntil([&] { return freeBytes() == atRest; })) << atRest - freeBytes() << " bytes held";

  const std::string first(kMiB, '1');
  const std::string page = filledMidWay(
      Post("/Uploads/", "B", Multipart("B", {{"first.bin", first}, {"second.bin", std::string(10 * kMiB, '2')}})),
      3 * kMiB);
  EXPECT_EQ(StatusOf(page), "HTTP/1.1 507 Insufficient Storage");
  ExpectFolder({"first.bin"});
  EXPECT_EQ(root.read("Uploads/first.bin"), first);
  EXPECT_EQ(server.host().UploadCount, 2);
}

INSTANTIATE_TEST_SUITE_P(Disks, SmallDiskTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

// A folder on a file system in memory is written in the loop, by the same
// rules: the bytes exact, a name taken numbered, a form in any slices, and an
// upload that ends early leaves nothing, its blocks freed.
TEST_F(UploadTest, AFolderInMemoryKeepsTheRules) {
  if (const std::string why = MountOwnDisk(true, "64m"); !why.empty()) GTEST_SKIP() << why;
  struct statvfs vfs {};
  const auto freeBytes = [&] {
    EXPECT_EQ(::statvfs(uploads().c_str(), &vfs), 0);
    return static_cast<int64_t>(vfs.f_bfree) * static_cast<int64_t>(vfs.f_frsize);
  };
  const int64_t atRest = freeBytes();
  std::string photo(3 << 20, '\0');
  for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 13 + i / 4093);
  for (const char* stored : {"a.jpg", "a (1).jpg"}) {
    SCOPED_TRACE(stored);
    const std::string answer = Exchange(Put("/Uploads/a.jpg", photo, "Expect: 100-continue\r\n"));
    EXPECT_EQ(StatusOf(answer), "HTTP/1.1 201 Created");
    EXPECT_EQ(BodyOf(answer), "Stored as " + std::string(stored) + ", 3145728 bytes.\n");
    EXPECT_TRUE(root.read(std::string("Uploads/") + stored) == photo);
  }
  const std::vector<std::pair<std::string, std::string>> files = {
      {"one.txt", "first"}, {"two.bin", photo.substr(0, 300000)}, {"three.txt", "a\r\n--Xy\r\n--X\r\n-"}};
  for (const size_t slice : {size_t{1}, size_t{65536}}) {
    SCOPED_TRACE(slice);
    const std::string request = Post("/Uploads", "XyZ", Multipart("XyZ", files));
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    for (size_t at = 0; at < request.size(); at += slice) {
      ASSERT_TRUE(c.Send(std::string_view(request).substr(at, slice)));
      if (slice == 1 && at % 64 == 0) testsupport::PumpFor(0ms);
    }
    EXPECT_EQ(StatusOf(ReadAnswer(c)), "HTTP/1.1 200 OK");
    for (const auto& [name, bytes] : files) {
      EXPECT_TRUE(root.read("Uploads/" + name) == bytes) << name;
      ::unlink(root.file("Uploads/" + name).c_str());
    }
  }
  ::unlink(root.file("Uploads/a.jpg").c_str());
  ::unlink(root.file("Uploads/a (1).jpg").c_str());
  // The client goes at half the body.
  ASSERT_NO_FATAL_FAILURE(LeaveHalfWay());
  ASSERT_TRUE(testsupport::PumpUntil([&] { return server.host().Parsers->Count() == 0; }));
  // Shorter than declared, then silent: the stall ends it.
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(c.Send("PUT /Uploads/short.bin HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly ten.."));
  EXPECT_TRUE(c.WaitClosed(5s));
  ExpectFolder({});
  EXPECT_TRUE(testsupport::PumpUntil([&] { return freeBytes() == atRest; })) << atRest - freeBytes() << " bytes held";
  EXPECT_EQ(server.host().UploadCount, 8);
}

// With the password on, an upload without it, or with a wrong one, gets 401
// before its body (no 100) and writes nothing; with it, it is stored.
TEST_F(UploadTest, ThePasswordGuardsUploads) {
  server.host().AuthOn = true;
  server.host().AuthHash = HashPassword("garden gate");
  const auto basic = [](const std::string& pair) {
    return "Authorization: Basic " + QByteArray::fromStdString(pair).toBase64().toStdString() + "\r\n";
  };
  const std::string expect = "Expect: 100-continue\r\n";
  const struct {
    const char* what;
    std::string request;
    std::string status;
    std::set<std::string> stored;
  } rows[] = {
      {"PUT, none", Put("/Uploads/p.txt", "data", expect), "HTTP/1.1 401 Unauthorized", {}},
      {"PUT, wrong", Put("/Uploads/p.txt", "data", expect + basic("u:garden")), "HTTP/1.1 401 Unauthorized", {}},
      {"form, none", Post("/Uploads/", "B", Multipart("B", {{"f.txt", "form"}}), expect), "HTTP/1.1 401 Unauthorized", {}},
      {"PUT, right", Put("/Uploads/p.txt", "data", expect + basic("u:garden gate")), "HTTP/1.1 201 Created", {"p.txt"}},
      {"form, right", Post("/Uploads/", "B", Multipart("B", {{"f.txt", "form"}}), expect + basic(":garden gate")),
       "HTTP/1.1 200 OK", {"p.txt", "f.txt"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    // The head alone first: a refusal must come before any body byte is sent.
    const size_t head = row.request.find("\r\n\r\n") + 4;
    ASSERT_TRUE(c.Send(row.request.substr(0, head)));
    bool continued = false;
    std::string answer;
    if (row.stored.empty()) {
      answer = ReadAnswer(c, &continued);
    } else {
      for (auto until = std::chrono::steady_clock::now() + 5s; answer.find("\r\n\r\n") == std::string::npos &&
                                                               std::chrono::steady_clock::now() < until;)
        answer += c.ReadFor(10ms);
      continued = answer.starts_with("HTTP/1.1 100 Continue\r\n\r\n");
      ASSERT_TRUE(c.Send(row.request.substr(head)));
      answer = ReadAnswer(c);
    }
    EXPECT_EQ(StatusOf(answer), row.status);
    EXPECT_EQ(continued, !row.stored.empty());
    ExpectFolder(row.stored);
  }
  EXPECT_EQ(root.read("Uploads/p.txt"), "data");
  EXPECT_EQ(root.read("Uploads/f.txt"), "form");
}

// The listing shows the form in the upload folder only, on either page; with
// the folder outside the root, in the root's listing, posting to "/".
TEST_F(UploadTest, OnlyTheUploadFoldersListingHasTheForm) {
  root.write("Uploads/sub/x.txt", "x");
  const TempDir outside;
  const struct {
    const char* what;
    std::string uploadDir;
    std::string path;
    std::string action;  // empty: no form
  } rows[] = {
      {"the upload folder", root.file("Uploads"), "/Uploads/", "/Uploads/"},
      {"the root above it", root.file("Uploads"), "/", ""},
      {"a folder below it", root.file("Uploads"), "/Uploads/sub/", ""},
      {"uploads off", "", "/Uploads/", ""},
      {"outside the root: the root", outside.path(), "/", "/"},
      {"outside the root: a folder", outside.path(), "/Uploads/", ""},
  };
  for (int32_t style : {0, 1}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(style ? "modern, " : "classic, ") + row.what);
      server.host().ListingStyle = style;
      server.host().UploadDir = row.uploadDir;
      const std::string answer = Exchange("GET " + row.path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
      ASSERT_EQ(StatusOf(answer), "HTTP/1.1 200 OK");
      const std::string body = BodyOf(answer);
      EXPECT_TRUE(body.starts_with(style ? "<!doctype html>" : "<html><head><title>Catalog")) << body.substr(0, 40);
      const size_t form = body.find("<form id=\"upload\"");
      if (row.action.empty()) {
        EXPECT_EQ(form, std::string::npos);
        EXPECT_EQ(body.find("Send files to this computer"), std::string::npos);
        continue;
      }
      ASSERT_NE(form, std::string::npos);
      EXPECT_NE(body.find("action=\"" + row.action + "\" enctype=\"multipart/form-data\"", form), std::string::npos);
      EXPECT_NE(body.find("<input type=\"file\" name=\"file\" multiple>", form), std::string::npos);
      EXPECT_GT(form, body.find("</table>")) << "after the entries";
      EXPECT_EQ(body.find("<form id=\"upload\"", form + 1), std::string::npos) << "once";
    }
  }
}

// Uploads off, or another folder: every PUT and POST keeps today's answer, byte for byte.
TEST(UploadsOff, PutAndPostKeepTheirAnswers) {
  TempDir root;
  root.write("Uploads/old.txt", "old");
  TestServer<> off{[&](TServerHost& h) { h.RootPath = root.path(); }};
  for (const std::string& request : {Put("/Uploads/a.txt", "data"), Post("/Uploads/", "B", Multipart("B", {{"a", "d"}}))}) {
    RawClient c;
    ASSERT_TRUE(c.Connect(off.port()));
    ASSERT_TRUE(c.Send(request));
    const std::string answer = c.ReadFor(300ms);
    EXPECT_EQ(StatusOf(answer), "HTTP/1.1 405 Method not supported");
  }
  EXPECT_EQ(Names(root.file("Uploads")), (std::set<std::string>{"old.txt"}));
}

}  // namespace
