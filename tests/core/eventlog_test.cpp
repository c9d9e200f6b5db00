// The log writer's directory: made with mode 0700 by the first line when asked,
// never otherwise.
#include "core/eventlog.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(testsupport::PermissionBits(dir.file("state/ambrel")), 0700u);
  EXPECT_EQ(testsupport::PermissionBits(dir.file("state")), 0700u);
}

}  // namespace
