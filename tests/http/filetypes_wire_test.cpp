// The Content-Type of files on the wire: the system's media-types database, a
// fixture or the built-in list behind the built-in table, and the UTF-8 charset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixturefiles.h"
#include "support/httpdates.h"
#include "support/serverfixture.h"

using testsupport::kFileDate;
using testsupport::kFileTime;
using testsupport::RawClient;
using testsupport::SetFileTime;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

const std::string kLastModified = std::string("Last-Modified: ") + kFileDate + "\r\n";

struct File {
  const char* name;
  std::string contents;
  const char* type;  // the whole Content-Type value expected
};

// Serves each file from a fresh root and expects exactly its head and its bytes.
void ExpectTypes(const HostOptions& options, const std::vector<File>& files) {
  TempDir root;
  for (const File& f : files) {
    ASSERT_NO_FATAL_FAILURE(SetFileTime(root.write(f.name, f.contents)));
  }
  TestServer<> server(options, [&](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
  });
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send(std::string("GET /") + f.name + " HTTP/1.1\r\nConnection: close\r\n\r\n"));
    const std::string head = "HTTP/1.1 200 OK\r\nDate: " + std::string(testsupport::kAnyDate) +
                             "\r\nContent-Type: " + f.type + "\r\nAccept-Ranges: bytes\r\nETag: " +
                             testsupport::FileEntityTag(kFileTime, f.contents.size()) + "\r\n" + kLastModified +
                             "Cache-Control: no-cache\r\nConnection: close\r\nContent-Length: " + std::to_string(f.contents.size()) +
                             "\r\n\r\n";
    // Head and body apart, so that a wrong head is shown without the file after it.
    const std::string got = testsupport::MaskDates(c.ReadUntilClose());
    EXPECT_EQ(got.substr(0, got.find("\r\n\r\n") + 4), head);
    EXPECT_TRUE(got.size() == head.size() + f.contents.size() && got.ends_with(f.contents)) << got.size();
  }
}

const std::string kCyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // "Привет" in UTF-8

// Over 4 KiB, the first non-ASCII character inside the first 4 KiB and a
// character cut by the 4 KiB boundary.
std::string LargeUtf8Text() {
  std::string text = "Report: " + kCyrillic + "\n";
  text += std::string(4095 - text.size(), '.');
  text += kCyrillic + "\n" + std::string(2000, '-') + "\n";
  return text;
}

TEST(FileTypesOnTheWire, SystemDatabaseAndCharset) {
  ASSERT_GT(LargeUtf8Text().size(), 4096u);
  ExpectTypes(HostOptions{}, {
      {"IMG_0001.JPG", "\xFF\xD8\xFF\xE0" "camera", "image/jpeg"},
      {"photo.jpg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"clip.mp4", std::string("\0\0\0\x18" "ftypmp42", 12), "video/mp4"},
      {"clip.webm", "\x1A\x45\xDF\xA3", "video/webm"},
      {"film.MKV", "\x1A\x45\xDF\xA3", "video/x-matroska"},
      {"song.flac", "fLaC", "audio/flac"},
      {"style.css", "p { color: red }", "text/css"},
      {"logo.svg", "<svg/>", "image/svg+xml"},
      {"data.json", "{}", "application/json"},
      {"small-utf8.txt", kCyrillic + "\n", "text/plain; charset=utf-8"},
      {"large-utf8.txt", LargeUtf8Text(), "text/plain; charset=utf-8"},
      {"ascii.txt", "only ASCII here\n", "text/plain"},
      {"cp1251.txt", "\xCF\xF0\xE8\xE2\xE5\xF2\n", "text/plain"},
      {"page.html", "<p>" + kCyrillic + "</p>", "text/html; charset=utf-8"},
      {"data.bin", "\x01\x02", "application/octet-stream"},
      {"unknown.zzzq", "?", "application/octet-stream"},
  });
}

// A fixture database answers, not the system's, and without a file the built-in list does.
TEST(FileTypesOnTheWire, FixtureDatabaseOrBuiltInList) {
  TempDir dir;
  HostOptions fixture;
  fixture.mediaTypesFile = dir.write("mime.types",
                                     "# a fixture\n"
                                     "video/mp4 mp4\n"
                                     "application/x-fixture-image iso\n"
                                     "text/x-fixture fxt\n");
  HostOptions missing;
  missing.mediaTypesFile = dir.file("missing.types");
  const std::string mp4("\0\0\0\x18" "ftypmp42", 12);
  ExpectTypes(fixture, {
      {"clip.mp4", mp4, "video/mp4"},
      {"CLIP.MP4", mp4, "video/mp4"},
      {"disc.iso", "CD001", "application/x-fixture-image"},
      {"notes.fxt", kCyrillic, "text/x-fixture; charset=utf-8"},
      {"clip.webm", "\x1A\x45\xDF\xA3", "application/octet-stream"},
  });
  ExpectTypes(missing, {
      {"clip.mp4", mp4, "video/mp4"},
      {"CLIP.MP4", mp4, "video/mp4"},
      {"clip.webm", "\x1A\x45\xDF\xA3", "video/webm"},
      {"IMG_0001.JPG", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"disc.iso", "CD001", "application/octet-stream"},
  });
}

}  // namespace
