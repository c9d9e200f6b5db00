// The host's own log lines: start and end of a run, the log writer's failure
// rules, and the unhandled-error entry.
#include "host/serverhost.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "core/timezonetext.h"
#include "sys/eventdispatch.h"
#include "sys/fileplaces.h"
#include "sys/localclock.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

// The directory is one the host may write, so ambrel.log lands in it, where the tests read it
// back. Construction already writes the start line, so a test that compares the whole log removes
// the file first.
std::unique_ptr<TServerHost> MakeHost(const TempDir& dir) {
  return std::make_unique<TServerHost>(HostOptions{.port = 0, .programDir = dir.path()});
}

// "<date> <time>" as NowString writes it has no line break and is not empty.
void ExpectTimeStamp(const std::string& text) {
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

}  // namespace

TEST(ServerHost, StartLineHasTimeAndOffsetThenEmptyLine) {
  TempDir dir;
  auto host = MakeHost(dir);
  std::string log = dir.read("ambrel.log");
  const std::string head = "Ambrel SESSION STARTED at ";
  ASSERT_EQ(log.rfind(head, 0), 0u) << log;
  // Makes sure the unsigned subtraction below cannot wrap round when the log is too short.
  ASSERT_GE(log.size(), head.size() + 2);
  EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
  // What lies between the fixed head and the two closing line feeds: the time stamp with the zone
  // text directly behind it.
  std::string rest = log.substr(head.size(), log.size() - head.size() - 2);
  const std::string zone = TimeZoneOffsetText(platform::LocalUtcBiasMinutes());
  ASSERT_NE(rest.find(zone), std::string::npos);
  // Finding the zone above proves rest is at least as long, so this offset is valid; comparing
  // from there shows that nothing follows the zone.
  EXPECT_EQ(rest.substr(rest.size() - zone.size()), zone);
  ExpectTimeStamp(rest.substr(0, rest.size() - zone.size()));
  // No store: a new install, sharing the public folder of the tests' own home.
  EXPECT_EQ(host->RootPath, platform::PublicShareRoot());
  EXPECT_EQ(host->Language, 1);
}

TEST(ServerHost, EndLineCarriesCountersInOrder) {
  TempDir dir;
  {
    // The inner block ends the host's life before the log is read, since its destructor writes the
    // closing lines.
    auto host = MakeHost(dir);
    std::filesystem::remove(dir.file("ambrel.log"));
    // Four different values, so that two counters printed in each other's place would fail the
    // comparison.
    host->ConnectCount = 2;
    host->RequestCount = 5;
    host->ErrorCount = 0;
    host->BannedCount = 1;
  }
  std::string log = dir.read("ambrel.log");
  const std::string expectHead =
      "Session statistics\n connects: 2; requests: 5; errors: 0; attempts to connect from banned IP: 1.\n"
      "Ambrel SESSION TERMINATED at ";
  ASSERT_EQ(log.rfind(expectHead, 0), 0u) << log;
  ASSERT_EQ(log.substr(log.size() - 2), "\n\n");
  ExpectTimeStamp(log.substr(expectHead.size(), log.size() - expectHead.size() - 2));
}

TEST(ServerHost, NoSessionLinesWhenLogSessionsIsOff) {
  TempDir dir;
  {
    auto host = MakeHost(dir);
    std::filesystem::remove(dir.file("ambrel.log"));
    // The start line was written during construction and removed with the file, so only the
    // destructor could create the log again.
    host->LogSessions = false;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("ambrel.log")));
}

TEST(ServerHost, WriteLogAppendsTextAndOneLineFeed) {
  TempDir dir;
  auto host = MakeHost(dir);
  std::filesystem::remove(dir.file("ambrel.log"));
  host->WriteLog("first");
  host->WriteLog("two\nlines\n");
  host->WriteLog("");
  // A text's own final line feed is kept and another added, so the second call ends in two; the
  // empty text adds a lone one, which makes three at the end.
  EXPECT_EQ(dir.read("ambrel.log"), "first\ntwo\nlines\n\n\n");
}

TEST(ServerHost, DeletedLogIsCreatedAnewWithOnlyTheNextLine) {
  TempDir dir;
  auto host = MakeHost(dir);
  host->WriteLog("before");
  // A writer that kept the old file open would send the next line to the deleted one, and the read
  // below would not find it.
  std::filesystem::remove(dir.file("ambrel.log"));
  host->WriteLog("after");
  EXPECT_EQ(dir.read("ambrel.log"), "after\n");
}

TEST(ServerHost, UnwritableLogLosesLinesSilently) {
  TempDir dir;
  auto host = MakeHost(dir);
  std::filesystem::remove(dir.file("ambrel.log"));
  // Root ignores permission bits, so a directory in the log's place stands for a
  // log that cannot be opened for writing.
  if (geteuid() == 0) {
    std::filesystem::create_directory(dir.file("ambrel.log"));
  } else {
    dir.write("ambrel.log", "kept\n");
    ::chmod(dir.file("ambrel.log").c_str(), 0444);
  }
  host->WriteLog("lost");
  host->WriteLog("lost too");
  // A line that cannot be written is not counted as an error either.
  EXPECT_EQ(host->ErrorCount, 0);
  if (geteuid() != 0) {
    EXPECT_EQ(dir.read("ambrel.log"), "kept\n");
  }
}

TEST(ServerHost, LogGoesBesideTheProgramWhateverTheWorkingDirectory) {
  TempDir programDir;
  TempDir elsewhere;
  // Moves away first, because the host uses the bare name ambrel.log here and reaches programDir
  // by making it the working directory.
  ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
  auto host = MakeHost(programDir);
  host->WriteLog("here");
  EXPECT_NE(programDir.read("ambrel.log").find("here\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(elsewhere.file("ambrel.log")));
}

struct SocketLikeSender {
  virtual ~SocketLikeSender() = default;
};

TEST(ServerHost, EscapedExceptionIsLoggedInThreeLinesAndCounted) {
  TempDir dir;
  auto host = MakeHost(dir);
  std::filesystem::remove(dir.file("ambrel.log"));
  SocketLikeSender sender;
  // The host is not passed in, yet its counter and log change, so it must be alive when the
  // handler throws.
  platform::GuardEvent(sender, [] { throw std::runtime_error("boom"); });
  EXPECT_EQ(host->ErrorCount, 1);
  std::string log = dir.read("ambrel.log");
  const std::string tail =
      " ERROR: Unhandled exception. Sender==SocketLikeSender\n exception type: std::runtime_error\n Message: boom\n";
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
  ExpectTimeStamp(log.substr(0, log.size() - tail.size()));

  // EAbort ends a handler quietly: the count stays at 1 from the exception before.
  platform::GuardEvent(sender, [] { throw platform::EAbort(); });
  EXPECT_EQ(host->ErrorCount, 1);
}
