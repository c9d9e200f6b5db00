// The real program on stores that are damaged in part or as a whole: a value
// that cannot be read keeps its default and the rest load; a root that cannot
// be read, a store that is no settings file at all, a FIFO or a device in its
// place start the program on the folder a new install shares, never on "/".
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/privatenetwork.h"
#include "support/programprocess.h"
#include "support/tempdir.h"

#ifndef AMBREL_PROGRAM
#error "AMBREL_PROGRAM must name the built program"
#endif

using namespace std::chrono_literals;

namespace {

// A HTTP/1.0 GET of the path on port 80; what came until the close.
std::string Get(const std::string& path) {
  platform::UniqueFd fd = testsupport::ConnectLoopback(80);
  if (!fd) return "no connection: " + std::string(std::strerror(errno));
  const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return "not sent";
  timeval wait{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

std::string Body(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}  // namespace

TEST(DamagedStore, AValueThatCannotBeReadKeepsItsDefaultAndNeverOpensTheShare) {
  const std::string why = testsupport::EnterPrivateNetwork();
  if (!why.empty()) GTEST_SKIP() << "no private network namespace (" << why << ")";
  testsupport::TempDir places;
  places.write("home/Public/marker.txt", "public");
  places.write("root/marker.txt", "root");
  const std::string root = testsupport::StoreTextLine("RC", "C:" + places.file("root"));
  const std::string banned = "\"UIPF\"=dword:00000001\n\"WrongIPListLen\"=dword:00000001\n";
  const std::string banList = "\n[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel\\WrongIPs]\n\"IP0\"=\"127.0.0.1\"\n";

  struct Row {
    const char* name;
    std::function<void(testsupport::ProgramProcess&)> store;
    std::string served;   // the marker's text, or "" when nothing is answered (banned)
    std::string unread;   // the values the read error box names, "" for none
  };
  const Row rows[] = {
      {"a root of another type", [&](auto& p) { p.WriteStore("\"RC\"=dword:00000001\n"); }, "public", "RC"},
      {"a root with a broken escape", [&](auto& p) { p.WriteStore("\"RC\"=\"C:\\x\"\n"); }, "public", "RC"},
      {"a root that is not UTF-8", [&](auto& p) { p.WriteStore("\"RC\"=\"C:\\\\\xFF\"\n"); }, "public", "RC"},
      {"a flag of two digits beside a good root", [&](auto& p) { p.WriteStore(root + "\n\"LF\"=dword:1\n"); }, "root",
       "LF"},
      {"a damaged text keeps the ban list on",
       [&](auto& p) { p.WriteStore(root + "\n\"ICURL\"=\"\xC0\"\n" + banned + banList); }, "", "ICURL"},
      {"a file that is no settings file", [&](auto& p) { p.dir().write("ambrel.reg", "[not a store\n"); }, "public", ""},
      {"a FIFO in the store's place",
       [&](auto& p) { ASSERT_EQ(::mkfifo(p.dir().file("ambrel.reg").c_str(), 0600), 0); }, "public", ""},
      {"a device in the store's place",
       [&](auto& p) { std::filesystem::create_symlink("/dev/zero", p.dir().file("ambrel.reg")); }, "public", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::ProgramProcess program(AMBREL_PROGRAM);
    program.environment = {{"HOME", places.file("home")}, {"XDG_CONFIG_HOME", std::nullopt}};
    ASSERT_NO_FATAL_FAILURE(row.store(program));
    program.Start();
    ASSERT_TRUE(program.WaitListening(15s)) << program.Stderr();
    const std::string answer = Get("/marker.txt");
    EXPECT_EQ(Body(answer), row.served) << answer;
    // The read error box (on standard error when headless) names exactly the values that kept their defaults.
    const std::string err = program.Stderr();
    if (row.unread.empty()) {
      EXPECT_EQ(err.find("Не прочитаны значения"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("Не прочитаны значения: " + row.unread + "\n"), std::string::npos) << err;
    }
    EXPECT_EQ(program.Stop(), 0) << program.Stderr();
  }
}

// A new install (no store at all) shares the public folder, so /etc/passwd is
// no longer anyone's; a store that names "C:" keeps serving the whole file system.
TEST(DamagedStore, ANewInstallSharesThePublicFolderAndAStoredRootIsKept) {
  const std::string why = testsupport::EnterPrivateNetwork();
  if (!why.empty()) GTEST_SKIP() << "no private network namespace (" << why << ")";
  testsupport::TempDir places;
  places.write("home/Public/marker.txt", "public");
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "a store naming C:" : "no store");
    testsupport::ProgramProcess program(AMBREL_PROGRAM);
    program.environment = {{"HOME", places.file("home")}, {"XDG_CONFIG_HOME", std::nullopt}};
    if (stored) program.WriteStore("\"RC\"=\"C:\"\n");
    program.Start();
    ASSERT_TRUE(program.WaitListening(15s)) << program.Stderr();
    const std::string passwd = Get("/etc/passwd");
    if (stored) {
      EXPECT_EQ(passwd.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << passwd;
    } else {
      EXPECT_EQ(Body(Get("/marker.txt")), "public");
      EXPECT_EQ(passwd.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << passwd;
    }
    EXPECT_EQ(program.Stop(), 0) << program.Stderr();
  }
}
