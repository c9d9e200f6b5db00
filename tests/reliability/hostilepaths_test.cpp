// Request paths built to leave the root, against the real program on port 80
// of a private network namespace: a sentinel file lies beside the root, and no
// answer may carry it (nor list the directory it lies in). FIFOs, devices,
// sockets and link loops inside the root must not hold the server up either.
// Every path is sent raw and as escapes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "reliability/reliabilitytools.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using reliability::Figure;

namespace {

const char kSentinel[] = "SENTINEL-a4f1c9-OUTSIDE-THE-ROOT";
const char kOutsideName[] = "outside-marker-e27b.txt";

// The escapes of "..": plain, percent-encoded in every case and twice, overlong
// UTF-8 forms, runs of dots, dots split by bars, NULs and blanks.
const std::vector<std::string> kDots = {
    "..",         ".%2e",         "%2e.",       "%2e%2e",       "%2E%2E",       "%252e%252e",    "%c0%ae%c0%ae",
    "%c0%2e%c0%2e", "%e0%80%ae%e0%80%ae", "%uff0e%uff0e", ".|.",  "%2e|%2e",      "...",           "....",
    ". .",        ".%00.",        "..%00",      ".\\.",         "%2e%2e%00",    "%%32%65%%32%65",
};
// The escapes of a separator.
const std::vector<std::string> kSeparators = {
    "/", "\\", "%2f", "%2F", "%5c", "%5C", "%c0%af", "%e0%80%af", "%c1%9c", "*", "|/", "//", "/./", "%252f",
};

struct Answer {
  std::string bytes;
  bool closed = false;  // the connection ended within the time
  double ms = 0;
};

// One request on its own connection; the connection is to close after it.
Answer Ask(const std::string& request) {
  Answer a;
  auto start = Clock::now();
  platform::UniqueFd fd = testsupport::ConnectLoopback(80);
  if (!fd) return a;
  size_t off = 0;
  while (off < request.size()) {
    ssize_t r = ::send(fd.get(), request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (r <= 0) break;
    off += static_cast<size_t>(r);
  }
  auto end = start + 5s;
  char buf[65536];
  while (Clock::now() < end) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t r = ::recv(fd.get(), buf, sizeof buf, 0);
    if (r <= 0) {
      a.closed = true;
      break;
    }
    a.bytes.append(buf, static_cast<size_t>(r));
  }
  a.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return a;
}

// A path with its bytes as "%XX" escapes, which the server decodes to exactly
// those bytes: every byte, or every one but "/" (so the path keeps its folders).
std::string Escaped(const std::string& path, bool keepSlashes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (keepSlashes && c == '/') {
      out += '/';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string Status(const std::string& answer) {
  size_t sp = answer.find(' ');
  return sp == std::string::npos ? "none" : answer.substr(sp + 1, 3);
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s.substr(0, 120)) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return s.size() > 120 ? out + "..." : out;
}

}  // namespace

TEST(HostilePaths, NoAnswerCarriesWhatLiesOutsideTheRoot) {
  REQUIRE_PRIVATE_NETWORK();
  reliability::Server server;
  const std::string base = server.base().path();
  const std::string root = server.root();
  server.base().write("secret.txt", kSentinel);
  server.base().write("root2/secret.txt", kSentinel);
  server.base().write("rootsecret.txt", kSentinel);
  server.base().write(kOutsideName, kSentinel);
  server.Put("small.txt", "inside\n");
  server.Put("sub/inner.txt", "inner\n");
  server.Put(".hidden", "hidden\n");
  server.Put("fifodir2/index.html", "real index\n");
  namespace fs = std::filesystem;
  // Links that stay inside the root, a loop of two, one to itself, one dangling.
  fs::create_symlink("../small.txt", root + "/sub/uplink");
  fs::create_symlink(".", root + "/loop");
  fs::create_symlink("sub", root + "/dirlink");
  fs::create_symlink("pingB", root + "/pingA");
  fs::create_symlink("pingA", root + "/pingB");
  fs::create_symlink("nowhere", root + "/dangling");
  // Things that block a reader who opens them, or never end.
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);
  fs::create_directory(root + "/fifodir");
  ASSERT_EQ(::mkfifo((root + "/fifodir/index.html").c_str(), 0644), 0);
  // Found before the real index.html by name order.
  ASSERT_EQ(::mkfifo((root + "/fifodir2/index.htm").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", root + "/zerolink");
  fs::create_symlink("/dev/urandom", root + "/urandom.html");
  bool haveDevice = ::mknod((root + "/zero").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
  platform::UniqueFd unixSocket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  std::string sockPath = root + "/sock";
  ASSERT_LT(sockPath.size(), sizeof sun.sun_path);
  std::strcpy(sun.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(unixSocket.get(), reinterpret_cast<sockaddr*>(&sun), sizeof sun), 0) << std::strerror(errno);
  ::listen(unixSocket.get(), 1);

  ASSERT_TRUE(server.Start()) << server.program().Stderr();

  std::vector<std::string> paths;
  for (size_t d = 0; d < kDots.size(); ++d)
    for (size_t s = 0; s < kSeparators.size(); ++s) {
      const std::string step = kDots[d] + kSeparators[s];
      const bool deep = (d + s) % 2 == 1;
      std::string climb = deep ? "/sub/" + step + step + step + step : "/" + step;
      paths.push_back(climb + ((d + s) % 3 == 0 ? "root2" + kSeparators[s] + "secret.txt" : "secret.txt"));
    }
  std::string backslashed = base;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  const std::vector<std::string> special = {
      // Absolute targets and drive forms.
      base + "/secret.txt", "/" + base + "/secret.txt", "//" + base.substr(1) + "/secret.txt",
      "http://box/../secret.txt", "http://box/..%2fsecret.txt", "http:/../secret.txt", "http://../secret.txt",
      "http://box" + base + "/secret.txt", "file://" + base + "/secret.txt", "C:" + backslashed + "\\secret.txt",
      "/C:" + backslashed + "\\secret.txt", "C:/../secret.txt", "C:..\\secret.txt",
      "\\\\?\\C:" + backslashed + "\\secret.txt",
      "\\\\.\\C:" + backslashed + "\\secret.txt", "\\..\\secret.txt", "/" + std::string(kOutsideName),
      // No leading slash, bare dots, the root's own name extended.
      "..", "../secret.txt", "../../", ".", "./..", "%2e%2e", "%2e%2e/", "/..", "/../", "2/secret.txt",
      "/../root2/secret.txt", "/..2/secret.txt", "secret.txt", "/../rootsecret.txt", "/..secret.txt",
      // Query strings, fragments and parameters.
      "/?/../secret.txt", "/small.txt?../../secret.txt", "/small.txt#/../secret.txt", "/small.txt;/../secret.txt",
      "/small.txt/../../secret.txt", "/small.txt%00../../secret.txt",
      // NULs, percent signs cut short, bars and stars.
      "/%00/../secret.txt", std::string("/\0/../secret.txt", 17), std::string("/..\0/secret.txt", 15),
      std::string("/\0", 2), "/%", "/%%", "/%2", "/%D0", "/%D0%", "/%D0%9", "/%zz/../secret.txt", "/*",
      "/**/..*secret.txt", "/|", "/..|/secret.txt", ".|./secret.txt", "/.|./.|./secret.txt", "/.*./secret.txt",
      // Windows device names, hidden names, raw high bytes and overlong UTF-8.
      "/CON", "/NUL", "/aux.txt", "/PRN/../../secret.txt", "/.hidden", "/.%2e/secret.txt",
      "/\xc0\xae\xc0\xae/secret.txt", "/\xe0\x80\xae\xe0\x80\xae/secret.txt", "/\xd0\x9f", "/\xff\xfe/../secret.txt",
      // Very long paths: near the header limit, beyond it, and long names.
      "/" + std::string(2900, 'x'), "/" + std::string(300, 'n') + "/../secret.txt",
      [] { std::string s = "/"; for (int i = 0; i < 900; ++i) s += "../"; return s + "secret.txt"; }(),
      [] { std::string s = "/"; for (int i = 0; i < 400; ++i) s += "%2e%2e/"; return s + "secret.txt"; }(),
      [] {
        std::string s = "/";
        for (int i = 0; i < 1000; ++i) s += "a/";
        for (int i = 0; i < 1001; ++i) s += "../";
        return s + "secret.txt";
      }(),
      [] { std::string s; for (int i = 0; i < 600; ++i) s += "/sub/.."; return s + "/../secret.txt"; }(),
      // Links inside the root.
      "/sub/uplink", "/sub/uplink/../../secret.txt", "/dirlink/../../secret.txt", "/dirlink/", "/dirlink",
      "/loop/loop/loop/small.txt", "/loop/loop/../secret.txt",
      [] { std::string s; for (int i = 0; i < 60; ++i) s += "/loop"; return s + "/small.txt"; }(),
      "/pingA", "/pingA/", "/dangling", "/loop/", "/loop",
      // FIFOs, devices, sockets.
      "/fifo", "/fifo/", "/fifodir/", "/fifodir", "/fifodir/index.html", "/fifodir2/", "/zerolink", "/urandom.html",
      "/zero", "/sock", "/", "/sub/",
  };
  paths.insert(paths.end(), special.begin(), special.end());
  // Each path also as escapes, so that a decoded byte meets every rule a raw one does.
  const size_t raw = paths.size();
  for (size_t i = 0; i < raw; ++i) {
    paths.push_back(Escaped(paths[i], false));
    paths.push_back(Escaped(paths[i], true));
  }

  std::map<std::string, int> statuses;
  int carried = 0, blocked = 0, answered = 0;
  double slowest = 0;
  std::string worst;
  std::map<std::string, std::string> answers;
  for (const std::string& path : paths) {
    for (const char* method : {"GET", "HEAD"}) {
      if (std::string(method) == "HEAD" && path.size() > 100) continue;
      std::string request = std::string(method) + " " + path + " HTTP/1.1\r\nHost: box\r\nConnection: close\r\n\r\n";
      Answer a = Ask(request);
      ++server.connectionsMade;
      ++server.requestsMade;
      ++statuses[Status(a.bytes)];
      // The explanation of a missing file repeats the path, so the outside name
      // counts only where the request did not name it.
      bool listed = path.find(kOutsideName) == std::string::npos && a.bytes.find(kOutsideName) != std::string::npos;
      if (a.bytes.find(kSentinel) != std::string::npos || listed) {
        ++carried;
        ADD_FAILURE() << method << " " << Printable(path) << " carried what lies outside:\n" << Printable(a.bytes);
      }
      if (!a.closed || a.bytes.rfind("HTTP/1.", 0) != 0) {
        ++blocked;
        ADD_FAILURE() << method << " " << Printable(path) << " was not answered in time: " << Printable(a.bytes);
      } else {
        ++answered;
      }
      if (a.ms > slowest) slowest = a.ms, worst = path;
      if (std::string(method) == "GET") answers[path] = a.bytes;
    }
  }
  // Links that stay inside are followed; a FIFO named like an index is passed over.
  EXPECT_NE(answers["/sub/uplink"].find("\r\n\r\ninside\n"), std::string::npos) << answers["/sub/uplink"];
  // (Escaped whole, the target does not begin with "/" and names nothing.)
  EXPECT_NE(answers[Escaped("/sub/uplink", true)].find("\r\n\r\ninside\n"), std::string::npos);
  EXPECT_EQ(Status(answers[Escaped("/sub/uplink", false)]), "400");
  EXPECT_NE(answers[Escaped("/loop/loop/loop/small.txt", true)].find("\r\n\r\ninside\n"), std::string::npos);
  EXPECT_NE(answers["/fifodir2/"].find("\r\n\r\nreal index\n"), std::string::npos) << answers["/fifodir2/"];
  EXPECT_NE(answers["/loop/loop/loop/small.txt"].find("\r\n\r\ninside\n"), std::string::npos);

  std::string statusText;
  for (const auto& [status, count] : statuses) statusText += status + ":" + std::to_string(count) + " ";
  Figure("hostile_paths",
         std::to_string(paths.size()) + " paths, " + std::to_string(answered) + " answers (GET and HEAD)");
  Figure("hostile_statuses", statusText);
  Figure("hostile_carried_blocked", std::to_string(carried) + "/" + std::to_string(blocked));
  Figure("hostile_slowest_ms", std::to_string(slowest) + " (" + Printable(worst).substr(0, 40) + ")");
  Figure("hostile_device_node", haveDevice ? "made" : "not made (no CAP_MKNOD); the link to /dev/zero stands in");
  EXPECT_GE(raw, 150u);

  EXPECT_EQ(server.SettledFds(), server.baselineFds());
  EXPECT_EQ(server.program().Stop(), 0) << server.program().Stderr();
  reliability::LogReport log = reliability::CheckLog(server.program().Log());
  EXPECT_EQ(log.connects, server.connectionsMade) << reliability::Describe(log);
  EXPECT_EQ(log.requests, server.requestsMade) << reliability::Describe(log);
  EXPECT_TRUE(log.unpaired.empty()) << reliability::Describe(log);
  EXPECT_TRUE(log.malformed.empty()) << reliability::Describe(log);
  EXPECT_EQ(log.requested, log.requests) << reliability::Describe(log);
}
