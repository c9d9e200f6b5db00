// Reverse names in connection lines. In a private network namespace the name
// service answers at once (no DNS reachable); a private mount namespace points
// it at a name server of the test's own that answers late or never.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sys/uniquefd.h"
#include "support/privatenetwork.h"
#include "support/serverfixture.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RemoteHost, AnAddressWithoutANameLeavesTwoBlanks) {
  std::string why = testsupport::EnterPrivateNetwork();
  if (!why.empty()) GTEST_SKIP() << "no private network namespace (" << why << ")";
  testsupport::TestServer<> server([](TServerHost& h) { h.LogRemoteHosts = true; });
  testsupport::RawClient c;
  // 127.0.0.55 is a loopback address that /etc/hosts does not name.
  ASSERT_TRUE(c.Connect(server.port(), "127.0.0.55"));
  std::string label = "127.0.0.55:" + std::to_string(c.LocalPort());
  ASSERT_TRUE(server.WaitForLog(label + "  CONNECTED at ")) << server.LogText();
  c.Close();
  EXPECT_TRUE(server.WaitForLog(label + "  DISCONNECTED at ")) << server.LogText();
}

namespace {

constexpr const char* kServerAddress = "127.0.0.53";

// A name server on 127.0.0.53:53 answering PTR questions from a table: a name
// after a delay, or nothing at all; a question it does not know gets NXDOMAIN.
class SlowNameServer {
 public:
  struct Answer {
    std::string name;  // empty: never answered
    std::chrono::milliseconds delay;
  };
  explicit SlowNameServer(std::map<std::string, Answer> table) : table_(std::move(table)) {
    fd_ = platform::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    ::inet_pton(AF_INET, kServerAddress, &at.sin_addr);
    if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~SlowNameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& error() const { return error_; }
  int Questions(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_[name];
  }

 private:
  struct Due {
    Clock::time_point when;
    std::string reply;
    sockaddr_in to;
  };
  // The question's name in dotted form, and where the question section ends.
  static std::string QuestionName(const std::string& q, size_t& end) {
    std::string name;
    size_t i = 12;
    while (i < q.size() && q[i] != 0) {
      size_t len = static_cast<unsigned char>(q[i]);
      if (!name.empty()) name += '.';
      name += q.substr(i + 1, len);
      i += len + 1;
    }
    end = i + 5;  // the root label, type and class
    return name;
  }
  static std::string Encode(const std::string& name) {
    std::string out;
    size_t start = 0;
    while (start < name.size()) {
      size_t dot = name.find('.', start);
      if (dot == std::string::npos) dot = name.size();
      out += static_cast<char>(dot - start);
      out += name.substr(start, dot - start);
      start = dot + 1;
    }
    return out + '\0';
  }
  static std::string Reply(const std::string& q, size_t end, const std::string& name) {
    std::string r = q.substr(0, end);
    r[2] = static_cast<char>(0x81);                 // an answer, recursion desired
    r[3] = static_cast<char>(name.empty() ? 0x83 : 0x80);  // recursion available; NXDOMAIN
    r[6] = 0;
    r[7] = name.empty() ? 0 : 1;
    r[8] = r[9] = r[10] = r[11] = 0;
    if (name.empty()) return r;
    std::string data = Encode(name);
    r += std::string("\xc0\x0c\x00\x0c\x00\x01\x00\x00\x0e\x10", 10);  // the question's name, PTR, IN, 1 h
    r += static_cast<char>(data.size() >> 8);
    r += static_cast<char>(data.size() & 0xff);
    return r + data;
  }
  void Serve() {
    std::vector<Due> due;
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char buf[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 12) {
          std::string q(buf, static_cast<size_t>(n));
          size_t end = 0;
          std::string name = QuestionName(q, end);
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++asked_[name];
          }
          auto known = table_.find(name);
          if (known == table_.end())
            due.push_back({Clock::now(), Reply(q, end, ""), from});
          else if (!known->second.name.empty())
            due.push_back({Clock::now() + known->second.delay, Reply(q, end, known->second.name), from});
        }
      }
      const Clock::time_point now = Clock::now();
      std::erase_if(due, [&](const Due& d) {
        if (d.when > now) return false;
        ::sendto(fd_.get(), d.reply.data(), d.reply.size(), 0, reinterpret_cast<const sockaddr*>(&d.to), sizeof d.to);
        return true;
      });
    }
  }
  std::map<std::string, Answer> table_;
  platform::UniqueFd fd_;
  std::string error_;
  std::mutex mutex_;
  std::map<std::string, int> asked_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// This process's own /etc/resolv.conf (the test's name server) and /etc/hosts
// (localhost alone), in a mount namespace of its own, made once for every test
// of the process; empty on success.
std::string EnterPrivateResolver() {
  static const std::string result = []() -> std::string {
    std::string why = testsupport::EnterPrivateNetwork();
    if (!why.empty()) return "no private network namespace (" + why + ")";
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mount: ") + std::strerror(errno);
    static const testsupport::TempDir dir;
    const std::string resolv = dir.write("resolv.conf", std::string("nameserver ") + kServerAddress + "\n");
    const std::string hosts = dir.write("hosts", "127.0.0.1 localhost\n");
    for (auto [file, over] : {std::pair{resolv, "/etc/resolv.conf"}, std::pair{hosts, "/etc/hosts"}})
      if (::mount(file.c_str(), over, nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind mount over ") + over + ": " + std::strerror(errno);
    return std::string();
  }();
  return result;
}

// From the request, sent right after the connect, to the end of its answer.
std::chrono::milliseconds TimeToAnswer(testsupport::RawClient& c) {
  const Clock::time_point start = Clock::now();
  if (!c.Send("GET /nothing-here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) return std::chrono::hours(1);
  if (c.ReadUntilClose(15s).rfind("HTTP/1.1 404 ", 0) != 0) return std::chrono::hours(1);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

}  // namespace

// Where the line of the connection from `from`, "from:port NAME WHAT at", is in the log; npos when it is not.
size_t LineAt(const std::string& log, const std::string& from, int port, const std::string& name, const char* what) {
  return log.find(from + ":" + std::to_string(port) + " " + name + " " + what + " at ");
}

// A name server that does not answer holds no client: each is answered at
// once and its connect line waits at most the short time for the name. A name
// that comes in time is logged as always, and one that comes late serves the
// connections after it. A connection's disconnect line never comes before its
// connect line.
TEST(RemoteHost, ANameServerThatDoesNotAnswerHoldsNoClientLong) {
  std::string why = EnterPrivateResolver();
  if (!why.empty()) GTEST_SKIP() << why;
  SlowNameServer names({
      {"66.0.0.127.in-addr.arpa", {"", 0ms}},
      {"77.0.0.127.in-addr.arpa", {"printer.home.arpa", 100ms}},
      {"88.0.0.127.in-addr.arpa", {"late.home.arpa", 700ms}},
  });
  ASSERT_EQ(names.error(), "");
  testsupport::TestServer<> server([](TServerHost& h) { h.LogRemoteHosts = true; });

  struct Case {
    const char* from;
    const char* name;  // as the connect and disconnect lines carry it
    bool waits;        // its connect line waits the whole short time
  } cases[] = {
      {"127.0.0.66", "", true},                    // the wait given up
      {"127.0.0.66", "", false},                   // remembered: no wait
      {"127.0.0.77", "printer.home.arpa", false},  // in time
      {"127.0.0.77", "printer.home.arpa", false},
      {"127.0.0.88", "", true},                    // too late for this one
      {"127.0.0.1", "localhost", false},           // /etc/hosts
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.from);
    testsupport::RawClient c;
    const Clock::time_point connected = Clock::now();
    ASSERT_TRUE(c.Connect(server.port(), k.from));
    EXPECT_LT(TimeToAnswer(c), 150ms);
    EXPECT_TRUE(server.WaitForLog(std::string(k.from) + ":" + std::to_string(c.LocalPort()) + " " + k.name +
                                  " CONNECTED at "))
        << server.LogText();
    const auto lineAfter = Clock::now() - connected;
    EXPECT_LT(lineAfter, k.waits ? 1000ms : 250ms);
    if (k.waits) {
      EXPECT_GE(lineAfter, 250ms);
    }
    EXPECT_TRUE(server.WaitForLog(std::string(k.from) + ":" + std::to_string(c.LocalPort()) + " " + k.name +
                                  " DISCONNECTED at "))
        << server.LogText();
    const std::string log = server.LogText();
    EXPECT_LT(LineAt(log, k.from, c.LocalPort(), k.name, "CONNECTED"),
              LineAt(log, k.from, c.LocalPort(), k.name, "DISCONNECTED"));
  }
  // Asked once: the second connection from there was named from memory.
  EXPECT_EQ(names.Questions("77.0.0.127.in-addr.arpa"), 1);

  // The late answer has come meanwhile and names the next connection from there.
  testsupport::PumpFor(800ms);
  testsupport::RawClient c;
  ASSERT_TRUE(c.Connect(server.port(), "127.0.0.88"));
  EXPECT_LT(TimeToAnswer(c), 150ms);
  EXPECT_TRUE(server.WaitForLog("127.0.0.88:" + std::to_string(c.LocalPort()) + " late.home.arpa CONNECTED at "))
      << server.LogText();
}

// Forty connections from new addresses behind a name server that never
// answers: a client beside them is answered at once. Each of the forty leaves
// before its name could come, and its connect line, written without a name
// after the short time, still comes before its disconnect line.
TEST(RemoteHost, FortyNewAddressesDoNotStallABystander) {
  std::string why = EnterPrivateResolver();
  if (!why.empty()) GTEST_SKIP() << why;
  constexpr int kNew = 40;
  std::map<std::string, SlowNameServer::Answer> silent;
  for (int i = 0; i < kNew; ++i) silent[std::to_string(100 + i) + ".0.0.127.in-addr.arpa"] = {"", 0ms};
  SlowNameServer names(silent);
  ASSERT_EQ(names.error(), "");
  testsupport::TestServer<> server([](TServerHost& h) { h.LogRemoteHosts = true; });
  testsupport::RawClient bystander;
  ASSERT_TRUE(bystander.Connect(server.port()));
  ASSERT_TRUE(server.WaitForLog(":" + std::to_string(bystander.LocalPort()) + " localhost CONNECTED at "));

  std::vector<testsupport::RawClient> clients(kNew);
  for (int i = 0; i < kNew; ++i)
    ASSERT_TRUE(clients[i].Connect(server.port(), ("127.0.0." + std::to_string(100 + i)).c_str()));
  const Clock::time_point asked = Clock::now();
  EXPECT_LE(TimeToAnswer(bystander), 50ms);
  std::printf("figure: bystander answered in %.2f ms beside %d new addresses\n",
              std::chrono::duration<double, std::milli>(Clock::now() - asked).count(), kNew);
  std::vector<int> ports;
  for (testsupport::RawClient& c : clients) {
    ports.push_back(c.LocalPort());
    c.Close();
  }
  ASSERT_TRUE(testsupport::PumpUntil([&] { return server.host().Parsers->Count() == 0; }));
  ASSERT_TRUE(server.WaitForLog("127.0.0." + std::to_string(100 + kNew - 1) + ":" + std::to_string(ports.back()) +
                                "  DISCONNECTED at ", 3s))
      << server.LogText();
  const std::string log = server.LogText();
  for (int i = 0; i < kNew; ++i) {
    SCOPED_TRACE(i);
    const std::string from = "127.0.0." + std::to_string(100 + i);
    const size_t connected = LineAt(log, from, ports[i], "", "CONNECTED");
    ASSERT_NE(connected, std::string::npos) << log;
    EXPECT_LT(connected, LineAt(log, from, ports[i], "", "DISCONNECTED")) << log;
    EXPECT_GE(names.Questions(std::to_string(100 + i) + ".0.0.127.in-addr.arpa"), 1);
  }
}
