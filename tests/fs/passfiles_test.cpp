// What the answers of one event pass share: the walk to the root, made once,
// and the descriptor of a file several of them send; between passes nothing.
#include "fs/passfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/tempdir.h"

using platform::FileFacts;
using platform::GetLinuxFileFacts;
using platform::TPassFiles;

namespace {

std::string ReadAll(const platform::TFileStream& s) {
  std::string bytes(static_cast<size_t>(s.Size()), '\0');
  EXPECT_EQ(::pread(s.Handle(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

void ExpectSameFacts(const FileFacts& got, const FileFacts& want) {
  EXPECT_EQ(got.attributes, want.attributes);
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.lastWrite, want.lastWrite);
  EXPECT_EQ(got.identity, want.identity);
}

}  // namespace

TEST(PassFiles, LookupsBelowTheRootFindWhatTheWholePathFinds) {
  testsupport::TempDir dir, outside;
  const std::string root = dir.file("root");
  dir.write("root/a.txt", "a");
  dir.write("root/sub/b.txt", "bb");
  dir.write("root/.hidden", "h");
  const std::string away = outside.write("away.txt", "far");
  std::filesystem::create_symlink(away, root + "/link.txt");
  const std::string paths[] = {root + "/a.txt",  root + "/sub/b.txt", root + "/sub",     root + "/.hidden",
                               root + "/link.txt", root + "/missing",  root,                away,
                               root + "x/a.txt",   root + "//a.txt",   root + "/sub/../a.txt"};
  TPassFiles files;
  files.BeginPass();
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ExpectSameFacts(files.Facts(root, path), GetLinuxFileFacts(path));
    auto opened = files.Open(root, path, files.Facts(root, path));
    EXPECT_EQ(static_cast<bool>(opened), static_cast<bool>(platform::TFileStream::OpenRead(path)));
  }
  EXPECT_TRUE(files.RootOpen());
  files.EndPass();
  EXPECT_FALSE(files.RootOpen());
}

TEST(PassFiles, AReplacedRootIsSeenByTheNextPass) {
  testsupport::TempDir dir;
  const std::string root = dir.file("root");
  dir.write("root/f.txt", "old");
  dir.write("new/f.txt", "new!");
  TPassFiles files;
  files.BeginPass();
  files.Facts(root, root + "/f.txt");
  EXPECT_EQ(files.Facts(root, root + "/f.txt").size, 3);
  EXPECT_TRUE(files.RootOpen());
  files.EndPass();
  std::filesystem::rename(root, dir.file("old"));
  std::filesystem::rename(dir.file("new"), root);
  files.BeginPass();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(files.Facts(root, root + "/f.txt").size, 4);
  auto f = files.Open(root, root + "/f.txt", files.Facts(root, root + "/f.txt"));
  ASSERT_TRUE(f);
  EXPECT_EQ(ReadAll(*f), "new!");
  // Another root given in the same pass is looked up as itself.
  EXPECT_EQ(files.Facts(dir.file("old"), dir.file("old") + "/f.txt").size, 3);
  EXPECT_EQ(files.Facts(dir.file("old"), dir.file("old") + "/f.txt").size, 3);
  files.EndPass();
}

TEST(PassFiles, AnswersOfOnePassShareTheDescriptorOfTheSameFile) {
  testsupport::TempDir dir;
  const std::string root = dir.path();
  const std::string path = dir.write("a.bin", std::string(40000, 'a'));
  const std::string other = dir.write("b.bin", "bbb");
  TPassFiles files;
  files.BeginPass();
  auto open = [&](const std::string& p) { return files.Open(root, p, files.Facts(root, p)); };
  auto first = open(path);
  auto second = open(path);
  auto third = open(other);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->Handle(), second->Handle());
  EXPECT_NE(first->Handle(), third->Handle());
  EXPECT_EQ(files.KeptCount(), 2u);

  // The file grows: the descriptor is still its own, the size is the new stat's.
  {
    FILE* f = std::fopen(path.c_str(), "ab");
    std::fputs("tail", f);
    std::fclose(f);
  }
  auto grown = open(path);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->Handle(), first->Handle());
  EXPECT_EQ(grown->Size(), 40004);
  EXPECT_EQ(ReadAll(*grown).substr(39998), "aatail");

  // Another file renamed over the name is another inode: opened anew, its own bytes.
  const std::string fresh = dir.write("new.bin", "replaced");
  ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
  auto replaced = open(path);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->Handle(), first->Handle());
  EXPECT_EQ(ReadAll(*replaced), "replaced");
  // The earlier answers still send what they opened.
  EXPECT_EQ(ReadAll(*first).substr(0, 3), "aaa");

  // The pass ends: only the streams still sending hold descriptors.
  files.EndPass();
  EXPECT_EQ(files.KeptCount(), 0u);
  const int held = replaced->Handle();
  replaced.reset();
  EXPECT_EQ(::fcntl(held, F_GETFD), -1) << "a descriptor outlived its last stream";
}

TEST(PassFiles, OutsideAPassNothingIsKept) {
  testsupport::TempDir dir;
  const std::string root = dir.path();
  const std::string path = dir.write("a.bin", "abc");
  TPassFiles files;
  for (int i = 0; i < 3; ++i) files.Facts(root, path);
  EXPECT_FALSE(files.RootOpen());
  auto first = files.Open(root, path, GetLinuxFileFacts(path));
  auto second = files.Open(root, path, GetLinuxFileFacts(path));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->Handle(), second->Handle());
  EXPECT_EQ(files.KeptCount(), 0u);
  // What is not a regular file is not opened at all.
  EXPECT_FALSE(files.Open(root, dir.path(), GetLinuxFileFacts(dir.path())));
  EXPECT_FALSE(files.Open(root, dir.file("missing"), GetLinuxFileFacts(dir.file("missing"))));
}
