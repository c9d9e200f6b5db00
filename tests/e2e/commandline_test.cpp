// The real program's command line and its places: --help, --version and a
// misuse (streams and exit codes, no display, nothing written); --port and the
// stored Port on the wire in a network namespace of its own; port 80 refused for
// lack of the right, with the advice on standard error; and an installed-like
// copy that keeps its store and log in the user's directories.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/privatenetwork.h"
#include "support/programprocess.h"
#include "support/tempdir.h"

#ifndef AMBREL_PROGRAM
#error "AMBREL_PROGRAM must name the built program"
#endif

using namespace std::chrono_literals;

namespace {

using testsupport::ProgramProcess;
using testsupport::TempDir;

#define REQUIRE_PRIVATE_NETWORK()                                                    \
  do {                                                                               \
    std::string why = testsupport::EnterPrivateNetwork();                            \
    if (!why.empty()) GTEST_SKIP() << "no private network namespace (" << why << ")"; \
  } while (0)

// Files in the program's directory besides the program itself.
std::vector<std::string> Beside(const ProgramProcess& program) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(program.dir().path()))
    if (entry.path().filename() != "ambrel") names.push_back(entry.path().filename().string());
  return names;
}

// One request on a fresh connection: the status line, or "" when none came.
std::string StatusLine(int port) {
  platform::UniqueFd fd = testsupport::ConnectLoopback(port);
  if (!fd) return {};
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return {};
  std::string in;
  char buf[4096];
  for (ssize_t n; in.find("\r\n") == std::string::npos && (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;)
    in.append(buf, static_cast<size_t>(n));
  return in.substr(0, in.find("\r\n"));
}

bool Listening(int port) { return static_cast<bool>(testsupport::ConnectLoopback(port)); }

// Root in the machine's own user namespace can run the program as nobody.
bool CanBecomeNobody() {
  if (::geteuid() != 0) return false;
  std::ifstream map("/proc/self/uid_map");
  unsigned inside = 1, outside = 1, count = 0;
  map >> inside >> outside >> count;
  return inside == 0 && outside == 0 && count == 4294967295u;
}

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
// Without the bind right, whoever we are: out of the bounding set, so the
// program's start cannot gain it.
const std::vector<std::string> kWithoutBindRight = {"setpriv", "--inh-caps=-all", "--ambient-caps=-all",
                                                    "--bounding-set=-net_bind_service"};

// A home of its own for the run, owned by the user the program runs as.
struct Home {
  TempDir dir;
  explicit Home(bool nobody) {
    if (nobody) {
      EXPECT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> Environment() const {
    return {{"HOME", dir.path()},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_STATE_HOME", std::nullopt},
            {"XDG_RUNTIME_DIR", dir.path()}};
  }
};

TEST(CommandLine, HelpVersionAndMisuseAnswerOnTheirStreamsWithoutADisplay) {
  const std::string usage = "Usage: ambrel [--port N] [--help] [--version]\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;    // what standard output starts with
    std::string error;  // what standard error holds ("" for nothing)
  } cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, "Ambrel 0.3\n", ""},
      {{"--port", "8080", "--version"}, 0, "Ambrel 0.3\n", ""},
      {{"--bogus"}, 2, "", "ambrel: unknown argument '--bogus'\n" + usage},
      {{"served"}, 2, "", "ambrel: unknown argument 'served'\n" + usage},
      {{"--port"}, 2, "", "ambrel: --port needs a port number\n" + usage},
      {{"--port", "0"}, 2, "", "ambrel: the port must be a number from 1 to 65535, not '0'\n" + usage},
      {{"--port=65536"}, 2, "", "ambrel: the port must be a number from 1 to 65535, not '65536'\n" + usage},
      {{"--port", "http"}, 2, "", "ambrel: the port must be a number from 1 to 65535, not 'http'\n" + usage},
      {{"--port", "-1"}, 2, "", "ambrel: the port must be a number from 1 to 65535, not '-1'\n" + usage},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    ProgramProcess program(AMBREL_PROGRAM);
    program.arguments = c.args;
    // A display platform that cannot start here: these answers must not need one.
    program.environment = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":99999"}};
    program.Start();
    EXPECT_EQ(program.Wait(15s), c.code);
    EXPECT_EQ(program.Stdout().rfind(c.out, 0), 0u) << program.Stdout();
    if (c.out.empty()) {
      EXPECT_EQ(program.Stdout(), "");
    }
    EXPECT_EQ(program.Stderr(), c.error);
    EXPECT_TRUE(Beside(program).empty()) << "no log or store for a run that does not serve";
  }
  ProgramProcess help(AMBREL_PROGRAM);
  help.arguments = {"--help"};
  help.Start();
  ASSERT_EQ(help.Wait(15s), 0);
  for (const char* option : {"--port N", "-h, --help", "--version"})
    EXPECT_NE(help.Stdout().find(option), std::string::npos) << option << " in\n" << help.Stdout();
}

// --port for this run wins over the stored Port; without it the stored one
// counts; neither is written back by a run that changes nothing.
TEST(CommandLine, PortGivenOrStoredIsServed) {
  REQUIRE_PRIVATE_NETWORK();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* storedPort;  // dword digits, or nullptr for no store
    int served;
  } cases[] = {
      {"--port 8080", {"--port", "8080"}, nullptr, 8080},
      {"--port=8080 over a stored 8081", {"--port=8080"}, "00001f91", 8080},
      {"a stored 8081", {}, "00001f91", 8081},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramProcess program(AMBREL_PROGRAM);
    if (c.storedPort) program.WriteStore(std::string("\"Port\"=dword:") + c.storedPort + "\n");
    const std::string storeBefore = program.dir().read("ambrel.reg");
    program.arguments = c.args;
    program.Start();
    ASSERT_TRUE(program.WaitListening(15s, c.served)) << program.Stderr();
    EXPECT_EQ(StatusLine(c.served), "HTTP/1.1 200 OK");
    EXPECT_FALSE(Listening(80));
    if (c.storedPort && c.served != 8081) {
      EXPECT_FALSE(Listening(8081));
    }
    EXPECT_EQ(program.Stop(), 0) << program.Stderr();
    EXPECT_EQ(program.dir().read("ambrel.reg"), storeBefore);
    EXPECT_NE(program.Log().find("Ambrel SESSION STARTED at "), std::string::npos);
  }
}

// Port 80 without the right to bind it: the start error box on standard error
// with the system's text and code, how to grant the right to this very
// program, and how to use another port; exit code 1, nothing logged.
TEST(CommandLine, Port80WithoutTheRightEndsWithTheAdvice) {
  REQUIRE_PRIVATE_NETWORK();
  const bool nobody = CanBecomeNobody();
  ProgramProcess program(AMBREL_PROGRAM);
  Home home(nobody);
  program.wrapper = nobody ? kAsNobody : kWithoutBindRight;
  program.environment = home.Environment();
  if (nobody) {
    ASSERT_EQ(::chmod(program.dir().path().c_str(), 0755), 0);
  }
  program.Start();
  EXPECT_EQ(program.Wait(15s), 1) << program.Stderr();
  const std::string err = program.Stderr();
  // As nobody the program's directory is not its to write, so the store is the user's.
  const std::string store =
      nobody ? home.dir.path() + "/.config/ambrel/ambrel.reg" : program.dir().file("ambrel.reg");
  for (const std::string& part : {std::string("Permission denied (10013), on API 'bind'"),
                                  "sudo setcap cap_net_bind_service=+ep " + program.exe() + "\n",
                                  std::string("--port 8080"), "the value Port in the store " + store}) {
    EXPECT_NE(err.find(part), std::string::npos) << "'" << part << "' in\n" << err;
  }
  EXPECT_TRUE(Beside(program).empty());
  EXPECT_TRUE(std::filesystem::is_empty(home.dir.path()) ||
              !std::filesystem::exists(home.dir.path() + "/.local/state/ambrel/ambrel.log"));
}

// A copy in a directory it cannot write, run as a normal user with a home of
// its own and no XDG variables: the store is read from ~/.config/ambrel and the
// log, first line included, goes to ~/.local/state/ambrel; nothing beside the program.
TEST(CommandLine, InstalledCopyKeepsItsFilesInTheUsersHome) {
  REQUIRE_PRIVATE_NETWORK();
  const bool nobody = CanBecomeNobody();
  if (!nobody && ::geteuid() == 0) GTEST_SKIP() << "root in a user namespace: no normal user to run as";
  ProgramProcess program(AMBREL_PROGRAM);
  Home home(nobody);
  const std::string configDir = home.dir.path() + "/.config/ambrel";
  std::filesystem::create_directories(configDir);
  // A store the user wrote: the port to serve on, so none needs the bind right.
  {
    std::ofstream(configDir + "/ambrel.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel]\n"
                                                "\"Port\"=dword:00001f92\n\n";
  }
  if (nobody) {
    for (const char* dir : {"/.config", "/.config/ambrel"})
      ASSERT_EQ(::chown((home.dir.path() + dir).c_str(), 65534, 65534), 0);
    program.wrapper = kAsNobody;
  }
  ASSERT_EQ(::chmod(program.dir().path().c_str(), 0555), 0);
  program.environment = home.Environment();
  program.Start();
  ASSERT_TRUE(program.WaitListening(15s, 8082)) << program.Stderr();
  EXPECT_EQ(StatusLine(8082), "HTTP/1.1 200 OK");
  EXPECT_EQ(program.Stop(), 0) << program.Stderr();
  ::chmod(program.dir().path().c_str(), 0700);

  const std::string log = home.dir.read(".local/state/ambrel/ambrel.log");
  EXPECT_EQ(log.rfind("Ambrel SESSION STARTED at ", 0), 0u) << log;
  EXPECT_NE(log.find("Ambrel SESSION TERMINATED at "), std::string::npos) << log;
  EXPECT_EQ(testsupport::PermissionBits(home.dir.path() + "/.local/state/ambrel"), 0700u);
  EXPECT_TRUE(Beside(program).empty());
}

}  // namespace
