// Files shared by the answers of one event pass: the same inode is opened once,
// a replaced file is opened anew, and nothing is kept outside a pass.
#include "platform/passfiles.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/tempdir.h"

using platform::GetLinuxFileFacts;
using platform::TPassFiles;

namespace {

std::string ReadAll(const platform::TFileStream& s) {
  std::string bytes(static_cast<size_t>(s.Size()), '\0');
  EXPECT_EQ(::pread(s.Handle(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

}  // namespace

TEST(PassFiles, AnswersOfOnePassShareTheDescriptorOfTheSameFile) {
  testsupport::TempDir dir;
  const std::string path = dir.write("a.bin", std::string(40000, 'a'));
  const std::string other = dir.write("b.bin", "bbb");
  TPassFiles files;
  files.BeginPass();
  auto first = files.Open(path, GetLinuxFileFacts(path));
  auto second = files.Open(path, GetLinuxFileFacts(path));
  auto third = files.Open(other, GetLinuxFileFacts(other));
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->Handle(), second->Handle());
  EXPECT_NE(first->Handle(), third->Handle());
  EXPECT_EQ(files.KeptCount(), 2u);

  // The file grows: the descriptor is still its own, the size is the new stat's.
  { FILE* f = std::fopen(path.c_str(), "ab"); std::fputs("tail", f); std::fclose(f); }
  auto grown = files.Open(path, GetLinuxFileFacts(path));
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->Handle(), first->Handle());
  EXPECT_EQ(grown->Size(), 40004);
  EXPECT_EQ(ReadAll(*grown).substr(39998), "aatail");

  // Another file renamed over the name is another inode: opened anew, its own bytes.
  const std::string fresh = dir.write("new.bin", "replaced");
  ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
  auto replaced = files.Open(path, GetLinuxFileFacts(path));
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
  const std::string path = dir.write("a.bin", "abc");
  TPassFiles files;
  auto first = files.Open(path, GetLinuxFileFacts(path));
  auto second = files.Open(path, GetLinuxFileFacts(path));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->Handle(), second->Handle());
  EXPECT_EQ(files.KeptCount(), 0u);
  // What is not a regular file is not opened at all.
  EXPECT_FALSE(files.Open(dir.path(), GetLinuxFileFacts(dir.path())));
  EXPECT_FALSE(files.Open(dir.file("missing"), GetLinuxFileFacts(dir.file("missing"))));
}
