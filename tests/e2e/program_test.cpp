// The real program, headless, on port 80 inside a network namespace of its own:
// start, one client, SIGTERM or SIGINT, and the log beside the program line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/privatenetwork.h"
#include "support/programprocess.h"
#include "support/serverfixture.h"
#include "support/tempdir.h"

#ifndef AMBREL_PROGRAM
#error "AMBREL_PROGRAM must name the built program"
#endif

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A copy of the program in a directory of its own, run headless from elsewhere.
class Program : public testsupport::ProgramProcess {
 public:
  Program() : ProgramProcess(AMBREL_PROGRAM) {}

  int Wait(std::chrono::milliseconds timeout = 15s) { return ProgramProcess::Wait(timeout); }
  void Signal(int sig) { ::kill(pid(), sig); }

  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = 15s) const {
    auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      if (Log().find(text) != std::string::npos) return true;
      ::usleep(10000);
    }
    return false;
  }
  bool HasLog() const { return std::filesystem::exists(dir().file("ambrel.log")); }
};

// A blocking client of port 80 in our namespace (the program is another process, nothing to pump).
platform::UniqueFd ConnectPort80() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  platform::UniqueFd owned(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(80);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return platform::UniqueFd();
  return owned;
}

int LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

#define REQUIRE_PRIVATE_NETWORK()                                                    \
  do {                                                                               \
    std::string why = testsupport::EnterPrivateNetwork();                            \
    if (!why.empty()) GTEST_SKIP() << "no private network namespace (" << why << ")"; \
  } while (0)

// prefix + a time stamp + suffix. The time stamp is the locale's date and time
// with one blank between: no blank at either end, at least one inside.
::testing::AssertionResult IsTimedLine(const std::string& line, const std::string& prefix,
                                       const std::string& suffix = "") {
  auto fail = [&] { return ::testing::AssertionFailure() << "'" << line << "' is not '" << prefix << "<time>" << suffix << "'"; };
  if (line.size() < prefix.size() + suffix.size() + 3 || line.compare(0, prefix.size(), prefix) != 0 ||
      line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
    return fail();
  std::string time = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  if (time.front() == ' ' || time.back() == ' ' || time.find(' ') == std::string::npos) return fail();
  return ::testing::AssertionSuccess();
}

// " GMT+hh:mm" or " GMT-hh:mm" at the end of the start-of-run line; returns the line without it.
std::string WithoutZone(const std::string& line) {
  if (line.size() < 10) return line;
  std::string zone = line.substr(line.size() - 10);
  bool ok = zone.compare(0, 4, " GMT") == 0 && (zone[4] == '+' || zone[4] == '-') && std::isdigit(zone[5]) &&
            std::isdigit(zone[6]) && zone[7] == ':' && std::isdigit(zone[8]) && std::isdigit(zone[9]);
  return ok ? line.substr(0, line.size() - 10) : line + " <no zone>";
}

}  // namespace

TEST(Program, ServesPort80AndLogsOneRunLineByLine) {
  REQUIRE_PRIVATE_NETWORK();
  Program program;
  program.Start();
  ASSERT_TRUE(program.WaitForLog("SESSION STARTED")) << program.Stderr();

  platform::UniqueFd client = ConnectPort80();
  ASSERT_TRUE(client) << std::strerror(errno);
  std::string label = "127.0.0.1:" + std::to_string(LocalPort(client.get()));
  ASSERT_TRUE(program.WaitForLog(label + " CONNECTED at "));
  client.reset();
  ASSERT_TRUE(program.WaitForLog(label + " DISCONNECTED at "));

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0) << program.Stderr();

  auto lines = testsupport::SplitLines(program.Log());
  ASSERT_EQ(lines.size(), 9u) << program.Log();
  EXPECT_TRUE(IsTimedLine(WithoutZone(lines[0]), "Ambrel SESSION STARTED at "));
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(IsTimedLine(lines[2], label + " CONNECTED at "));
  EXPECT_TRUE(IsTimedLine(lines[3], label + " DISCONNECTED at "));
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "Session statistics");
  EXPECT_EQ(lines[6], " connects: 1; requests: 0; errors: 0; attempts to connect from banned IP: 0.");
  EXPECT_TRUE(IsTimedLine(lines[7], "Ambrel SESSION TERMINATED at "));
  EXPECT_EQ(lines[8], "");
}

// SIGINT with a client still connected: orderly end, no disconnect line for it.
TEST(Program, SigintEndsTheRunWithoutDisconnectLines) {
  REQUIRE_PRIVATE_NETWORK();
  Program program;
  program.Start();
  ASSERT_TRUE(program.WaitForLog("SESSION STARTED")) << program.Stderr();
  platform::UniqueFd client = ConnectPort80();
  ASSERT_TRUE(client);
  ASSERT_TRUE(program.WaitForLog(" CONNECTED at "));

  program.Signal(SIGINT);
  EXPECT_EQ(program.Wait(), 0) << program.Stderr();
  std::string log = program.Log();
  EXPECT_EQ(log.find("DISCONNECTED"), std::string::npos) << log;
  EXPECT_NE(log.find("\n connects: 1; requests: 0; errors: 0; attempts to connect from banned IP: 0.\nAmbrel "
                     "SESSION TERMINATED at "),
            std::string::npos)
      << log;
  // The program's end closed our connection.
  char byte;
  EXPECT_LE(::recv(client.get(), &byte, 1, 0), 0);
}

// Port 80 taken: the error box (on standard error when headless) with the
// system's text, the code and the call; no log line; a non-zero exit code.
TEST(Program, TakenPortEndsWithTheErrorBoxAndANonZeroExitCode) {
  REQUIRE_PRIVATE_NETWORK();
  int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  platform::UniqueFd owned(blocker);
  int on = 1;
  ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(80);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(blocker, 1), 0);

  Program program;
  program.Start();
  int code = program.Wait();
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1) << "the program did not end";
  EXPECT_NE(program.Stderr().find("Address already in use (10048), on API 'bind'"), std::string::npos)
      << program.Stderr();
  EXPECT_FALSE(program.HasLog()) << program.Log();
}
