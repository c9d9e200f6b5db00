/*
 * Stamps test files with one fixed time and builds the body a test expects from the redirect.
 */
#include "support/fixturefiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace testsupport {

void SetFileTime(const std::string& path) {
  timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
  // Flags of 0 make utimensat follow a symlink.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string RedirectPage(std::string_view shown) {
  const std::string target(shown);
  return "<html><head><title>Redirect</title></head><body>Redirecting to <a href='" + target + "'>" + target +
         "</a></body></html>";
}

}  // namespace testsupport
