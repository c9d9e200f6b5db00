// The log writer's directory: made with mode 0700 by the first line when asked,
// never otherwise; the file held open for a pass, each line in it at once;
// and the text a line may carry: UTF-8 as it is, control bytes
// and stray bytes written out.
#include "core/eventlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.is_symlink() ? 1 : 0;
  return n;
}

TEST(EventLog, HeldFileTakesEachLineAtOnceAndIsLetGoAtTheEnd) {
  testsupport::TempDir dir;
  TEventLog log;
  log.LogFileName = dir.file("ambrel.log");
  const size_t before = OpenDescriptors();
  log.HoldLogOpen();
  log.WriteLog("one");
  // Nothing waits in the program: a crash now loses no line.
  EXPECT_EQ(dir.read("ambrel.log"), "one\n");
  // Moved while held: the pass's lines follow the file it opened.
  std::filesystem::rename(dir.file("ambrel.log"), dir.file("moved.log"));
  log.WriteLog("two");
  EXPECT_EQ(dir.read("moved.log"), "one\ntwo\n");
  // Another name is opened at once.
  log.LogFileName = dir.file("other.log");
  log.WriteLog("three");
  EXPECT_EQ(dir.read("other.log"), "three\n");
  log.LetLogGo();
  EXPECT_EQ(OpenDescriptors(), before);

  // Let go, the log is opened by its name again for each line.
  log.LogFileName = dir.file("ambrel.log");
  log.WriteLog("four");
  std::filesystem::remove(dir.file("ambrel.log"));
  log.WriteLog("five");
  EXPECT_EQ(dir.read("ambrel.log"), "five\n");
  EXPECT_EQ(dir.read("moved.log"), "one\ntwo\n");
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(LogSafe, KeepsUtf8AndWritesOutControlAndStrayBytes) {
  struct Case {
    const char* name;
    std::string text, logged, withBreaks;
  } cases[] = {
      {"ASCII and tab", "GET /a b\tc", "GET /a b\tc", "GET /a b\tc"},
      {"UTF-8 letters", "/\xD0\x81\xD1\x97\xE5\xAE\xB6\xF0\x9F\x98\x80", "/\xD0\x81\xD1\x97\xE5\xAE\xB6\xF0\x9F\x98\x80",
       "/\xD0\x81\xD1\x97\xE5\xAE\xB6\xF0\x9F\x98\x80"},
      {"escape sequence and line break", "a\x1B[31m\r\nb\x7F", "a\\x1B[31m\\x0D\\x0Ab\\x7F", "a\\x1B[31m\\x0D\nb\\x7F"},
      {"stray bytes", "bad\xFF\xE0" "b", "bad\\xFF\\xE0" "b", "bad\\xFF\\xE0" "b"},
      {"sequence cut short", "x\xE5\xAE", "x\\xE5\\xAE", "x\\xE5\\xAE"},
      {"NUL", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
      // Characters that act as controls: C1, the separators, the bidirectional controls.
      {"C1 controls", "a\xC2\x80" "b\xC2\x9B[31mc\xC2\xA0", "a\\u{0080}b\\u{009B}[31mc\xC2\xA0",
       "a\\u{0080}b\\u{009B}[31mc\xC2\xA0"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u{2028}b\\u{2029}",
       "a\\u{2028}b\\u{2029}"},
      {"bidirectional controls", "\xE2\x80\xAAx\xE2\x80\xAEy\xE2\x81\xA6z\xE2\x81\xA9\xE2\x80\xA7\xE2\x81\xAA",
       "\\u{202A}x\\u{202E}y\\u{2066}z\\u{2069}\xE2\x80\xA7\xE2\x81\xAA",
       "\\u{202A}x\\u{202E}y\\u{2066}z\\u{2069}\xE2\x80\xA7\xE2\x81\xAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogSafe(c.text), c.logged) << c.name;
    EXPECT_EQ(LogSafe(c.text, true), c.withBreaks) << c.name;
  }
}

}  // namespace
