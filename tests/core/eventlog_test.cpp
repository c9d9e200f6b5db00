// The log writer's directory: made with mode 0700 by the first line when asked,
// never otherwise.
#include "core/eventlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/tempdir.h"

namespace {

TEST(EventLog, FirstLineMakesTheMissingDirectoryOnlyWhenAsked) {
  testsupport::TempDir dir;
  TEventLog log;
  log.LogFileName = dir.file("state/ambrel/ambrel.log");
  log.WriteLog("lost");
  EXPECT_FALSE(std::filesystem::exists(dir.file("state")));

  log.MakeLogDirectory = true;
  log.WriteLog("first");
  log.WriteLog("second");
  EXPECT_EQ(dir.read("state/ambrel/ambrel.log"), "first\nsecond\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("state/ambrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(dir.file("state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
