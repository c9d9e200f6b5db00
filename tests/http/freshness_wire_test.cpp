// Facts and bytes kept between answers never show a file as it was: every
// change made through the file system is seen by the very next request on the
// same keep-alive connection, and a write through a shared mapping within a
// second. Each answer is compared with what the disk holds right then.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "http/validators.h"
#include "support/serverfixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RawClient;
using testsupport::TempDir;
using testsupport::TestServer;
namespace fs = std::filesystem;

// One answer read whole: its head, then the body its Content-Length says.
std::string ReadAnswer(RawClient& c) {
  std::string got;
  for (int i = 0; i < 250 && got.find("\r\n\r\n") == std::string::npos; ++i) got += c.ReadFor(2ms);
  const size_t end = got.find("\r\n\r\n");
  const size_t field = got.find("\r\nContent-Length: ");
  if (end == std::string::npos || field == std::string::npos) return got;
  const size_t whole = end + 4 + std::stoul(got.substr(field + 18));
  if (got.size() < whole) got += c.ReadN(whole - got.size());
  return got;
}

std::string Field(const std::string& answer, const std::string& name) {
  const size_t at = answer.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::string();
  const size_t from = at + name.size() + 4;
  return answer.substr(from, answer.find("\r\n", from) - from);
}

std::string Strong(std::string tag) { return tag.rfind("W/", 0) == 0 ? tag.substr(2) : tag; }

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class FreshnessTest : public ::testing::Test {
 protected:
  FreshnessTest() {
    root.write("a.txt", "first version");
    root.write("big.bin", std::string(100'000, 'b'));
    root.write("sub/deep/f.txt", "deep");
    root.write("list/keep.txt", "k");
  }

  // What the disk holds at path now, as an answer would show it: status, length, tag, body.
  ::testing::AssertionResult ShowsDisk(const std::string& answer, const std::string& path) {
    struct stat st {};
    const std::string status = answer.substr(0, answer.find("\r\n"));
    if (::stat(root.file(path.substr(1)).c_str(), &st) != 0) {
      if (status == "HTTP/1.1 404 Not Found") return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << path << " is gone, answered " << status;
    }
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    const int64_t mtime = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    const std::string tag = Strong(EntityTag(mtime, st.st_size, NowNs()));
    if (status != "HTTP/1.1 200 OK" || Field(answer, "Content-Length") != std::to_string(st.st_size) ||
        Strong(Field(answer, "ETag")) != tag || body != root.read(path.substr(1)))
      return ::testing::AssertionFailure() << path << " holds " << st.st_size << " bytes, tag " << tag
                                           << "; answered " << answer.substr(0, answer.find("\r\n\r\n"));
    return ::testing::AssertionSuccess();
  }

  // With the tag last answered for the path: a version since is never "not modified".
  std::string Ask(RawClient& c, const std::string& path) {
    std::string& tag = tags[path];
    EXPECT_TRUE(c.Send("GET " + path + " HTTP/1.1\r\nHost: h\r\n" + (tag.empty() ? "" : "If-None-Match: " + tag + "\r\n") +
                       "\r\n"));
    std::string answer = ReadAnswer(c);
    tag = Field(answer, "ETag");
    return answer;
  }

  std::map<std::string, std::string> tags;

  TempDir root;
  TestServer<> server{[this](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
    h.LogSessions = false;
  }};
};

TEST_F(FreshnessTest, EachChangeIsSeenByTheVeryNextRequest) {
  struct Change {
    const char* name;
    const char* path;  // asked after the change
    std::function<void(const TempDir&, int)> make;
  };
  const Change changes[] = {
      {"rewrite", "/a.txt", [](const TempDir& t, int i) { t.write("a.txt", "version " + std::to_string(i)); }},
      {"same-size rewrite", "/a.txt",
       [](const TempDir& t, int i) {
         std::string text = t.read("a.txt");
         text[0] = static_cast<char>('A' + i % 26);
         t.write("a.txt", text);
       }},
      {"truncate", "/a.txt", [](const TempDir& t, int) { ASSERT_EQ(::truncate(t.file("a.txt").c_str(), 3), 0); }},
      {"rename over", "/a.txt",
       [](const TempDir& t, int i) {
         t.write("a.new", "renamed over " + std::to_string(i));
         fs::rename(t.file("a.new"), t.file("a.txt"));
       }},
      {"delete", "/a.txt", [](const TempDir& t, int) { fs::remove(t.file("a.txt")); }},
      {"a new file", "/a.txt", [](const TempDir& t, int i) { t.write("a.txt", std::string(i % 50 + 1, 'n')); }},
      {"large file grown", "/big.bin",
       [](const TempDir& t, int i) { t.write("big.bin", std::string(100'000 + i, static_cast<char>('a' + i % 26))); }},
      // A large file's descriptor is held between answers: it must never show
      // the file that was there before, nor the bytes cut off.
      {"large file truncated", "/big.bin",
       [](const TempDir& t, int i) { ASSERT_EQ(::truncate(t.file("big.bin").c_str(), 40'000 + i), 0); }},
      {"large file renamed over", "/big.bin",
       [](const TempDir& t, int i) {
         t.write("big.new", std::string(90'000 + i, static_cast<char>('A' + i % 26)));
         fs::rename(t.file("big.new"), t.file("big.bin"));
       }},
      {"large file deleted and made again", "/big.bin",
       [](const TempDir& t, int i) {
         fs::remove(t.file("big.bin"));
         t.write("big.bin", std::string(80'000 + i, static_cast<char>('0' + i % 10)));
       }},
      {"folder renamed above", "/sub/deep/f.txt",
       [](const TempDir& t, int) {
         fs::rename(t.file(fs::exists(t.file("sub")) ? "sub" : "sub.away"),
                    t.file(fs::exists(t.file("sub")) ? "sub.away" : "sub"));
       }},
  };
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  // Each path once before, so that its facts are kept.
  for (const char* path : {"/a.txt", "/big.bin", "/sub/deep/f.txt", "/list/"}) Ask(c, path);
  int failures = 0;
  for (int i = 0; i < 1000 && failures < 5; ++i) {
    if (i % 10 == 9) {
      // A new file in a listed folder, and one taken away.
      const std::string name = "n" + std::to_string(i) + ".txt";
      const bool add = i % 20 == 9;
      // And a listed file's new size (the page shows it as ">N<" or "N bytes").
      const std::string size = std::to_string(100 + i % 800);
      root.write("list/keep.txt", std::string(100 + i % 800, 'k'));
      if (add)
        root.write("list/" + name, "x");
      else
        fs::remove(root.file("list/n" + std::to_string(i - 10) + ".txt"));
      const std::string page = Ask(c, "/list/");
      const bool shown = page.find(add ? name : "n" + std::to_string(i - 10) + ".txt") != std::string::npos;
      const bool sized =
          page.find(">" + size + "<") != std::string::npos || page.find("\"" + size + " bytes\"") != std::string::npos;
      EXPECT_EQ(shown, add) << i;
      EXPECT_TRUE(sized) << i << ": " << size;
      failures += shown != add || !sized;
      continue;
    }
    const Change& change = changes[i % std::size(changes)];
    SCOPED_TRACE(std::string(change.name) + " #" + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(change.make(root, i));
    const ::testing::AssertionResult shown = ShowsDisk(Ask(c, change.path), change.path);
    EXPECT_TRUE(shown);
    failures += !shown;
  }
  EXPECT_FALSE(c.sawEof());
  // What was answered was kept: the loop went through the kept facts and the
  // held descriptors, not around them.
  ASSERT_TRUE(server.host().Handler.Files().KeptFacts());
  EXPECT_GT(server.host().Handler.Files().KeptFacts()->Count(), 0u);
  tags.erase("/big.bin");
  ASSERT_TRUE(ShowsDisk(Ask(c, "/big.bin"), "/big.bin"));
  EXPECT_GT(server.host().Handler.Files().KeptFacts()->FileCount(), 0u);
}

// A small settled file's bytes are answered from memory: a write through a
// shared mapping (which raises no event) shows within a second, a write()
// at the next request.
TEST_F(FreshnessTest, KeptBytesFollowMappingsWithinASecond) {
  const std::string path = root.write("settled.txt", "0123456789");
  testsupport::PumpFor(3200ms);
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(ShowsDisk(Ask(c, "/settled.txt"), "/settled.txt"));
  ASSERT_EQ(server.host().Handler.KeptFiles().Count(), 1u);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, 10, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(map, MAP_FAILED);
  static_cast<char*>(map)[0] = 'M';
  const auto written = std::chrono::steady_clock::now();
  std::string body;
  while (std::chrono::steady_clock::now() - written < 1500ms) {
    const std::string got = Ask(c, "/settled.txt");
    body = got.substr(got.find("\r\n\r\n") + 4);
    if (body[0] == 'M') break;
    testsupport::PumpFor(20ms);
  }
  ::munmap(map, 10);
  EXPECT_EQ(body, "M123456789");
  EXPECT_LT(std::chrono::steady_clock::now() - written, 1200ms);
  root.write("settled.txt", "W123456789");
  EXPECT_TRUE(ShowsDisk(Ask(c, "/settled.txt"), "/settled.txt"));
}

// Where the kernel does not see every change (a network file system, here a
// stand-in type for the folder), every answer makes its own stat.
TEST_F(FreshnessTest, UntrustedFileSystemsKeepNothing) {
  const std::string remote = root.path();
  server.host().Handler.Files().WatchChanges([remote](const std::string& dir) {
    return dir.rfind(remote, 0) == 0 ? std::string("nfs4") : platform::FileSystemTypeOf(dir);
  });
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  for (int i = 0; i < 50; ++i) {
    root.write("a.txt", std::string(i + 1, 'r'));
    ASSERT_TRUE(ShowsDisk(Ask(c, "/a.txt"), "/a.txt")) << i;
  }
  EXPECT_EQ(server.host().Handler.Files().KeptFacts()->Count(), 0u);
  EXPECT_EQ(server.host().Handler.Files().Watch()->WatchCount(), 0u);
}

// A root reached through a symbolic link: changes made through the real path
// are seen, and so is the link turned to another folder.
TEST_F(FreshnessTest, SymlinkedRoot) {
  TempDir place;
  place.write("one/a.txt", "one");
  place.write("two/a.txt", "two, longer");
  fs::create_directory_symlink(place.file("one"), place.file("root"));
  server.host().RootPath = place.file("root");
  RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  auto body = [&] {
    const std::string got = Ask(c, "/a.txt");
    return got.substr(got.find("\r\n\r\n") + 4);
  };
  EXPECT_EQ(body(), "one");
  place.write("one/a.txt", "one again");
  EXPECT_EQ(body(), "one again");
  fs::remove(place.file("root"));
  fs::create_directory_symlink(place.file("two"), place.file("root"));
  EXPECT_EQ(body(), "two, longer");
  fs::rename(place.file("two"), place.file("three"));
  EXPECT_EQ(Ask(c, "/a.txt").substr(0, 22), "HTTP/1.1 404 Not Found");
}

}  // namespace
