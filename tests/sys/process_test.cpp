// The program's own path, as the autostart entry and the portable check take it.
#include "sys/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/tempdir.h"

namespace {

// A program replaced while it runs reads as "PATH (deleted)": the path it was
// installed at is what to start next time, when a program is there now.
TEST(ProgramPath, AReplacedProgramIsNamedByThePathItWasInstalledAt) {
  testsupport::TempDir dir;
  const std::string installed = dir.write("ambrel", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(installed.c_str(), 0755), 0);
  EXPECT_EQ(platform::ProgramPathOfLink(installed + " (deleted)"), installed);
  EXPECT_EQ(platform::ProgramPathOfLink(installed), installed);
  // Removed, not replaced: nothing better to name.
  const std::string gone = dir.file("gone") + " (deleted)";
  EXPECT_EQ(platform::ProgramPathOfLink(gone), gone);
  EXPECT_FALSE(platform::ProgramPath().ends_with(" (deleted)"));
}

}  // namespace
