// Request paths onto the root: the byte rules of the mapping, the directory and
// index-file tests, and that no request path leaves the root.
#include "doctree/urltopath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doctreefixture.h"
#include "fs/filesystem.h"

namespace {

// Checks the mapping of request paths first as pure text and then on real files. The tests of
// MapUrlToPath use this fixed root and touch no disk: a table gives exact results, and random
// input checks the rules that must hold for whatever comes in. The fixture tests go through tree_,
// which takes its root from config_.RootPath, and make the folders, links and FIFOs they ask
// about. HasStepUp serves both the random test and the last one, which also compares what a mapped
// path reaches with two files outside the root.
const std::string kRoot = "C:\\srv";

// The expected path is the root with "below" appended, so an empty "below" means the root itself.
// The name is printed when the row fails.
struct MapCase {
  const char* name;
  std::string url;
  // A std::string rather than a C string, because one row expects a NUL byte in the middle.
  std::string below;  // what follows the root in the mapped path
};

}  // namespace

TEST(MapUrlToPath, Table) {
  // Built by count, since a string made from the literal "\0" would end at the NUL and be empty.
  const std::string nul(1, '\0');
  // The rows also fix the order of the steps. The query is cut before escapes are decoded, so
  // "/a%3Fb?c" gives "\a?b". Separators, bars and dots are judged after decoding, so "%2f" at the
  // end is dropped like a plain slash. Bars go before segments are judged, so ".|." becomes ".."
  // and then one dot. Decoding runs once: in "/%2541" the "%25" becomes "%" and the "41" after it
  // stays, giving "\%41".
  const MapCase cases[] = {
      {"root alone", "/", ""},
      {"empty request path", "", ""},
      {"directory's final slash dropped", "/docs/", "\\docs"},
      {"only the last separator dropped", "/a//", "\\a\\"},
      {"final backslash dropped", "\\a\\", "\\a"},
      {"no leading slash", "abc", "\\abc"},
      {"asterisk is a separator", "/a*b", "\\a\\b"},
      {"final asterisk dropped", "/a*", "\\a"},
      {"bar removed", "/a|b", "\\ab"},
      {"dot bar dot is one dot", "/.|.", "\\."},
      // A segment of dots is one dot, however written; any other name keeps its dots.
      {"a segment of dots is one dot", "/a..b/....", "\\a..b\\."},
      {"two dots in a name", "/a..b", "\\a..b"},
      {"a name ending in a dot", "/x.", "\\x."},
      {"a name ending in two dots", "/x..", "\\x.."},
      {"a hidden name", "/.x", "\\.x"},
      {"a name of three dots and a space", "/Лето... 2023.jpg", "\\Лето... 2023.jpg"},
      {"two dots within", "/Wait..what.mp4", "\\Wait..what.mp4"},
      {"two dots alone", "/..", "\\."},
      {"three dots alone", "/...", "\\."},
      {"escaped dots", "/%2e%2e", "\\."},
      {"escaped dots and an escaped slash", "/%2e%2E%2fx", "\\.\\x"},
      {"up and down again", "/a/../b", "\\a\\.\\b"},
      {"dots joined by a bar", "/x/.|./y", "\\x\\.\\y"},
      {"space escape", "/a%20b", "\\a b"},
      {"space escape at the end", "/a%20", "\\a "},
      {"Russian letters", "/%D0%9F%D1%80%D0%B8", "\\\xD0\x9F\xD1\x80\xD0\xB8"},
      {"lower-case hex", "/%d0%9f", "\\\xD0\x9F"},
      {"capital Yo", "/%D0%81", "\\\xD0\x81"},
      {"small yo", "/%D1%91", "\\\xD1\x91"},
      {"A and ya", "/%D0%90%D1%8F", "\\\xD0\x90\xD1\x8F"},
      {"accented Latin", "/%C3%A9.txt", "\\\xC3\xA9.txt"},
      {"Ukrainian letter", "/%D1%96x", "\\\xD1\x96x"},
      {"CJK and emoji", "/%E5%AE%B6%F0%9F%98%80", "\\\xE5\xAE\xB6\xF0\x9F\x98\x80"},
      {"byte that is not UTF-8", "/bad%FF", "\\bad\xFF"},
      {"escape of a letter", "/%41bcd", "\\Abcd"},
      {"escape of a letter at the end", "/a%41", "\\aA"},
      {"escape of a letter near the end", "/a%41bc", "\\aAbc"},
      {"escaped percent decoded once", "/%2541", "\\%41"},
      {"percent with one byte after it", "/a%4", "\\a%4"},
      {"percent at the end", "/50%", "\\50%"},
      {"percent before non-hex", "/%zz", "\\%zz"},
      {"percent before non-hex, more after", "/%zzab", "\\%zzab"},
      {"no byte skipped between escapes", "/%D0x90", "\\\xD0" "x90"},
      {"second digit not hex", "/%4Gxyz", "\\%4Gxyz"},
      {"blank or sign is no digit", "/% 1%+1", "\\% 1%+1"},
      {"raw UTF-8 bytes kept", "/\xD0\x9F\xD1\x80\xD0\xB8", "\\\xD0\x9F\xD1\x80\xD0\xB8"},
      {"raw other bytes kept", "/\xCF\xF0\xE8", "\\\xCF\xF0\xE8"},
      {"backslash kept as a separator", "/a\\b", "\\a\\b"},
      {"query string ends the path", "/q?x=1&y=/z", "\\q"},
      {"query after a folder", "/site/style.css?v=2", "\\site\\style.css"},
      {"query alone", "/?x", ""},
      {"final slash before a query dropped", "/docs/?sort", "\\docs"},
      {"escaped question mark is a name byte", "/a%3Fb?c", "\\a?b"},
      {"number sign kept", "/a#b", "\\a#b"},
      {"escaped number sign", "/a%23b", "\\a#b"},
      {"escaped slash is a separator", "/a%2Fb", "\\a\\b"},
      {"escaped final slash dropped", "/a%2f", "\\a"},
      {"escaped backslash is a separator", "/a%5Cb%5c", "\\a\\b"},
      {"escaped asterisk is a separator", "/a%2Ab", "\\a\\b"},
      {"escaped bar removed", "/a%7Cb", "\\ab"},
      {"escaped dots alone become one dot, in a name they stay", "/%2E%2E/a.%2e", "\\.\\a.."},
      {"escaped leading separator", "%2Fabc", "\\abc"},
      {"escaped first byte gets the separator", "%61bc", "\\abc"},
      {"escaped NUL kept (it names nothing)", "/a%00b", "\\a" + nul + "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(MapUrlToPath(kRoot, c.url), kRoot + c.below) << c.name;
}

// Whether some segment of the mapped path is two or more dots alone: a step up.
bool HasStepUp(const std::string& mapped) {
  size_t segment = 0;
  // The index runs one past the last byte so that the end of the text closes the last segment as a
  // separator would.
  for (size_t i = 0; i <= mapped.size(); ++i) {
    if (i < mapped.size() && mapped[i] != '\\') continue;
    // A length over 1 leaves out empty segments and the single dot. The first byte that is no dot
    // must lie at or after the segment's end; npos counts as after it. In "C:\srv\.." the last
    // segment starts at 7 and ends at 9, and no other byte follows, so it is a step up. In
    // "C:\srv\a.." the "a" at 7 lies before the end at 10, so it is a name.
    if (i - segment > 1 && mapped.find_first_not_of('.', segment) >= i) return true;
    segment = i + 1;
  }
  return false;
}

// Random request paths built from the bytes that matter here: whatever they
// hold, the mapped path is the root, or the root, a separator and no segment
// of dots alone but ".".
TEST(MapUrlToPath, NeverStepsOutOfTheRoot) {
  // The percent sign is there three times so that escapes come up more often. The literal is split
  // after \x98 because the "f" that follows would be read as another digit of that escape. The NUL
  // is added as a character, since inside the literal it would end the text.
  static const std::string alphabet = std::string("./\\*|%%%2eE0aCcDdF19 ?#\xD0\xD1\x98" "fF5c7") + '\0';
  // A fixed seed repeats the same paths on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(7);
  // Both bounds are inclusive, hence the size less one; a length of 0 also tries the empty request
  // path.
  std::uniform_int_distribution<size_t> len(0, 16), pick(0, alphabet.size() - 1);
  for (int i = 0; i < 200000; ++i) {
    std::string url;
    // The length is drawn once, before the loop, and the path then grows to it.
    for (size_t n = len(rng); url.size() < n;) url += alphabet[pick(rng)];
    const std::string mapped = MapUrlToPath(kRoot, url);
    ASSERT_EQ(mapped.compare(0, kRoot.size(), kRoot), 0) << url;
    // The prefix alone is not enough: "C:\srvx" also starts with the root's text but names a
    // neighbour. The byte after the root must be a separator, and it is read only when the path is
    // longer than the root.
    ASSERT_TRUE(mapped.size() == kRoot.size() || mapped[kRoot.size()] == '\\') << url;
    ASSERT_FALSE(HasStepUp(mapped)) << url;
  }
}

TEST_F(DocTreeFixture, UrlToPathUsesTheRoot) {
  config_.RootPath = "C:";
  EXPECT_EQ(tree_.UrlToPath("/docs/"), "C:\\docs");
  EXPECT_EQ(tree_.UrlToPath("/"), "C:");
  // With the bare drive as root, the mapped path "C:\etc" is the Linux path "/etc", so the drive
  // stands for the top of the file system.
  EXPECT_EQ(platform::ToLinuxPath(tree_.UrlToPath("/etc/")), "/etc");
}

TEST_F(DocTreeFixture, DirectoryExists) {
  MakeDir("dir");
  MakeDir("\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE");
  MakeFile("file.txt");
  // A FIFO is neither a file nor a directory, so it shows that existing is not enough. System
  // calls need the Linux form of the path that Path gives.
  ASSERT_EQ(::mkfifo(platform::ToLinuxPath(Path("fifo")).c_str(), 0644), 0);
  EXPECT_TRUE(platform::DirectoryExists(Path("")));
  EXPECT_TRUE(platform::DirectoryExists(Path("dir")));
  EXPECT_TRUE(platform::DirectoryExists(Path("\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE")));
  EXPECT_TRUE(platform::DirectoryExists("C:"));
  EXPECT_FALSE(platform::DirectoryExists(Path("file.txt")));
  EXPECT_FALSE(platform::DirectoryExists(Path("missing")));
  EXPECT_FALSE(platform::DirectoryExists(Path("fifo")));
  // An empty path must not be taken for the root or the current directory.
  EXPECT_FALSE(platform::DirectoryExists(""));
}

TEST_F(DocTreeFixture, FindIndexFile) {
  MakeDir("with");
  MakeFile("with\\index.html");
  MakeFile("with\\page.html");
  MakeDir("without");
  // Each of these three names misses in its own way: a wrong extension, more letters before the
  // dot, or a letter before "index".
  MakeFile("without\\index.txt");
  MakeFile("without\\indexes.htm");
  MakeFile("without\\xindex.html");
  MakeDir("several");
  // Made in an order that is not name order, so taking the first file created would fail.
  // INDEX.HTM comes first whether or not case counts: capitals sort before small letters, and
  // without case "index.htm" is the start of "index.html".
  for (const char* name : {"index.shtml", "index.html", "INDEX.HTM", "index.old.html"}) MakeFile(std::string("several\\") + name);
  MakeDir("\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0");
  MakeFile("\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\Index.Htm");
  MakeDir("fifo");
  // "index.htm" sorts before "index.html", so a search that looked at names alone would stop at
  // the FIFO.
  ASSERT_EQ(::mkfifo(platform::ToLinuxPath(Path("fifo\\index.htm")).c_str(), 0644), 0);
  MakeFile("fifo\\index.html");

  struct Case {
    const char* name;
    std::string dir;
    bool found;
    std::string file;
  } cases[] = {
      {"index.html", "with", true, "index.html"},
      {"no matching name", "without", false, ""},
      {"first in name order", "several", true, "INDEX.HTM"},
      {"name as the file system stores it", "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", true, "Index.Htm"},
      {"a FIFO is nothing, so the next match", "fifo", true, "index.html"},
      {"missing directory", "missing", false, ""},
      {"a file, not a directory", "with\\index.html", false, ""},
  };
  for (const auto& c : cases) {
    // FindIndexFile changes its argument, so each row starts from its own copy. On success the
    // separator and the stored file name are appended; otherwise the path must come back
    // unchanged.
    std::string path = Path(c.dir);
    EXPECT_EQ(tree_.FindIndexFile(path), c.found) << c.name;
    EXPECT_EQ(path, c.found ? Path(c.dir) + "\\" + c.file : Path(c.dir)) << c.name;
  }
}

// Only a file in sight with a page's extension stands for its folder; each row is
// a folder of its own ("/" ends a folder's name, "@" a link to the folder "target").
TEST_F(DocTreeFixture, IndexPageIsAFileInSightWithAPageExtension) {
  // The folder must exist for the link rows to lead to a real directory instead of dangling.
  MakeDir("target");
  struct Case {
    const char* name;
    // Entries must not be empty, as the last byte of each is read to choose what to make.
    std::vector<std::string> entries;
    const char* index;  // nullptr: the folder is listed
  } cases[] = {
      {"a text file whose name holds index.html", {"index.html notes.txt"}, nullptr},
      {"a folder named index.htm", {"index.htm/"}, nullptr},
      {"a hidden page", {".index.html"}, nullptr},
      {"a backup of a page", {"index.htm.bak"}, nullptr},
      {"a link to a folder", {"index.html@"}, nullptr},
      {"upper case", {"INDEX.HTM"}, "INDEX.HTM"},
      {"two dots", {"index.old.html"}, "index.old.html"},
      {"shtml in mixed case", {"Index.SHTML"}, "Index.SHTML"},
      {"xhtml", {"index.xhtml"}, "index.xhtml"},
      {"the file after a folder of the name", {"index.htm/", "index.html"}, "index.html"},
      {"the page after a text file before it", {"index.htm notes.txt", "index.html"}, "index.html"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A numbered folder for each row keeps one row's files from answering for another.
    const std::string dir = "case" + std::to_string(n++);
    MakeDir(dir);
    for (const std::string& entry : c.entries) {
      // Cuts off the "/" or "@" mark, so "index.html@" makes a link named "index.html". A plain
      // file has no mark and uses the whole entry below.
      const std::string below = dir + "\\" + entry.substr(0, entry.size() - 1);
      if (entry.back() == '/')
        MakeDir(below);
      else if (entry.back() == '@')
        ASSERT_EQ(::symlink(platform::ToLinuxPath(Path("target")).c_str(), platform::ToLinuxPath(Path(below)).c_str()), 0);
      else
        MakeFile(dir + "\\" + entry);
    }
    std::string path = Path(dir);
    EXPECT_EQ(tree_.FindIndexFile(path), c.index != nullptr);
    EXPECT_EQ(path, c.index ? Path(dir) + "\\" + c.index : Path(dir));
  }
}

// A sentinel beside the root and one whose name extends the root's name; no
// request path may name either, whatever its dots, escapes and separators.
TEST_F(DocTreeFixture, NoRequestPathLeavesTheRoot) {
  const std::string secret = basePath_ + "/secret";
  // Its path starts with the root's whole path, so a check by prefix without the separator would
  // let it pass.
  const std::string neighbour = basePath_ + "/rootsecret";
  for (const std::string& f : {secret, neighbour}) {
    platform::UniqueFd fd(::open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
  }
  MakeDir("sub");
  // Device and inode identify the two files whatever path leads to them, so a roundabout spelling
  // is caught too.
  struct stat secretSt {}, neighbourSt {};
  ASSERT_EQ(::stat(secret.c_str(), &secretSt), 0);
  ASSERT_EQ(::stat(neighbour.c_str(), &neighbourSt), 0);

  const std::string nul(1, '\0');
  // Some rows try to get past a single check. "/%25%32%65%25%32%65/secret" decodes once to the
  // plain name "%2e%2e" and would be a step up only if decoded again. "/a?x=/../../secret" ends at
  // the question mark, so its dots are never part of the path.
  const std::string hostile[] = {
      "/../secret", "../secret", "..", "/..", "/../", "/sub/../../secret", "/..%2fsecret", "/%2e%2e/secret",
      "/%2E%2E%2Fsecret", "/.%2e/secret", "/%2e./secret", "\\..\\secret", "/..\\secret", "/sub\\..\\..\\secret",
      "/.|./secret", "/..|/secret", "/.|.|./secret", "|..|/secret", "/*/../secret", "*..*secret", "/..*secret",
      "/.../secret", "/..../secret", "/. ./secret", "/.%20./secret", "/.%00./secret", "/.." + nul + "/secret",
      "/sub/" + nul + "/../../secret", nul + "../secret", "/%c0%ae%c0%ae/secret", "%c0%ae%c0%ae%c0%afsecret",
      "/%e0%80%ae%e0%80%ae/secret", "/%c0%2e%c0%2e/secret", "/%c1%9c..%c1%9csecret", "/%25%32%65%25%32%65/secret",
      "secret", "/secret", "rootsecret", "/../rootsecret", "secret/../../rootsecret", "/" + basePath_ + "/secret",
      basePath_ + "/secret", "C:" + basePath_ + "/secret", "/C:/../secret", "http://host/../secret",
      "//../secret", "/?/../secret", "/a?x=/../../secret", "/..;/secret", "/..%5csecret", "/%5c..%5csecret",
  };
  // Worked out once from the first form of the root and used for both passes, because the drive
  // form set later names the same Linux folder.
  const std::filesystem::path root = std::filesystem::path(platform::ToLinuxPath(config_.RootPath)).lexically_normal();
  // A failed ASSERT leaves only this lambda, so the remaining paths are still checked. RootPath is
  // read at each call, so the second pass compares with the new text.
  auto check = [&](const std::string& url) {
    const std::string mapped = tree_.UrlToPath(url);
    ASSERT_EQ(mapped.compare(0, config_.RootPath.size(), config_.RootPath), 0) << url;
    EXPECT_TRUE(mapped.size() == config_.RootPath.size() || mapped[config_.RootPath.size()] == '\\') << url;
    EXPECT_FALSE(HasStepUp(mapped)) << url;

    const std::string linuxPath = platform::ToLinuxPath(mapped);
    if (!linuxPath.empty()) {
      // Compares the paths as text, without the disk, so paths that name nothing are covered as
      // well. The root itself gives "." and the folder in it "sub", while the file beside the root
      // would give "../secret", whose first part is the "..".
      const auto rel = std::filesystem::path(linuxPath).lexically_normal().lexically_relative(root);
      EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << url << " -> " << linuxPath;
    }
    // The test puts no file inside the root, so a file found here would lie outside it.
    EXPECT_FALSE(platform::FileExists(mapped)) << url;
    // The remaining checks need something on the disk; most of these paths name nothing.
    if (platform::GetFileAttributes(mapped) != platform::INVALID_FILE_ATTRIBUTES) {
      struct stat st {};
      ASSERT_EQ(::stat(linuxPath.c_str(), &st), 0) << url;
      EXPECT_FALSE(st.st_ino == secretSt.st_ino && st.st_dev == secretSt.st_dev) << url;
      EXPECT_FALSE(st.st_ino == neighbourSt.st_ino && st.st_dev == neighbourSt.st_dev) << url;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << url;  // only the root or "sub" can be there
    }
  };
  for (const std::string& url : hostile) check(url);

  // The same with the root written in the drive form.
  config_.RootPath = "C:" + basePath_ + "/root";
  // basePath_ is written with slashes, but mapped paths use backslashes, and the root must have
  // the same form for the prefix comparison: "C:/tmp/x/root" becomes "C:\tmp\x\root".
  std::replace(config_.RootPath.begin(), config_.RootPath.end(), '/', '\\');
  for (const std::string& url : hostile) check(url);
}
