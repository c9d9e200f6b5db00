// The real program on port 80 of a private network namespace under load: many
// keep-alive clients at once, slow senders beside a normal client, downloads
// abandoned at random points, a pipelining client that never reads, and files
// that change size while they are sent. After each: descriptors back at the
// baseline, resident memory near it, counters equal to what the clients did,
// every log line complete.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <iterator>
#include <sstream>
#include <thread>

#include "reliability/reliabilitytools.h"
#include "support/httpdates.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using reliability::ExpectSettled;
using reliability::Figure;
using reliability::kRssSlackKiB;
using testsupport::MaskDates;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: box\r\n\r\n"; }

struct Kind {
  std::string request;
  bool head;
  std::string expected;  // the answer the idle server gives, its Date masked
};

// Requests of every answer kind, with the answers the idle server gives them.
// Answers are compared with these masked, as they come at other moments.
std::vector<Kind> AnswerKinds(reliability::Server& server) {
  std::vector<Kind> kinds = {
      {Get("/small.txt"), false, ""},
      {Get("/site/"), false, ""},
      {"HEAD /small.txt HTTP/1.1\r\n\r\n", true, ""},
      {Get("/missing.html"), false, ""},
      {Get("/list/"), false, ""},
      {"OPTIONS / HTTP/1.1\r\n\r\n", false, ""},
  };
  for (Kind& k : kinds) {
    k.expected = MaskDates(reliability::Fetch(k.request, k.head));
    ++server.connectionsMade;
    ++server.requestsMade;
  }
  return kinds;
}

void MakeSmallSite(reliability::Server& server) {
  server.Put("small.txt", "small file contents\n");
  server.Put("site/index.html", "<html><body>index</body></html>\n");
  for (int i = 0; i < 20; ++i) server.Put("list/entry" + std::to_string(i) + ".bin", std::string(i * 100, 'x'));
}

}  // namespace

// 5,000 clients hold their connections open together and each makes several
// requests over it; every answer equals the one the idle server gave.
TEST(Load, FiveThousandKeepAliveClients) {
  REQUIRE_PRIVATE_NETWORK();
  const int kClients = 5000;
  const int kRequests = 4 * reliability::SoakScale();
  long limit = testsupport::RaiseDescriptorLimit();
  if (limit < 2 * kClients + 200) GTEST_SKIP() << "descriptor limit " << limit << " is too low";

  reliability::Server server;
  MakeSmallSite(server);
  ASSERT_TRUE(server.Start()) << server.program().Stderr();
  std::vector<Kind> kinds = AnswerKinds(server);
  ASSERT_EQ(kinds[0].expected.substr(0, 15), "HTTP/1.1 200 OK");
  ASSERT_NE(kinds[1].expected.find("<html><body>index</body></html>\n"), std::string::npos);

  // Three rounds on one server: what the first round leaves resident the
  // allocator reuses, so later rounds must not add to it.
  const int kRounds = 3;
  std::vector<long> rssAfter;
  for (int round = 0; round < kRounds; ++round) {
    struct Client {
      platform::UniqueFd fd;
      bool connected = false;
      int done = 0;  // answers received
      std::string in;
    };
    std::vector<Client> clients(kClients);
    reliability::Poller poller;
    auto start = Clock::now();
    for (int i = 0; i < kClients; ++i) {
      clients[i].fd = reliability::StartConnect();
      ASSERT_TRUE(clients[i].fd) << "client " << i << ": " << std::strerror(errno);
      poller.Add(clients[i].fd.get(), EPOLLOUT | EPOLLIN, static_cast<uint64_t>(i));
    }
    server.connectionsMade += kClients;

    auto kindOf = [&](int client, int request) -> const Kind& {
      return kinds[static_cast<size_t>(client + request) % kinds.size()];
    };
    auto send = [&](int i) {
      const std::string& r = kindOf(i, clients[i].done).request;
      return ::send(clients[i].fd.get(), r.data(), r.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(r.size());
    };

    int finished = 0, wrong = 0, failed = 0;
    int peakFds = 0;
    auto deadline = Clock::now() + 120s;
    char buf[65536];
    while (finished + failed < kClients && Clock::now() < deadline) {
      for (const epoll_event& ev : poller.Wait(100, 4096)) {
        int i = static_cast<int>(ev.data.u64);
        Client& c = clients[i];
        if (!c.connected) {
          int err = 0;
          socklen_t len = sizeof err;
          ::getsockopt(c.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
          if (err != 0 || !(ev.events & EPOLLOUT)) {
            ++failed;
            poller.Remove(c.fd.get());
            continue;
          }
          c.connected = true;
          poller.Modify(c.fd.get(), EPOLLIN, static_cast<uint64_t>(i));
          if (!send(i)) ++failed;
          continue;
        }
        ssize_t r = ::recv(c.fd.get(), buf, sizeof buf, 0);
        if (r <= 0) {
          if (r < 0 && errno == EAGAIN) continue;
          ++failed;
          poller.Remove(c.fd.get());
          continue;
        }
        c.in.append(buf, static_cast<size_t>(r));
        const Kind& k = kindOf(i, c.done);
        long n = reliability::AnswerLength(c.in, k.head);
        if (n == 0) continue;
        if (n < 0 || MaskDates(c.in.substr(0, static_cast<size_t>(n))) != k.expected) ++wrong;
        c.in.erase(0, n < 0 ? c.in.size() : static_cast<size_t>(n));
        if (++c.done == kRequests) {
          ++finished;
          // The connection stays open until every client is done.
          poller.Remove(c.fd.get());
        } else if (!send(i)) {
          ++failed;
        }
      }
      peakFds = std::max(peakFds, server.program().DescriptorCount());
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    server.requestsMade += static_cast<long>(kClients) * kRequests;
    EXPECT_EQ(finished, kClients) << "failed " << failed;
    EXPECT_EQ(wrong, 0);
    // All of them were open at the same moment.
    EXPECT_GE(peakFds, server.baselineFds() + kClients);
    if (round == 0) Figure("keepalive_clients", std::to_string(kClients));
    if (round == 0) Figure("keepalive_requests", std::to_string(static_cast<long>(kClients) * kRequests));
    if (round == 0) Figure("keepalive_seconds", std::to_string(seconds));
    if (round == 0) Figure("keepalive_peak_fds", std::to_string(peakFds));
    if (round == 0) Figure("keepalive_peak_rss_kib", std::to_string(server.program().ResidentKiB()));

    for (Client& c : clients) c.fd.reset();
    EXPECT_EQ(server.SettledFds(), server.baselineFds()) << "round " << round;
    rssAfter.push_back(server.program().ResidentKiB());
  }
  Figure("keepalive_rss_kib_after_each_round", std::to_string(rssAfter[0]) + "/" + std::to_string(rssAfter[1]) + "/" +
                                                    std::to_string(rssAfter[2]));
  EXPECT_LE(rssAfter[2], rssAfter[0] + 2048) << "resident memory grows round by round";
  ExpectSettled(server, "keepalive");
}

// 500 clients send their request one byte a second; a normal client beside
// them is answered as fast as when the server is idle (within twice the idle
// median). Then each slow client sends the rest and gets its whole answer.
TEST(Load, SlowSendersDoNotDelayANormalClient) {
  REQUIRE_PRIVATE_NETWORK();
  const int kSlow = 500;
  const int kSeconds = 6 * reliability::SoakScale();
  testsupport::RaiseDescriptorLimit();

  reliability::Server server;
  MakeSmallSite(server);
  ASSERT_TRUE(server.Start()) << server.program().Stderr();
  const std::string request = Get("/small.txt");
  const std::string expected = MaskDates(reliability::Fetch(request));
  ++server.connectionsMade, ++server.requestsMade;
  ASSERT_EQ(expected.substr(0, 15), "HTTP/1.1 200 OK");
  // Longer than the bytes the slow clients send one a second.
  const std::string slowRequest = "GET /small.txt HTTP/1.1\r\nHost: box\r\nX-Pad: " +
                                  std::string(static_cast<size_t>(kSeconds) + 8, 'p') + "\r\n\r\n";

  // One keep-alive connection; the median time of a request over it.
  platform::UniqueFd normal = testsupport::ConnectLoopback(80);
  ASSERT_TRUE(normal);
  ++server.connectionsMade;
  int normalWrong = 0;
  auto sample = [&]() {
    auto t0 = Clock::now();
    ::send(normal.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string in;
    char buf[4096];
    while (reliability::AnswerLength(in, false) == 0) {
      ssize_t r = ::recv(normal.get(), buf, sizeof buf, 0);
      if (r <= 0) break;
      in.append(buf, static_cast<size_t>(r));
    }
    ++server.requestsMade;
    if (MaskDates(in) != expected) ++normalWrong;
    return Clock::now() - t0;
  };
  for (int i = 0; i < 20; ++i) sample();

  // Samples are taken at the same pace with and without the slow clients, so
  // that both see the same wake-ups: fifty a second, between the slow bytes.
  std::vector<platform::UniqueFd> slow;
  size_t sent = 0;
  auto phaseStart = Clock::now();
  auto pace = [&](int seconds, bool withSlow) {
    std::vector<double> ms;
    auto start = Clock::now();
    for (int second = 0; second < seconds; ++second) {
      for (int i = 0; i < kSlow; ++i) {
        if (withSlow && ::send(slow[i].get(), slowRequest.data() + sent, 1, MSG_NOSIGNAL) != 1) ++normalWrong;
        if (i % 10 == 9) ms.push_back(Ms(sample()));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * second + (1000 * (i + 1)) / kSlow));
      }
      if (withSlow) ++sent;
    }
    std::sort(ms.begin(), ms.end());
    return ms;
  };
  std::vector<double> quiet = pace(2, false);
  double idle = quiet[quiet.size() / 2];

  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(testsupport::ConnectLoopback(80));
    ASSERT_TRUE(slow.back()) << "slow client " << i;
  }
  server.connectionsMade += kSlow;
  phaseStart = Clock::now();
  std::vector<double> loaded = pace(kSeconds, true);
  double busy = loaded[loaded.size() / 2];
  double busy90 = loaded[loaded.size() * 9 / 10];
  Figure("slow_senders", std::to_string(kSlow) + " clients, " + std::to_string(kSeconds) + " s, " +
                             std::to_string(sent) + " bytes each");
  Figure("slow_normal_median_ms_idle_loaded", std::to_string(idle) + "/" + std::to_string(busy));
  Figure("slow_normal_p90_ms_loaded", std::to_string(busy90));
  Figure("slow_normal_samples_loaded", std::to_string(loaded.size()));
  // Loopback times are tens of microseconds; a scheduling tick on a busy test
  // machine is not the server's delay, hence the small absolute allowance.
  EXPECT_LE(busy, 2 * idle + 0.05) << "idle median " << idle << " ms";
  EXPECT_EQ(normalWrong, 0);

  // The rest of each request at once: the half-received requests were kept.
  int wrong = 0;
  for (int i = 0; i < kSlow; ++i) {
    ASSERT_EQ(::send(slow[i].get(), slowRequest.data() + sent, slowRequest.size() - sent, MSG_NOSIGNAL),
              static_cast<ssize_t>(slowRequest.size() - sent));
  }
  server.requestsMade += kSlow;
  for (int i = 0; i < kSlow; ++i) {
    std::string in;
    char buf[4096];
    ::fcntl(slow[i].get(), F_SETFL, 0);
    timeval tv{5, 0};
    ::setsockopt(slow[i].get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (reliability::AnswerLength(in, false) == 0) {
      ssize_t r = ::recv(slow[i].get(), buf, sizeof buf, 0);
      if (r <= 0) break;
      in.append(buf, static_cast<size_t>(r));
    }
    if (MaskDates(in) != expected) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  Figure("slow_phase_seconds", std::to_string(std::chrono::duration<double>(Clock::now() - phaseStart).count()));
  slow.clear();
  normal.reset();
  ExpectSettled(server, "slow");
}

// 100 clients each start a 100 MB download and vanish at a random point, half
// with a close and half with a reset; the bytes each got are the file's own.
TEST(Load, AbandonedDownloadsOfAHundredMegabyteFile) {
  REQUIRE_PRIVATE_NETWORK();
  const int kClients = 100 * reliability::SoakScale();
  const int64_t kSize = 100LL * 1000 * 1000;
  testsupport::RaiseDescriptorLimit();

  reliability::Server server;
  {
    // Byte i of the file is a function of i, so any received stretch can be checked.
    std::ofstream out(server.root() + "/big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int64_t at = 0; at < kSize; at += static_cast<int64_t>(block.size())) {
      for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>(((at + j) * 7 + (at + j) / 4096) & 0xFF);
      out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(block.size(), kSize - at)));
    }
  }
  auto byteAt = [](int64_t i) { return static_cast<char>((i * 7 + i / 4096) & 0xFF); };
  ASSERT_TRUE(server.Start()) << server.program().Stderr();

  struct Client {
    platform::UniqueFd fd;
    int64_t stopAt = 0;  // body bytes to take before vanishing
    int64_t body = 0;
    std::string head;
    bool headDone = false;
    bool reset = false;
    bool gone = false;
  };
  std::mt19937_64 rng(20261220);
  std::vector<Client> clients(kClients);
  reliability::Poller poller;
  const std::string request = Get("/big.bin");
  for (int i = 0; i < kClients; ++i) {
    Client& c = clients[i];
    c.fd = testsupport::ConnectLoopback(80);
    ASSERT_TRUE(c.fd);
    // Some vanish before the first byte, some near the end, most in between.
    c.stopAt = i % 10 == 0 ? 0 : i % 10 == 1 ? kSize - 1 : static_cast<int64_t>(rng() % kSize);
    c.reset = i % 2 == 0;
    ASSERT_EQ(::send(c.fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    reliability::SetNonBlocking(c.fd.get());
    poller.Add(c.fd.get(), EPOLLIN, static_cast<uint64_t>(i));
  }
  server.connectionsMade += kClients;
  server.requestsMade += kClients;

  int gone = 0, corrupt = 0, early = 0;
  int64_t received = 0;
  std::vector<char> buf(1 << 20);
  auto start = Clock::now();
  auto deadline = start + 120s;
  while (gone < kClients && Clock::now() < deadline) {
    for (const epoll_event& ev : poller.Wait(100, 256)) {
      Client& c = clients[ev.data.u64];
      if (c.gone) continue;
      ssize_t r = ::recv(c.fd.get(), buf.data(), buf.size(), 0);
      if (r < 0 && errno == EAGAIN) continue;
      bool vanish = r <= 0;
      if (r <= 0) ++early;
      if (!c.headDone && r > 0) {
        c.head.append(buf.data(), static_cast<size_t>(r));
        size_t end = c.head.find("\r\n\r\n");
        if (end != std::string::npos) {
          c.headDone = true;
          if (c.head.find("Content-Length: 100000000\r\n") == std::string::npos) ++corrupt;
          std::string rest = c.head.substr(end + 4);
          std::copy(rest.begin(), rest.end(), buf.begin());
          r = static_cast<ssize_t>(rest.size());
        } else {
          r = 0;
        }
      }
      if (c.headDone && r > 0) {
        for (ssize_t j = 0; j < r; j += 997)
          if (buf[static_cast<size_t>(j)] != byteAt(c.body + j)) {
            ++corrupt;
            break;
          }
        c.body += r;
        received += r;
      }
      if (c.headDone && c.body >= c.stopAt) vanish = true;
      if (vanish) {
        poller.Remove(c.fd.get());
        if (c.reset)
          reliability::ResetClose(c.fd);
        else
          c.fd.reset();
        c.gone = true;
        ++gone;
      }
    }
  }
  EXPECT_EQ(gone, kClients);
  EXPECT_EQ(corrupt, 0);
  EXPECT_EQ(early, 0) << "connections that ended before the client left";
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Figure("abandoned_downloads", std::to_string(kClients) + " x 100 MB, " + std::to_string(received / 1000000) +
                                    " MB received in " + std::to_string(seconds) + " s");

  // The server still serves, and the file whole.
  std::string whole = reliability::Fetch("HEAD /big.bin HTTP/1.1\r\n\r\n", true);
  ++server.connectionsMade, ++server.requestsMade;
  EXPECT_NE(whole.find("Content-Length: 100000000\r\n"), std::string::npos) << whole;
  ExpectSettled(server, "abandoned");
}

// One client sends thousands of requests in one go and never reads: the server
// stops reading it once its answers back up, stays small, and serves others.
// A second pipelining client that reads at the end gets every answer, in order.
TEST(Load, PipeliningClientThatNeverReads) {
  REQUIRE_PRIVATE_NETWORK();
  const int kRequests = 5000 * reliability::SoakScale();
  reliability::Server server;
  MakeSmallSite(server);
  server.Put("page.html", std::string(3000, 'p'));
  ASSERT_TRUE(server.Start()) << server.program().Stderr();
  const std::string request = Get("/page.html");
  const std::string expected = MaskDates(reliability::Fetch(request));
  ++server.connectionsMade, ++server.requestsMade;
  ASSERT_EQ(expected.substr(0, 15), "HTTP/1.1 200 OK");

  std::string burst;
  for (int i = 0; i < kRequests; ++i) burst += request;
  // A file answer and a text answer in turn, so both kinds of queue entry back up.
  std::string mixed;
  const std::string missing = Get("/none");
  for (int i = 0; i < kRequests; ++i) mixed += i % 2 ? missing : request;

  auto sendAll = [](int fd, const std::string& bytes) {
    size_t off = 0;
    auto end = Clock::now() + 30s;
    while (off < bytes.size() && Clock::now() < end) {
      ssize_t r = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r > 0) off += static_cast<size_t>(r);
      else std::this_thread::sleep_for(1ms);
    }
    return off;
  };

  platform::UniqueFd never = testsupport::ConnectLoopback(80);
  ASSERT_TRUE(never);
  ++server.connectionsMade;
  size_t neverSent = sendAll(never.get(), burst);
  std::this_thread::sleep_for(1s);
  long stuckRss = server.program().ResidentKiB();
  int stuckFds = server.program().DescriptorCount();
  Figure("pipeline_stuck_fds", std::to_string(stuckFds));
  Figure("pipeline_never_reads", std::to_string(kRequests) + " requests, " + std::to_string(neverSent) +
                                     " of " + std::to_string(burst.size()) + " bytes taken by the socket");
  Figure("pipeline_stuck_rss_kib", std::to_string(stuckRss));
  EXPECT_LE(stuckRss, server.baselineRssKiB() + kRssSlackKiB);

  // Others are served meanwhile.
  EXPECT_EQ(MaskDates(reliability::Fetch(request)), expected);
  ++server.connectionsMade, ++server.requestsMade;

  // The reader: everything it asked for, whole and in order.
  platform::UniqueFd reader = testsupport::ConnectLoopback(80);
  ASSERT_TRUE(reader);
  ++server.connectionsMade;
  std::string in;
  size_t off = 0;
  auto end = Clock::now() + 60s;
  std::vector<char> buf(1 << 16);
  const std::string missingAnswer = MaskDates(reliability::Fetch(missing));
  ++server.connectionsMade, ++server.requestsMade;
  size_t want = 0;
  for (int i = 0; i < kRequests; ++i) want += i % 2 ? missingAnswer.size() : expected.size();
  // Writes the whole burst before reading anything as far as the socket takes
  // it, then reads and writes as they go.
  // Its last request sent, it ends its side: the answers still come, all of them.
  while ((off < mixed.size() || in.size() < want) && Clock::now() < end) {
    if (off < mixed.size()) {
      ssize_t r = ::send(reader.get(), mixed.data() + off, mixed.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r > 0) off += static_cast<size_t>(r);
      if (off == mixed.size()) ::shutdown(reader.get(), SHUT_WR);
    }
    if (off == mixed.size() || in.empty()) {
      ssize_t r = ::recv(reader.get(), buf.data(), buf.size(), MSG_DONTWAIT);
      if (r > 0) in.append(buf.data(), static_cast<size_t>(r));
      else if (r == 0) break;
      else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  server.requestsMade += kRequests;
  server.requestsMaybe += kRequests;  // the never-reading client's
  ASSERT_EQ(in.size(), want);
  char byte;
  timeval tv{10, 0};
  ::setsockopt(reader.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(::recv(reader.get(), &byte, 1, 0), 0) << "the server did not close after the last answer";
  int wrong = 0;
  size_t at = 0;
  const std::string masked = MaskDates(in);
  for (int i = 0; i < kRequests; ++i) {
    const std::string& e = i % 2 ? missingAnswer : expected;
    if (masked.compare(at, e.size(), e) != 0) ++wrong;
    at += e.size();
  }
  EXPECT_EQ(wrong, 0);
  Figure("pipeline_reader", std::to_string(kRequests) + " requests, " + std::to_string(in.size()) +
                                " answer bytes, " + std::to_string(wrong) + " wrong");

  // The one that never read leaves with its answers unread.
  never.reset();
  reader.reset();
  ExpectSettled(server, "pipeline");
}

// A file that grows while it is sent goes out at its announced length and the
// connection carries the next answer; one that shrinks ends that connection
// and no other.
TEST(Load, FilesThatGrowOrShrinkWhileSent) {
  REQUIRE_PRIVATE_NETWORK();
  const int64_t kSize = 32LL << 20;
  reliability::Server server;
  server.Put("small.txt", "small file contents\n");
  const std::string grow = server.Put("grow.bin", std::string(static_cast<size_t>(kSize), 'g'));
  const std::string shrink = server.Put("shrink.bin", std::string(static_cast<size_t>(kSize), 's'));
  ASSERT_TRUE(server.Start()) << server.program().Stderr();
  const std::string small = MaskDates(reliability::Fetch(Get("/small.txt")));
  ++server.connectionsMade, ++server.requestsMade;

  auto readSome = [](int fd, std::string& in, size_t upTo) {
    char buf[65536];
    while (in.size() < upTo) {
      ssize_t r = ::recv(fd, buf, std::min(sizeof buf, upTo - in.size()), 0);
      if (r <= 0) return false;
      in.append(buf, static_cast<size_t>(r));
    }
    return true;
  };
  auto setTimeout = [](int fd) {
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  };

  // Grows: the request for the file and one for a small file behind it.
  {
    platform::UniqueFd c = testsupport::ConnectLoopback(80);
    ASSERT_TRUE(c);
    setTimeout(c.get());
    ++server.connectionsMade, server.requestsMade += 2;
    std::string both = Get("/grow.bin") + Get("/small.txt");
    ASSERT_EQ(::send(c.get(), both.data(), both.size(), MSG_NOSIGNAL), static_cast<ssize_t>(both.size()));
    std::string in;
    ASSERT_TRUE(readSome(c.get(), in, 1 << 20));
    {
      std::ofstream out(grow, std::ios::binary | std::ios::app);
      out << std::string(8 << 20, 'G');
    }
    size_t head = in.find("\r\n\r\n") + 4;
    ASSERT_NE(in.find("Content-Length: " + std::to_string(kSize) + "\r\n"), std::string::npos);
    ASSERT_TRUE(readSome(c.get(), in, head + static_cast<size_t>(kSize) + small.size()));
    EXPECT_EQ(in.compare(head, static_cast<size_t>(kSize), std::string(static_cast<size_t>(kSize), 'g')), 0)
        << "the body is not the file as it was when announced";
    EXPECT_EQ(MaskDates(in.substr(head + static_cast<size_t>(kSize))), small);
  }
  // Shrinks: the connection ends early; another client is served meanwhile.
  {
    platform::UniqueFd c = testsupport::ConnectLoopback(80);
    ASSERT_TRUE(c);
    setTimeout(c.get());
    ++server.connectionsMade, ++server.requestsMade;
    std::string req = Get("/shrink.bin");
    ASSERT_EQ(::send(c.get(), req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::string in;
    ASSERT_TRUE(readSome(c.get(), in, 1 << 20));
    ASSERT_EQ(::truncate(shrink.c_str(), 2 << 20), 0);
    bool ended = !readSome(c.get(), in, static_cast<size_t>(kSize) + 4096);
    EXPECT_TRUE(ended) << "the connection went on past the file's end";
    EXPECT_LT(in.size(), static_cast<size_t>(kSize));
    EXPECT_NE(errno, EAGAIN) << "the connection hung instead of ending";
    Figure("shrink_received_bytes", std::to_string(in.size()));
  }
  EXPECT_EQ(MaskDates(reliability::Fetch(Get("/small.txt"))), small);
  ++server.connectionsMade, ++server.requestsMade;
  ExpectSettled(server, "resized");
}

// A client that pipelines thousands of file requests and never reads must not
// hold a descriptor per queued answer: with a limit of 1,024 descriptors the
// server goes on accepting and answering others while it sits there.
TEST(Load, PipelinedFileRequestsDoNotTakeTheDescriptors) {
  REQUIRE_PRIVATE_NETWORK();
  const int kRequests = 3000;
  const int kClients = 3;
  reliability::Server server;
  server.Put("f", std::string(100000, 'f'));
  ASSERT_TRUE(server.Start("", 1024)) << server.program().Stderr();
  const std::string request = "GET /f HTTP/1.1\n\n";
  const std::string expected = MaskDates(reliability::Fetch(request));
  ++server.connectionsMade, ++server.requestsMade;
  ASSERT_EQ(expected.substr(0, 15), "HTTP/1.1 200 OK");

  std::string burst;
  for (int i = 0; i < kRequests; ++i) burst += request;
  std::vector<platform::UniqueFd> greedy;
  for (int i = 0; i < kClients; ++i) {
    greedy.push_back(testsupport::ConnectLoopback(80));
    ASSERT_TRUE(greedy.back());
    ASSERT_EQ(::send(greedy.back().get(), burst.data(), burst.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(burst.size()));
  }
  server.connectionsMade += kClients;
  server.requestsMaybe += kClients * kRequests;
  std::this_thread::sleep_for(1s);
  int stuckFds = server.program().DescriptorCount();
  Figure("greedy_pipeliners_fds", std::to_string(kClients) + " clients x " + std::to_string(kRequests) +
                                      " requests unread: " + std::to_string(stuckFds) + " descriptors (baseline " +
                                      std::to_string(server.baselineFds()) + ", limit 1024)");
  EXPECT_LE(stuckFds, server.baselineFds() + kClients * 8);

  for (int i = 0; i < 20; ++i) EXPECT_EQ(MaskDates(reliability::Fetch(request, false, 5s)), expected);
  server.connectionsMade += 20, server.requestsMade += 20;
  greedy.clear();
  ExpectSettled(server, "greedy_pipeliners");
}

// Listings are built in memory; a client that pipelines many requests for a
// large directory and never reads must not make the server hold them all.
TEST(Load, PipelinedListingsDoNotPileUpInMemory) {
  REQUIRE_PRIVATE_NETWORK();
  const int kEntries = 2000;
  const int kRequests = 2000;
  reliability::Server server;
  for (int i = 0; i < kEntries; ++i)
    server.Put("big/entry-with-a-fairly-long-name-of-some-sixty-characters-" + std::to_string(i) + ".bin", "");
  ASSERT_TRUE(server.Start()) << server.program().Stderr();
  const std::string request = "GET /big/ HTTP/1.1\n\n";
  const std::string expected = MaskDates(reliability::Fetch(request));
  ++server.connectionsMade, ++server.requestsMade;
  ASSERT_EQ(expected.substr(0, 15), "HTTP/1.1 200 OK");

  std::string burst;
  for (int i = 0; i < kRequests; ++i) burst += request;
  platform::UniqueFd greedy = testsupport::ConnectLoopback(80);
  ASSERT_TRUE(greedy);
  ++server.connectionsMade;
  server.requestsMaybe += kRequests;
  ASSERT_EQ(::send(greedy.get(), burst.data(), burst.size(), MSG_NOSIGNAL), static_cast<ssize_t>(burst.size()));
  std::this_thread::sleep_for(2s);
  long rss = server.program().ResidentKiB();
  Figure("pipelined_listings", std::to_string(kRequests) + " requests for a listing of " +
                                   std::to_string(expected.size()) + " bytes unread: resident " + std::to_string(rss) +
                                   " KiB (at rest " + std::to_string(server.baselineRssKiB()) + ")");
  EXPECT_LE(rss, server.baselineRssKiB() + kRssSlackKiB);
  // Others are answered meanwhile, and at once.
  auto t0 = Clock::now();
  std::string other = MaskDates(reliability::Fetch(request, false, 5s));
  double ms = Ms(Clock::now() - t0);
  ++server.connectionsMade, ++server.requestsMade;
  EXPECT_TRUE(other == expected) << other.size() << " bytes of " << expected.size();
  EXPECT_LT(ms, 500.0);
  Figure("pipelined_listings_other_client_ms", std::to_string(ms));
  greedy.reset();
  ExpectSettled(server, "pipelined_listings");
}

// Clients that each leave a large listing unread and then go: the memory of
// their answers goes back to the system, not only to the allocator.
TEST(Load, UnreadLargeListingsGiveTheirMemoryBack) {
  REQUIRE_PRIVATE_NETWORK();
  // Listings well beyond what the kernel's send buffers take (a few MiB each).
  const int kEntries = 80000;
  const int kClients = 50;
  testsupport::RaiseDescriptorLimit();
  reliability::Server server;
  for (int i = 0; i < kEntries; ++i)
    server.Put("huge/entry-with-a-fairly-long-name-of-some-sixty-characters-" + std::to_string(i) + ".bin", "");
  ASSERT_TRUE(server.Start()) << server.program().Stderr();
  const std::string request = "GET /huge/ HTTP/1.1\n\n";
  std::vector<platform::UniqueFd> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(testsupport::ConnectLoopback(80));
    ASSERT_TRUE(clients.back());
    ++server.connectionsMade, ++server.requestsMade;
    ASSERT_EQ(::send(clients.back().get(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  std::this_thread::sleep_for(6s);
  const long peak = server.program().ResidentKiB();
  clients.clear();
  Figure("unread_listings", std::to_string(kClients) + " listings of " + std::to_string(kEntries) +
                                " entries left unread: resident " + std::to_string(peak) + " KiB at the peak (at rest " +
                                std::to_string(server.baselineRssKiB()) + ")");
  EXPECT_GT(peak, server.baselineRssKiB() + kRssSlackKiB) << "the listings were not held at all";
  ExpectSettled(server, "unread_listings");
}

// A hundred clients ask for a 20,000-entry listing at once, and a normal client
// for a small file at the same moment: the listings take turns, so the small
// answer comes within a few listings' build time, not after all hundred; and
// every listing still arrives whole.
TEST(Load, LargeListingsTakeTurnsWithOtherClients) {
  REQUIRE_PRIVATE_NETWORK();
  const int kEntries = 20000;
  const int kClients = 100;
  testsupport::RaiseDescriptorLimit();
  reliability::Server server;
  MakeSmallSite(server);
  for (int i = 0; i < kEntries; ++i) server.Put("many/entry-" + std::to_string(i) + ".bin", "");
  ASSERT_TRUE(server.Start()) << server.program().Stderr();
  const std::string listRequest = Get("/many/");
  const std::string smallRequest = Get("/small.txt");
  const std::string listing = MaskDates(reliability::Fetch(listRequest));
  const std::string small = MaskDates(reliability::Fetch(smallRequest));
  server.connectionsMade += 2, server.requestsMade += 2;
  ASSERT_EQ(listing.substr(0, 15), "HTTP/1.1 200 OK");
  ASSERT_EQ(small.substr(0, 15), "HTTP/1.1 200 OK");

  // One listing's time on the idle server, the best of a few.
  double build = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    EXPECT_EQ(MaskDates(reliability::Fetch(listRequest)), listing);
    build = std::min(build, Ms(Clock::now() - t0));
  }
  server.connectionsMade += 5, server.requestsMade += 5;

  std::vector<platform::UniqueFd> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(testsupport::ConnectLoopback(80));
    ASSERT_TRUE(clients.back());
  }
  platform::UniqueFd normal = testsupport::ConnectLoopback(80);
  ASSERT_TRUE(normal);
  server.connectionsMade += kClients + 1;
  // Every connection accepted before the requests go, so they arrive together.
  ASSERT_TRUE(reliability::WaitFor(
      [&] { return server.program().DescriptorCount() >= server.baselineFds() + kClients + 1; }, 10s));
  auto start = Clock::now();
  for (platform::UniqueFd& c : clients)
    ASSERT_EQ(::send(c.get(), listRequest.data(), listRequest.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(listRequest.size()));
  ASSERT_EQ(::send(normal.get(), smallRequest.data(), smallRequest.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(smallRequest.size()));
  server.requestsMade += kClients + 1;
  std::string in;
  char buf[65536];
  while (reliability::AnswerLength(in, false) == 0 && Clock::now() - start < 30s) {
    pollfd pf{normal.get(), POLLIN, 0};
    if (::poll(&pf, 1, 50) <= 0) continue;
    ssize_t r = ::recv(normal.get(), buf, sizeof buf, 0);
    if (r <= 0) break;
    in.append(buf, static_cast<size_t>(r));
  }
  const double waited = Ms(Clock::now() - start);
  EXPECT_EQ(MaskDates(in), small);
  Figure("listing_turns", std::to_string(kClients) + " clients x " + std::to_string(kEntries) +
                              "-entry listing: one build " + std::to_string(build) + " ms, small answer after " +
                              std::to_string(waited) + " ms");
  EXPECT_LE(waited, 3 * build + 50) << "one listing takes " << build << " ms";

  // Every listing whole, read side by side.
  reliability::Poller poller;
  std::vector<std::string> got(kClients);
  for (int i = 0; i < kClients; ++i) {
    reliability::SetNonBlocking(clients[i].get());
    poller.Add(clients[i].get(), EPOLLIN, static_cast<uint64_t>(i));
  }
  int done = 0, wrong = 0;
  while (done < kClients && Clock::now() - start < 60s) {
    for (const epoll_event& ev : poller.Wait(100)) {
      const int i = static_cast<int>(ev.data.u64);
      ssize_t r;
      while ((r = ::recv(clients[i].get(), buf, sizeof buf, 0)) > 0) got[i].append(buf, static_cast<size_t>(r));
      const long n = reliability::AnswerLength(got[i], false);
      if (n == 0 && r != 0) continue;
      if (n <= 0 || MaskDates(got[i].substr(0, static_cast<size_t>(n))) != listing) ++wrong;
      poller.Remove(clients[i].get());
      ++done;
    }
  }
  EXPECT_EQ(done, kClients);
  EXPECT_EQ(wrong, 0);
  Figure("listing_turns_all_seconds", std::to_string(std::chrono::duration<double>(Clock::now() - start).count()));
  clients.clear();
  normal.reset();
  ExpectSettled(server, "listing_turns");
}

namespace {

// CPU time the program has used, in seconds.
double ProgramCpuSeconds(const testsupport::ProgramProcess& program) {
  std::ifstream in("/proc/" + std::to_string(program.pid()) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

// Under a limit of 1,024 descriptors, 1,100 idle keep-alive connections: the
// idlest are closed (each with its disconnect line) to make room, so a normal
// client is answered at once. Then as many connections each in the middle of
// a request: a request trickling in keeps no descriptor from a newcomer, so
// they make room for each other, and waiting costs no CPU (a newcomer finding
// no room at all is in slowclients_test.cpp). Throughout, the log keeps every
// line: connections never eat the reserve.
TEST(Load, IdleFloodDoesNotLockOutANewClient) {
  REQUIRE_PRIVATE_NETWORK();
  const long kLimit = 1024;
  const int kIdle = 1100;
  testsupport::RaiseDescriptorLimit();
  reliability::Server server;
  MakeSmallSite(server);
  ASSERT_TRUE(server.Start("", kLimit)) << server.program().Stderr();
  const std::string request = Get("/small.txt");
  const std::string expected = MaskDates(reliability::Fetch(request));
  ++server.connectionsMade, ++server.requestsMade;
  ASSERT_EQ(expected.substr(0, 15), "HTTP/1.1 200 OK");

  std::vector<platform::UniqueFd> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(testsupport::ConnectLoopback(80));
    ASSERT_TRUE(idle.back()) << "idle client " << i;
  }
  server.connectionsMade += kIdle;
  std::this_thread::sleep_for(1s);
  auto t0 = Clock::now();
  EXPECT_EQ(MaskDates(reliability::Fetch(request, false, 5s)), expected);
  const double ms = Ms(Clock::now() - t0);
  ++server.connectionsMade, ++server.requestsMade;
  EXPECT_LT(ms, 1000.0);
  auto closedByServer = [](platform::UniqueFd& fd) {
    char c;
    return ::recv(fd.get(), &c, 1, MSG_DONTWAIT) == 0;
  };
  int closed = 0;
  for (platform::UniqueFd& fd : idle) closed += closedByServer(fd);
  EXPECT_TRUE(closedByServer(idle.front())) << "the idlest goes first";
  EXPECT_FALSE(closedByServer(idle.back())) << "the newest stays";
  Figure("idle_flood", std::to_string(kIdle) + " idle connections under a limit of " + std::to_string(kLimit) +
                           ": a new client answered in " + std::to_string(ms) + " ms, " + std::to_string(closed) +
                           " idle ones closed");

  // Every connection in the middle of a request: the idlest make room for the newest.
  std::vector<platform::UniqueFd> busy;
  for (int i = 0; i < kLimit; ++i) {
    busy.push_back(testsupport::ConnectLoopback(80));
    ASSERT_TRUE(busy.back());
    ASSERT_EQ(::send(busy.back().get(), "GET /small.txt HTTP/1.1\r\n", 25, MSG_NOSIGNAL), 25);
  }
  server.connectionsMade += kLimit;
  std::this_thread::sleep_for(500ms);
  const double cpu0 = ProgramCpuSeconds(server.program());
  std::this_thread::sleep_for(2s);
  const double cpu = ProgramCpuSeconds(server.program()) - cpu0;
  Figure("idle_flood_all_busy_cpu_seconds", std::to_string(cpu) + " in 2 s");
  EXPECT_LT(cpu, 0.4) << "the server spins while it cannot accept";
  idle.clear();
  busy.clear();
  EXPECT_EQ(MaskDates(reliability::Fetch(request, false, 5s)), expected);
  ++server.connectionsMade, ++server.requestsMade;
  ExpectSettled(server, "idle_flood");
}

// Connections that come and go at once, reset, or leave half a request behind,
// 10,000 of them in batches of 250 open together: nothing stays behind.
TEST(Load, ConnectionChurn) {
  REQUIRE_PRIVATE_NETWORK();
  const int kBatches = 40 * reliability::SoakScale();
  const int kBatch = 250;
  testsupport::RaiseDescriptorLimit();
  reliability::Server server;
  MakeSmallSite(server);
  ASSERT_TRUE(server.Start()) << server.program().Stderr();
  const std::string request = Get("/small.txt");
  const std::string expected = MaskDates(reliability::Fetch(request));
  ++server.connectionsMade, ++server.requestsMade;

  int wrong = 0;
  auto start = Clock::now();
  for (int b = 0; b < kBatches; ++b) {
    std::vector<platform::UniqueFd> open;
    for (int i = 0; i < kBatch; ++i) {
      open.push_back(testsupport::ConnectLoopback(80));
      ASSERT_TRUE(open.back()) << "batch " << b << " client " << i;
    }
    server.connectionsMade += kBatch;
    for (int i = 0; i < kBatch; ++i) {
      int fd = open[i].get();
      switch (i % 6) {
        case 0:  // gone at once
          break;
        case 1:  // reset at once
          reliability::ResetClose(open[i]);
          break;
        case 2:  // half a request, then gone
          ::send(fd, request.data(), request.size() / 2, MSG_NOSIGNAL);
          break;
        case 3:  // half a request, then reset
          ::send(fd, request.data(), request.size() / 2, MSG_NOSIGNAL);
          reliability::ResetClose(open[i]);
          break;
        case 4:  // a whole request, gone before the answer is read
          ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
          ++server.requestsMaybe;
          break;
        case 5: {  // a whole request, answered
          ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
          ++server.requestsMade;
          std::string in;
          char buf[4096];
          timeval tv{5, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
          while (reliability::AnswerLength(in, false) == 0) {
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0) break;
            in.append(buf, static_cast<size_t>(r));
          }
          if (MaskDates(in) != expected) ++wrong;
          break;
        }
      }
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(wrong, 0);
  Figure("churn", std::to_string(kBatches * kBatch) + " connections in " + std::to_string(seconds) + " s");
  ExpectSettled(server, "churn");
}

// SIGTERM with 2,000 connections open, some in the middle of a 100 MB download:
// the program ends at once and cleanly, its statistics the last lines.
TEST(Load, StopUnderLoad) {
  REQUIRE_PRIVATE_NETWORK();
  testsupport::RaiseDescriptorLimit();
  reliability::Server server;
  {
    std::ofstream out(server.root() + "/big.bin", std::ios::binary);
    std::string block(1 << 20, 'b');
    for (int i = 0; i < 100; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  ASSERT_TRUE(server.Start()) << server.program().Stderr();
  std::vector<platform::UniqueFd> open;
  const std::string request = Get("/big.bin");
  for (int i = 0; i < 2000; ++i) {
    open.push_back(testsupport::ConnectLoopback(80));
    ASSERT_TRUE(open.back());
    if (i % 100 == 0) ::send(open.back().get(), request.data(), request.size(), MSG_NOSIGNAL);
  }
  ASSERT_TRUE(reliability::WaitFor([&] { return server.program().DescriptorCount() >= 2000; }, 10s));
  auto t0 = Clock::now();
  EXPECT_EQ(server.program().Stop(10s), 0) << server.program().Stderr();
  double ms = Ms(Clock::now() - t0);
  Figure("stop_under_load_ms", std::to_string(ms) + " with 2,000 connections, 20 downloads in flight");
  std::string log = server.program().Log();
  reliability::LogReport report = reliability::CheckLog(log);
  EXPECT_TRUE(report.malformed.empty()) << reliability::Describe(report);
  EXPECT_EQ(report.connects, 2001) << reliability::Describe(report);
  EXPECT_NE(log.rfind("Ambrel SESSION TERMINATED at "), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
}
