// A folder as one .zip on the wire: the head a GET and a HEAD get, bytes equal
// to the archive stream's over the same tree (its readers are tested with the
// stream), the queries that are not an archive, a walk of many turns, and a
// file gone or cut short after the head, which ends the connection short of
// the length with a log line naming the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "doctree/archiveplan.h"
#include "doctree/archivestream.h"
#include "support/fixturefiles.h"
#include "support/httpdates.h"
#include "support/serverfixture.h"
#include "sys/hostname.h"

using testsupport::kAnyDate;
using testsupport::MaskDates;
using testsupport::RawClient;
using testsupport::SetFileTime;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

const std::string kHoliday = "\xD0\x9E\xD1\x82\xD0\xBF\xD1\x83\xD1\x81\xD0\xBA 2026";  // "Отпуск 2026"
const std::string kHolidayUrl = "/%D0%9E%D1%82%D0%BF%D1%83%D1%81%D0%BA%202026/";

std::string ArchiveHead(const std::string& disposition, uint64_t length, bool close = false) {
  return "HTTP/1.1 200 OK\r\nDate: " + std::string(kAnyDate) +
         "\r\nContent-Type: application/zip\r\nContent-Disposition: " + disposition +
         "\r\nAccept-Ranges: none\r\nCache-Control: no-store\r\n" + (close ? "Connection: close\r\n" : "") +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

class ArchiveWire : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, content] : {std::pair<std::string, std::string>{kHoliday + "/a.txt", "first"},
                                        {kHoliday + "/b #1.txt", std::string(70000, 'b')},
                                        {kHoliday + "/\xE5\xAE\xB6/c.txt", "deep"},
                                        {kHoliday + "/.hidden", "never"},
                                        {"top.txt", "top"}})
      SetFileTime(root.write(name, content));
    std::filesystem::create_directory(root.file(kHoliday + "/empty"));
    std::filesystem::create_directory(root.file(".secret"));
  }

  // What the archive of the folder below the root is, made by the stream itself.
  std::string Expected(const std::string& below) {
    TServerHost& h = server.host();
    const TArchivePlan plan = PlanArchive(h.DocTree, h.DocTree.UrlToPath(below));
    std::string bytes;
    TArchiveStream stream(std::make_shared<const TArchivePlan>(plan));
    EXPECT_EQ(stream.Run([&](std::span<const char> piece) { bytes.append(piece.data(), piece.size()); }),
              TArchiveStream::TStatus::Done);
    EXPECT_EQ(bytes.size(), plan.TotalLength());
    return bytes;
  }

  std::string Ask(const std::string& request) {
    RawClient c;
    EXPECT_TRUE(c.Connect(server.port()));
    EXPECT_TRUE(c.Send(request));
    return c.ReadUntilClose(std::chrono::seconds(20));
  }

  TempDir root;
  TestServer<> server{[this](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
    h.LogFiles = true;
  }};
};

TEST_F(ArchiveWire, FolderAndRootGoAsTheStreamMakesThem) {
  const std::string folder = Expected(kHolidayUrl);
  const std::string disposition =
      "attachment; filename=\"______ 2026.zip\"; filename*=UTF-8''%D0%9E%D1%82%D0%BF%D1%83%D1%81%D0%BA%202026.zip";
  const std::string head = ArchiveHead(disposition, folder.size(), true);
  std::string got = MaskDates(Ask("GET " + kHolidayUrl + "?zip HTTP/1.1\r\nConnection: close\r\n\r\n"));
  ASSERT_GE(got.size(), head.size());
  EXPECT_EQ(got.substr(0, head.size()), head);
  EXPECT_TRUE(got.substr(head.size()) == folder) << got.size() - head.size() << " bytes of " << folder.size();
  EXPECT_EQ(folder.find(".hidden"), std::string::npos);
  EXPECT_NE(folder.find("empty/"), std::string::npos);

  // HEAD: the same head, no bytes after it.
  EXPECT_EQ(MaskDates(Ask("HEAD " + kHolidayUrl + "?zip HTTP/1.1\r\nConnection: close\r\n\r\n")), head);

  // The root's archive is named after the computer, and holds the folder below it.
  const std::string whole = Expected("/");
  const std::string computer = platform::SystemHostName();
  got = MaskDates(Ask("GET /?zip HTTP/1.0\r\n\r\n"));
  const std::string rootHead = "HTTP/1.0" + ArchiveHead("attachment; filename=\"" + computer + ".zip\"; filename*=UTF-8''" +
                                                            computer + ".zip",
                                                        whole.size())
                                                .substr(8);
  ASSERT_GE(got.size(), rootHead.size());
  EXPECT_EQ(got.substr(0, rootHead.size()), rootHead);
  EXPECT_TRUE(got.substr(rootHead.size()) == whole);
  EXPECT_EQ(whole.find(".secret"), std::string::npos);

  // The log names the archive.
  EXPECT_TRUE(server.WaitForLog(" archive " + kHoliday + ".zip: 5 entries, " + std::to_string(folder.size()) + " bytes"))
      << server.LogText();
}

TEST_F(ArchiveWire, OnlyAFolderAskedExactlyIsAnArchive) {
  struct Case {
    const char* name;
    std::string request;
    std::string statusLine;
    std::function<void(TServerHost&)> configure;
  } cases[] = {
      {"a file", "GET /top.txt?zip HTTP/1.1\r\n", "HTTP/1.1 200 OK", nullptr},
      {"another query", "GET " + kHolidayUrl + "?zip=1 HTTP/1.1\r\n", "HTTP/1.1 200 OK", nullptr},
      {"a hidden folder", "GET /.secret/?zip HTTP/1.1\r\n", "HTTP/1.1 404 Not Found", nullptr},
      {"POST", "POST " + kHolidayUrl + "?zip HTTP/1.1\r\n", "HTTP/1.1 405 Method not supported", nullptr},
      {"offer off", "GET " + kHolidayUrl + "?zip HTTP/1.1\r\n", "HTTP/1.1 200 OK",
       [](TServerHost& h) { h.ZipFolders = false; }},
      {"listings off", "GET " + kHolidayUrl + "?zip HTTP/1.1\r\n", "HTTP/1.1 403 Forbidden",
       [](TServerHost& h) { h.ShowCatCont = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.host().ZipFolders = true;
    server.host().ShowCatCont = true;
    if (c.configure) c.configure(server.host());
    const std::string got = Ask(c.request + "Connection: close\r\n\r\n");
    EXPECT_EQ(got.substr(0, got.find("\r\n")), c.statusLine);
    EXPECT_EQ(got.find("application/zip"), std::string::npos) << got.substr(0, 300);
  }
  // A folder named without its slash goes to the slash, the query kept.
  const std::string redirect = Ask("GET /%D0%9E%D1%82%D0%BF%D1%83%D1%81%D0%BA%202026?zip HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(redirect.find("\r\nLocation: " + kHolidayUrl + "?zip\r\n"), std::string::npos) << redirect;
}

TEST_F(ArchiveWire, AWalkOfManyTurnsLeavesOtherClientsServedAndEndsWhole) {
  for (int i = 0; i < 3000; ++i) root.write("many/f" + std::to_string(i), "");
  const std::string expected = Expected("/many/");
  RawClient archive;
  ASSERT_TRUE(archive.Connect(server.port()));
  ASSERT_TRUE(archive.Send("GET /many/?zip HTTP/1.1\r\nConnection: close\r\n\r\n"));
  // Asked at once behind it, a file is answered while the walk takes its turns.
  RawClient other;
  ASSERT_TRUE(other.Connect(server.port()));
  ASSERT_TRUE(other.Send("GET /top.txt HTTP/1.1\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(other.ReadUntilClose().ends_with("\r\n\r\ntop"));
  const std::string got = archive.ReadUntilClose(std::chrono::seconds(20));
  ASSERT_NE(got.find("\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(got.substr(got.find("\r\n\r\n") + 4) == expected) << got.size();
}

TEST_F(ArchiveWire, AFileGoneOrCutShortAfterTheHeadEndsTheConnectionShort) {
  // The first file is larger than the socket's buffers, so the second is opened long after the head went.
  const std::string big = root.file("cut/a-big.bin");
  const std::string second = root.file("cut/b-second.txt");
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string logged;
  } cases[] = {
      {"removed", [&] { std::filesystem::remove(second); }, second + ": cannot be opened"},
      {"truncated", [&] { ASSERT_EQ(::truncate(big.c_str(), 1 << 20), 0); }, big + ": ended at byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root.write("cut/b-second.txt", "second");
    root.write("cut/a-big.bin", "");
    ASSERT_EQ(::truncate(big.c_str(), 64 << 20), 0);
    const uint64_t length = Expected("/cut/").size();
    RawClient client;
    ASSERT_TRUE(client.Connect(server.port()));
    ASSERT_TRUE(client.Send("GET /cut/?zip HTTP/1.1\r\n\r\n"));
    std::string got = client.ReadN(400);
    ASSERT_NE(got.find("Content-Length: " + std::to_string(length) + "\r\n"), std::string::npos) << got;
    c.fault();
    got += client.ReadUntilClose(std::chrono::seconds(20));
    EXPECT_TRUE(client.sawEof() || client.sawReset());
    EXPECT_LT(got.size() - (got.find("\r\n\r\n") + 4), length);
    EXPECT_TRUE(server.WaitForLog(c.logged)) << server.LogText();
    EXPECT_NE(server.LogText().find("ERROR: archive cut.zip cut short at byte "), std::string::npos);
  }
}

}  // namespace
