// The file-system layer: program path form to Linux paths, attributes, the
// file test and directory enumeration on a temporary fixture.
#include "fs/filesystem.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sys/charset.h"
#include "fs/filestream.h"
#include "sys/uniquefd.h"
#include "support/tempdir.h"

using namespace platform;

namespace {

// A temporary directory named in the program's path form, with helpers that
// create fixture entries from names given as their bytes.
class FsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
  }
  std::string Linux(const std::string& name) const { return ToLinuxPath(root_ + "\\" + name); }
  void MakeFile(const std::string& name, off_t size = 0) const {
    UniqueFd fd(::open(Linux(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd) << name;
    ASSERT_EQ(::ftruncate(fd.get(), size), 0);
  }
  void MakeDir(const std::string& name) const { ASSERT_EQ(::mkdir(Linux(name).c_str(), 0755), 0) << name; }

  std::vector<WIN32_FIND_DATA> List(const std::string& pattern) const {
    std::vector<WIN32_FIND_DATA> out;
    FindSearch search;
    WIN32_FIND_DATA data;
    if (search.First(root_ + "\\" + pattern, data)) {
      do out.push_back(data);
      while (search.Next(data));
    }
    search.Close();
    return out;
  }
  std::vector<std::string> Names(const std::string& pattern) const {
    std::vector<std::string> names;
    for (const auto& d : List(pattern)) names.push_back(d.cFileName);
    return names;
  }

  testsupport::TempDir tmp_;
  std::string root_;
};

}  // namespace

TEST(ToLinuxPath, ProgramFormBecomesLinuxPath) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"drive alone is the root", "C:", "/"},
      {"drive and path", "C:\\srv\\share", "/srv/share"},
      {"lower-case drive", "d:\\x", "/x"},
      {"drive-relative name", "C:srv", "/srv"},
      {"linux form kept", "/srv/share", "/srv/share"},
      {"mixed separators", "/srv\\a/b", "/srv/a/b"},
      {"colon later is a name", "/srv/C:\\x", "/srv/C:/x"},
      {"UTF-8 letters stay", "C:\\\xD0\x9F\xD1\x80\xD0\xB8", "/\xD0\x9F\xD1\x80\xD0\xB8"},
      {"CJK root", "C:\\srv\\\xE5\xAE\xB6\xE6\x97\x8F", "/srv/\xE5\xAE\xB6\xE6\x97\x8F"},
      {"bytes that are not UTF-8 stay", "/\xA8\xB8\xFF", "/\xA8\xB8\xFF"},
      {"empty path", "", ""},
      {"NUL names nothing", std::string("/srv/a\0/b", 9), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToLinuxPath(c.in), c.out) << c.name;
}

TEST_F(FsFixture, AttributesAndFileExists) {
  MakeFile("plain.txt");
  MakeFile(".hidden");
  MakeDir("dir");
  MakeDir(".hiddendir");
  ASSERT_EQ(::mkfifo(Linux("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("plain.txt", Linux("link").c_str()), 0);
  ASSERT_EQ(::symlink("dir", Linux("dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("missing", Linux("dangling").c_str()), 0);
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = Linux("sock");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  sockPath.copy(addr.sun_path, sockPath.size());
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  constexpr uint32_t kNever = FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE;
  struct Case {
    const char* name;
    bool isFile;
    uint32_t attrs;  // directory and hidden bits, or INVALID_FILE_ATTRIBUTES
  } cases[] = {
      {"plain.txt", true, 0},
      {".hidden", true, FILE_ATTRIBUTE_HIDDEN},
      {"dir", false, FILE_ATTRIBUTE_DIRECTORY},
      {".hiddendir", false, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
      {"link", true, 0},
      {"dirlink", false, FILE_ATTRIBUTE_DIRECTORY},
      {"dir\\.", false, FILE_ATTRIBUTE_DIRECTORY},
      {"dangling", false, INVALID_FILE_ATTRIBUTES},
      {"missing", false, INVALID_FILE_ATTRIBUTES},
      {"fifo", false, INVALID_FILE_ATTRIBUTES},
      {"sock", false, INVALID_FILE_ATTRIBUTES},
  };
  for (const auto& c : cases) {
    const std::string path = root_ + "\\" + c.name;
    EXPECT_EQ(FileExists(path), c.isFile) << c.name;
    const uint32_t attrs = GetFileAttributes(path);
    if (c.attrs == INVALID_FILE_ATTRIBUTES) {
      EXPECT_EQ(attrs, INVALID_FILE_ATTRIBUTES) << c.name;
    } else {
      ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES) << c.name;
      EXPECT_EQ(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN), c.attrs) << c.name;
      EXPECT_EQ(attrs & kNever, 0u) << c.name;
    }
  }
  EXPECT_FALSE(FileExists("/dev/null"));
  EXPECT_EQ(GetFileAttributes("/dev/null"), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(FileExists(""));
  EXPECT_EQ(GetFileAttributes(""), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(FileExists(root_ + "\\plain.txt" + std::string(1, '\0') + "x"));
}

TEST_F(FsFixture, EnumerationOrderIsDotsThenNamesIgnoringCase) {
  // б, А, аб; é and E; Ukrainian ї and Ї; an emoji; a byte that is not UTF-8.
  for (const char* name : {"b.txt", "A.txt", "c", "\xD0\xB1", "\xD0\x90", "_x", "B.TXT2", "\xD0\xB0\xD0\xB1",
                           "\xC3\xA9z", "Ey", "\xD1\x97" "2", "\xD0\x87" "1", "\xF0\x9F\x98\x80", "\xFF"})
    MakeFile(name);
  MakeDir("Dir");
  MakeFile(".dot");
  ASSERT_EQ(::mkfifo(Linux("fifo").c_str(), 0644), 0);  // not a file: passed over
  // "_" (0x5F) sorts after the letters once they are folded to upper case; other
  // letters fold by Unicode (é to É, U+00C9, after every ASCII letter), the
  // stray byte as U+FFFD, and the emoji as its surrogate pair below that.
  const std::vector<std::string> expected = {
      ".",          "..",         ".dot",       "A.txt",      "b.txt",          "B.TXT2",
      "c",          "Dir",        "Ey",         "_x",         "\xC3\xA9z",       "\xD0\x87" "1",
      "\xD1\x97" "2", "\xD0\x90",    "\xD0\xB0\xD0\xB1", "\xD0\xB1",    "\xF0\x9F\x98\x80", "\xFF"};
  EXPECT_EQ(Names("*"), expected);

  auto all = List("*");
  ASSERT_EQ(all.size(), expected.size());
  EXPECT_EQ(all[0].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(all[1].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(all[2].dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(all[7].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  // Every listed name is the disk's own bytes, so it leads back to its file.
  for (size_t i = 8; i < all.size(); ++i) EXPECT_TRUE(FileExists(root_ + "\\" + all[i].cFileName)) << all[i].cFileName;
}

// The order does not depend on the order the directory hands the names out in:
// names made in key order, in reverse and shuffled, plain ASCII and not, on the
// temporary directory's file system and on a tmpfs (which hands them out newest
// first) where there is one.
TEST_F(FsFixture, OrderDoesNotDependOnTheOrderNamesWereMade) {
  std::vector<std::string> sorted;
  for (int i = 0; i < 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, i % 3 == 0 ? "n%03d" : i % 3 == 1 ? "N%03d_" : "n%03d\xD1\x8F", i);
    sorted.push_back(name);
  }
  std::vector<std::string> shuffled = sorted;
  std::mt19937 rng(10);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  std::vector<std::string> bases = {root_};
  struct ShmDir {
    std::string path;
    ~ShmDir() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  } shm;
  std::string tmpl = "/dev/shm/ambrel-test-XXXXXX";
  if (std::filesystem::is_directory("/dev/shm") && ::mkdtemp(tmpl.data())) {
    shm.path = tmpl;
    bases.push_back(tmpl);
  }
  for (const std::string& base : bases) {
    const std::pair<const char*, std::vector<std::string>> made[] = {
        {"up", sorted}, {"down", {sorted.rbegin(), sorted.rend()}}, {"mixed", shuffled}};
    for (const auto& [dir, names] : made) {
      const std::string path = base + "\\" + dir;
      ASSERT_EQ(::mkdir(ToLinuxPath(path).c_str(), 0755), 0) << path;
      for (const std::string& name : names) {
        UniqueFd fd(::open(ToLinuxPath(path + "\\" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd) << name;
      }
      std::vector<std::string> listed;
      FindSearch search;
      WIN32_FIND_DATA data;
      for (bool more = search.First(path + "\\*", data); more; more = search.Next(data))
        listed.push_back(data.cFileName);
      std::vector<std::string> expected = {".", ".."};
      expected.insert(expected.end(), sorted.begin(), sorted.end());
      EXPECT_EQ(listed, expected) << path;
    }
  }
}

TEST_F(FsFixture, WildcardMatchesWithoutRegardToCase) {
  for (const char* name : {"index.htm", "INDEX.HTM", "index.shtml", "index.old.html", "Index.Html", "index.txt",
                           "indexes.htm", "xindex.htm", "index.htm.bak"})
    MakeFile(name);
  // Names equal but for case keep a fixed order, by their bytes.
  const std::vector<std::string> expected = {"INDEX.HTM", "index.htm", "index.htm.bak", "Index.Html",
                                             "index.old.html", "index.shtml"};
  EXPECT_EQ(Names("index.*htm*"), expected);
  EXPECT_EQ(Names("?NDEX.TXT"), std::vector<std::string>{"index.txt"});
  EXPECT_TRUE(Names("nothing*").empty());
}

TEST_F(FsFixture, SizesSplitIntoHalves) {
  MakeFile("max32", 4294967295LL);
  MakeFile("two32", 4294967296LL);
  MakeFile("five", 5LL * 1024 * 1024 * 1024);
  auto all = List("*");
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[2].cFileName, "five");
  EXPECT_EQ(all[2].nFileSizeHigh, 1u);
  EXPECT_EQ(all[2].nFileSizeLow, 1073741824u);
  EXPECT_EQ(all[3].cFileName, "max32");
  EXPECT_EQ(all[3].nFileSizeHigh, 0u);
  EXPECT_EQ(all[3].nFileSizeLow, 4294967295u);
  EXPECT_EQ(all[4].cFileName, "two32");
  EXPECT_EQ(all[4].nFileSizeHigh, 1u);
  EXPECT_EQ(all[4].nFileSizeLow, 0u);
}

TEST_F(FsFixture, NamesAreListedAsTheDiskHoldsThem) {
  for (const char* name : {"caf\xC3\xA9", "bad\xFF", "\xE2\x84\x96"}) {
    UniqueFd fd(::open((tmp_.path() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
  }
  EXPECT_EQ(Names("*"), (std::vector<std::string>{".", "..", "bad\xFF", "caf\xC3\xA9", "\xE2\x84\x96"}));
  EXPECT_TRUE(FileExists(root_ + "\\caf\xC3\xA9"));
  EXPECT_TRUE(FileExists(root_ + "\\bad\xFF"));
  EXPECT_FALSE(FileExists(root_ + "\\caf?"));
}

TEST_F(FsFixture, UnreadableDirectoriesFindNothing) {
  MakeFile("file");
  ASSERT_EQ(::mkfifo(Linux("fifo").c_str(), 0644), 0);
  FindSearch search;
  WIN32_FIND_DATA data;
  EXPECT_FALSE(search.First(root_ + "\\missing\\*", data));
  EXPECT_FALSE(search.First(root_ + "\\file\\*", data));
  EXPECT_FALSE(search.First(root_ + "\\fifo\\*", data));  // must not block on the FIFO
  EXPECT_FALSE(search.Next(data));
  EXPECT_TRUE(search.First("C:\\*", data));  // the file-system root
  EXPECT_EQ(data.cFileName, ".");
}

// Valid UTF-8 shows as it is; each byte that is no part of a valid sequence
// (stray, overlong, surrogate, past U+10FFFF, cut short) shows as one U+FFFD.
TEST(Charset, ShownUtf8ReplacesEachStrayByte) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in, shown;
    size_t valid;
  } cases[] = {
      {"ASCII", "plain.txt", "plain.txt", 9},
      {"Cyrillic, Ukrainian, CJK, emoji", "\xD1\x97\xD0\x81\xE5\xAE\xB6\xF0\x9F\x98\x80",
       "\xD1\x97\xD0\x81\xE5\xAE\xB6\xF0\x9F\x98\x80", 11},
      {"Windows-1251 byte", "a\xE0" "b", "a" + fffd + "b", 1},
      {"two stray bytes", "\xFF\xFE", fffd + fffd, 0},
      {"overlong slash", "\xC0\xAF", fffd + fffd, 0},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, 0},
      {"cut at the end", "x\xE5\xAE", "x" + fffd + fffd, 1},
      {"lone continuation", "\x80z", fffd + "z", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownUtf8(c.in), c.shown) << c.name;
    EXPECT_EQ(ValidUtf8Length(c.in), c.valid) << c.name;
  }
}

TEST_F(FsFixture, StreamsOpenOnlyRegularFilesAndNeverBlock) {
  MakeFile("file.txt", 10);
  MakeDir("dir");
  ASSERT_EQ(::mkfifo(Linux("fifo").c_str(), 0644), 0);
  auto file = TFileStream::OpenRead(Linux("file.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Size(), 10);
  EXPECT_TRUE(::fcntl(file->Handle(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(::fcntl(file->Handle(), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_FALSE(TFileStream::OpenRead(Linux("fifo")));  // no writer: a blocking open would hang here
  EXPECT_FALSE(TFileStream::OpenRead(Linux("dir")));
  EXPECT_FALSE(TFileStream::OpenRead("/dev/null"));
  EXPECT_FALSE(TFileStream::OpenRead(ToLinuxPath(root_ + "\\file.txt" + std::string(1, '\0'))));
}
