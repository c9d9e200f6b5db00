// The media-types database (read from a file, or the built-in list), its place
// behind the built-in table, and the UTF-8 test behind the charset.
#include "http/typedatabase.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <vector>

#include "http/typetable.h"
#include "sys/uniquefd.h"
#include "support/tempdir.h"

using testsupport::TempDir;

namespace {

// An extension or a file name, and the type it should get.
struct TypeRow {
  // A whole file name in the table test, where the dot and the directory matter; a bare extension
  // without its dot in the tests that call Lookup directly.
  const char* key;
  // An empty string means the lookup should find no type, which is an answer of its own and not an
  // error.
  const char* type;
};

// Comments, blank lines, tabs, CRLF, upper-case extensions, repeated extensions
// and malformed lines, with no newline at the end.
const char kFixture[] =
    "# A comment line\n"
    "   # an indented one\n"
    "\n"
    "  \t \n"
    "video/mp4\t\tmp4 m4v mpg4\n"
    "image/jpeg jpg jpeg  # a comment after the extensions\n"
    "image/x-second-jpeg jpg jpe\n"
    "application/x-Upper UPX\r\n"
    "text/x-other htm\n"
    "application/gzip gz\n"
    "application/x-no-extensions\n"
    "not-a-type foo\n"
    "/nosubtype foo\n"
    "text/ foo\n"
    "text/x bad\"type foo\n"
    "text/x-slashed a/b qux\n"
    "application/x-foo foo\n"
    "video/x-matroska mkv";

// Duplicates are settled per extension and not per line: jpg stays with the image/jpeg line, yet
// jpe, listed after it on the later line, is still taken from there. One bad extension spoils its
// whole line: qux follows a proper type but stands beside a/b, so it gets nothing.
TEST(MediaTypes, FileRules) {
  const TMediaTypes db = TMediaTypes::Parse(kFixture);
  // The foo row covers four refused lines at once. They all come before the good one, and the
  // first type wins, so accepting any of them would change the answer from application/x-foo.
  const TypeRow rows[] = {
      {"mp4", "video/mp4"},
      {"mpg4", "video/mp4"},
      {"MP4", "video/mp4"},  // letter case ignored
      {"M4v", "video/mp4"},
      {"jpg", "image/jpeg"},  // the first type given wins
      {"JPG", "image/jpeg"},
      {"jpe", "image/x-second-jpeg"},
      {"upx", "application/x-Upper"},  // the type as written, CR dropped
      {"jpeg", "image/jpeg"},          // the comment ends the line
      {"a", ""},                       // '#' is no extension
      {"comment", ""},
      {"foo", "application/x-foo"},  // malformed lines claim nothing
      {"qux", ""},
      {"b", ""},
      {"application/x-no-extensions", ""},
      {"mkv", "video/x-matroska"},  // the last line, without a newline
      {"", ""},
      {"webm", ""},
  };
  for (const TypeRow& r : rows) EXPECT_EQ(db.Lookup(r.key), r.type) << r.key;
}

// FromFile is checked beside the lookups because both sources agree on common types such as mp4,
// so an answer alone would not show which source gave it.
TEST(MediaTypes, LoadsTheFileOrFallsBackToTheBuiltInList) {
  TempDir dir;
  const TMediaTypes fromFile = TMediaTypes::Load(dir.write("mime.types", kFixture));
  EXPECT_TRUE(fromFile.FromFile());
  EXPECT_EQ(fromFile.Lookup("jpe"), "image/x-second-jpeg");
  EXPECT_EQ(fromFile.Lookup("webm"), "");  // the file alone speaks, not the built-in list

  // Nothing is written under this name, so there is no file to open.
  const TMediaTypes missing = TMediaTypes::Load(dir.file("missing.types"));
  // On Linux a directory can be opened for reading and only the read fails, so the fallback has to
  // cover a failed read as well as a failed open.
  const TMediaTypes directory = TMediaTypes::Load(dir.path());
  // The built-in list, with some keys in upper case to show that it ignores letter case too. The
  // last three keys are unknown to it and get an empty type.
  const TypeRow rows[] = {
      {"mp4", "video/mp4"}, {"M4V", "video/mp4"}, {"mkv", "video/x-matroska"}, {"webm", "video/webm"},
      {"ogv", "video/ogg"}, {"mov", "video/quicktime"}, {"avi", "video/x-msvideo"},
      {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"}, {"aac", "audio/aac"}, {"FLAC", "audio/flac"},
      {"ogg", "audio/ogg"}, {"oga", "audio/ogg"}, {"opus", "audio/opus"}, {"wav", "audio/wav"},
      {"JPG", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"avif", "image/avif"}, {"heic", "image/heic"}, {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
      {"css", "text/css"}, {"js", "text/javascript"}, {"json", "application/json"}, {"html", "text/html"},
      {"htm", "text/html"}, {"txt", "text/plain"}, {"vtt", "text/vtt"}, {"srt", "application/x-subrip"},
      {"pdf", "application/pdf"}, {"epub", "application/epub+zip"}, {"zip", "application/zip"},
      {"7z", "application/x-7z-compressed"}, {"gz", "application/gzip"}, {"tar", "application/x-tar"},
      {"iso", ""}, {"gpx", ""}, {"", ""},
  };
  // Both failures must end in the same list, so one set of rows serves the two databases.
  for (const TMediaTypes* db : {&missing, &directory}) {
    EXPECT_FALSE(db->FromFile());
    for (const TypeRow& r : rows) EXPECT_EQ(db->Lookup(r.key), r.type) << r.key;
  }
}

// The run command installs media-types; these are the types it was brought in for.
TEST(MediaTypes, SystemDatabaseKnowsTodaysFiles) {
  const TMediaTypes db = TMediaTypes::Load(kSystemMediaTypesFile);
  // This has to stop the test: every row below is also in the built-in list, so after a fallback
  // they would all pass without the system file having been read.
  ASSERT_TRUE(db.FromFile()) << kSystemMediaTypesFile << " is missing: install media-types";
  const TypeRow rows[] = {
      {"JPG", "image/jpeg"}, {"mp4", "video/mp4"}, {"webm", "video/webm"}, {"mkv", "video/x-matroska"},
      {"flac", "audio/flac"}, {"css", "text/css"}, {"svg", "image/svg+xml"}, {"json", "application/json"},
  };
  for (const TypeRow& r : rows) EXPECT_EQ(db.Lookup(r.key), r.type) << r.key;
}

// Resolve gets the table's answer together with the name. PAGE.HTM misses in the table and comes
// in as application/octet-stream, so the database is asked and gives text/x-other; page.htm comes
// in as text/html and keeps it. Where the database knows nothing either, as for movie.webm,
// application/octet-stream stays.
TEST(MediaTypes, TheTableAnswersFirstAndAsWritten) {
  std::vector<std::string> table;
  FillMimeTypes(table);
  const TMediaTypes db = TMediaTypes::Parse(kFixture);
  const TypeRow rows[] = {
      {"page.htm", "text/html"},      // the table has it, whatever the database says
      {"PAGE.HTM", "text/x-other"},   // the table's match is case-sensitive, the database's is not
      {"IMG_0001.JPG", "image/jpeg"},
      {"photo.jpe", "image/jpeg"},
      {"clip.mp4", "video/mp4"},
      {"archive.tar.gz", "application/gzip"},
      {"README", "text/html"},        // no extension: the table's ";;" rule stands
      {"dir.mp4/file", "text/html"},
      {"C:\\old.mp4\\data", "text/html"},
      {"a.mp4;", "application/octet-stream"},
      {"data.bin", "application/octet-stream"},
      {"movie.webm", "application/octet-stream"},
  };
  for (const TypeRow& r : rows) EXPECT_EQ(db.Resolve(LookupContentType(table, r.key), r.key), r.type) << r.key;
}

// The answer is yes only for valid text with at least one non-ASCII character, so plain ASCII
// gives no. A leading BOM settles it as yes, even with an invalid byte after it.
TEST(Utf8Text, Rules) {
  struct Row {
    const char* name;
    // Some literals are split, as in "\xD0" "a", because a hex escape runs on through every hex
    // digit and would swallow the letter.
    std::string bytes;
    // True when the bytes are the start of something longer. It excuses only an unfinished
    // sequence at the very end that could still become valid: E0 alone passes, but E0 80 fails,
    // since after E0 the second byte must be at least A0.
    bool cutShort;
    bool utf8;
  } rows[] = {
      {"empty", "", false, false},
      {"ASCII only", "plain text\r\n\t~", false, false},
      {"ASCII only, cut", "plain text", true, false},
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n", false, true},
      {"one non-ASCII among ASCII", "caf\xC3\xA9 au lait", false, true},
      {"BOM and ASCII", "\xEF\xBB\xBFplain", false, true},
      {"BOM alone", "\xEF\xBB\xBF", false, true},
      {"BOM, then an invalid byte", "\xEF\xBB\xBF\xFF", false, true},
      {"smallest and largest of each length", std::string("\x01\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"
                                                          "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"), false, true},
      {"last code points before and after the surrogates", "\xED\x9F\xBF\xEE\x80\x80", false, true},
      {"Windows-1251 Cyrillic", "\xCF\xF0\xE8\xE2\xE5\xF2\n", false, false},
      {"Latin-1", "caf\xE9 au lait", false, false},
      {"byte FF", "abc\xFF", false, false},
      {"lone continuation", "abc\x80", false, false},
      {"lead without continuation", "\xD0" "a", true, false},
      {"overlong two bytes", "\xC0\xAF", false, false},
      {"overlong two bytes, C1", "\xC1\xBF", false, false},
      {"overlong three bytes", "\xE0\x80\xAF", false, false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false, false},
      {"high surrogate", "\xED\xA0\x80", false, false},
      {"low surrogate", "\xED\xBF\xBF", false, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, false},
      {"lead F5", "\xF5\x80\x80\x80", false, false},
      {"bad third byte", "\xE2\x82" "a", false, false},
      {"sequence cut at the end of the file", "abc\xD0", false, false},
      {"two-byte sequence cut by the probe", "abc\xD0", true, true},
      {"four-byte sequence cut after three", "abc\xF0\x9F\x98", true, true},
      {"cut after valid Cyrillic", "\xD0\x9F\xE2\x82", true, true},
      {"cut overlong is still overlong", "abc\xE0\x80", true, false},
      {"cut surrogate is still a surrogate", "abc\xED\xA0", true, false},
      {"cut above U+10FFFF", "abc\xF4\x90", true, false},
      {"cut after E0", "\xE0", true, true},
      {"cut after ED", "\xED", true, true},
      {"cut after F0", "\xF0", true, true},
      {"cut after F4", "\xF4", true, true},
      {"cut four-byte overlong", "abc\xF0\x8F", true, false},
      {"a stray byte before a cut end", "\xFF\xD0", true, false},
  };
  for (const Row& r : rows) EXPECT_EQ(IsUtf8Text(r.bytes, r.cutShort), r.utf8) << r.name;
}

// One read of the first 4 KiB decides, and a file that ends inside them is not cut.
TEST(Utf8Text, CharsetOfAnOpenFile) {
  TempDir dir;
  // One byte short of the 4096-byte probe, so a D0 appended to it is the last byte read. If the
  // file ends there, the sequence is broken and no charset is added; if 9F follows, the file has
  // 4097 bytes, the cut is the probe's doing and the text counts as UTF-8.
  const std::string ascii4095(4095, 'a');
  struct Row {
    const char* name;
    // The type as found by name; image/svg+xml comes back unchanged although its contents are
    // valid UTF-8.
    std::string type;
    std::string contents;
    std::string want;
  } rows[] = {
      {"UTF-8 text", "text/plain", "\xD0\x9F\xD1\x80\xD0\xB8", "text/plain; charset=utf-8"},
      {"UTF-8 page", "text/html", "<p>\xC3\xA9</p>", "text/html; charset=utf-8"},
      {"ASCII text", "text/plain", "plain", "text/plain"},
      {"empty text", "text/plain", "", "text/plain"},
      {"not a text type", "image/svg+xml", "<svg>\xC3\xA9</svg>", "image/svg+xml"},
      {"sequence cut by the end of a 4096-byte file", "text/plain", ascii4095 + "\xD0", "text/plain"},
      {"sequence cut by the probe of a longer file", "text/plain", ascii4095 + "\xD0\x9F", "text/plain; charset=utf-8"},
      {"invalid byte past the probe", "text/plain", "\xC3\xA9" + std::string(5000, 'a') + "\xFF",
       "text/plain; charset=utf-8"},
      {"first non-ASCII byte past the probe", "text/plain", std::string(4096, 'a') + "\xC3\xA9", "text/plain"},
  };
  for (const Row& r : rows) {
    // Each row writes the same file name anew, so the contents must be in place before the
    // descriptor is opened.
    platform::UniqueFd fd(::open(dir.write("f", r.contents).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd) << r.name;
    // The size is what tells a file that ends inside the probe from one that goes on past it; the
    // bytes read are the same in both cases.
    EXPECT_EQ(WithCharset(r.type, fd.get(), static_cast<int64_t>(r.contents.size())), r.want) << r.name;
  }
}

}  // namespace
