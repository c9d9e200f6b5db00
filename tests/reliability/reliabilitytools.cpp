/*
 * Starts the program under test, watches it from outside through its descriptors, memory and log,
 * and supplies the socket and polling helpers that load tests drive it with. A test puts files
 * below the server's root, calls Start, which records the resting values, and adds to the tallies
 * of connections and requests as it makes traffic. ExpectSettled comes last: it compares
 * descriptors and memory while the program still runs, then stops it and sets the parsed log
 * against those tallies.
 */
#include "reliability/reliabilitytools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/fixturefiles.h"
#include "support/privatenetwork.h"
#include "support/serverfixture.h"

#ifndef AMBREL_PROGRAM
#error "AMBREL_PROGRAM must name the built program"
#endif

namespace reliability {

using Clock = std::chrono::steady_clock;

// Returns the reason on failure, empty on success. The limits are written only once the private
// namespace is entered, so they apply there.
std::string EnterLoadNetwork() {
  std::string why = testsupport::EnterPrivateNetwork();
  if (!why.empty()) return why;
  // A new namespace starts with the default caps of 4096; thousands of clients
  // connecting at once would otherwise wait on SYN retries.
  for (const char* knob : {"/proc/sys/net/core/somaxconn", "/proc/sys/net/ipv4/tcp_max_syn_backlog"})
    std::ofstream(knob) << "65535";
  return std::string();
}

// Unset, non-numeric, zero and negative values all give 1, so a caller can multiply by the result
// without a check.
int SoakScale() {
  const char* v = std::getenv("AMBREL_SOAK");
  int n = v ? std::atoi(v) : 1;
  return n > 1 ? n : 1;
}

// Length of the first answer in buf, even when more bytes follow it; 0 while it is incomplete, -1
// when its head has no Content-Length. With a 100-byte head that announces 20, 119 bytes give 0
// and 120 give 120; with head set, 100 are enough.
long AnswerLength(std::string_view buf, bool head) {
  size_t end = buf.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  // Keeps the last header's line end but leaves out the body, so text in the body can't pass for a
  // header.
  std::string_view headText = buf.substr(0, end + 2);
  size_t at = headText.find("\r\nContent-Length: ");
  if (at == std::string_view::npos) return -1;
  // 18 is the length of the text searched for, its leading line end included. The copy gives
  // strtol the terminating zero that a view lacks.
  long length = std::strtol(std::string(headText.substr(at + 18)).c_str(), nullptr, 10);
  // An answer to HEAD announces a body length, but no such body follows.
  long total = static_cast<long>(end + 4) + (head ? 0 : length);
  return static_cast<long>(buf.size()) >= total ? total : 0;
}

// Empty when connecting or sending fails. If the time runs out or the peer closes first, whatever
// arrived is returned, so a caller can get a partial answer. One without Content-Length is read
// until either happens.
std::string Fetch(const std::string& request, bool head, std::chrono::milliseconds timeout) {
  platform::UniqueFd fd = testsupport::ConnectLoopback(80);
  if (!fd) return std::string();
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return std::string();
  std::string in;
  auto end = Clock::now() + timeout;
  char buf[65536];
  while (Clock::now() < end) {
    long n = AnswerLength(in, head);
    if (n > 0) return in.substr(0, static_cast<size_t>(n));
    pollfd p{fd.get(), POLLIN, 0};
    // Waiting in slices of 50 ms brings the loop back to its deadline check when nothing arrives.
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t r = ::recv(fd.get(), buf, sizeof buf, 0);
    if (r <= 0) break;
    in.append(buf, static_cast<size_t>(r));
  }
  return in;
}

// Tries pred before looking at the clock, so it runs at least once even with a zero timeout, and
// once more after the last sleep. The wait can therefore overrun the timeout by about a step.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
  auto end = Clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

namespace {

// Takes prefix off the front of s; on a mismatch s stays as it was, so another prefix can be
// tried.
bool Consume(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// Needs at least one digit; without one, s and out are untouched. The value has no upper limit, so
// 999 passes as a part of an address.
bool Digits(std::string_view& s, std::string* out = nullptr) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return false;
  if (out) *out = std::string(s.substr(0, n));
  s.remove_prefix(n);
  return true;
}

// The locale's date and time: no blank at either end, at least one inside.
bool IsTime(std::string_view s) {
  return s.size() >= 3 && s.front() != ' ' && s.back() != ' ' && s.find(' ') != std::string_view::npos;
}

bool TimedLine(std::string_view s, std::string_view prefix) { return Consume(s, prefix) && IsTime(s); }

// "a.b.c.d:port", the peer as the program logs it (127.0.0.1 on loopback, the
// far address over a test link); the whole of it in peer.
bool Peer(std::string_view& s, std::string& peer) {
  // Parses a copy, so s moves on only when the whole address and port match.
  std::string_view t = s;
  for (int i = 0; i < 4; ++i)
    if (!Digits(t) || !Consume(t, i < 3 ? "." : ":")) return false;
  if (!Digits(t)) return false;
  peer = std::string(s.substr(0, s.size() - t.size()));
  s = t;
  return true;
}

bool StartLine(std::string_view s) {
  // "... at " time " GMT+hh:mm"
  if (!Consume(s, "Ambrel SESSION STARTED at ") || s.size() < 11) return false;
  // Ten characters: " GMT" at 0 to 3, the sign at 4, hours at 5 and 6, the colon at 7, minutes at
  // 8 and 9. The length check above must come first, or size() - 10 could wrap round.
  std::string_view zone = s.substr(s.size() - 10);
  if (zone.substr(0, 4) != " GMT" || (zone[4] != '+' && zone[4] != '-') || zone[7] != ':') return false;
  for (size_t i : {5u, 6u, 8u, 9u})
    if (zone[i] < '0' || zone[i] > '9') return false;
  return IsTime(s.substr(0, s.size() - 10));
}

bool StatsLine(std::string_view s, LogReport& r) {
  std::string c, q, e, b;
  if (!Consume(s, " connects: ") || !Digits(s, &c) || !Consume(s, "; requests: ") || !Digits(s, &q) ||
      !Consume(s, "; errors: ") || !Digits(s, &e) || !Consume(s, "; attempts to connect from banned IP: ") ||
      !Digits(s, &b) || s != ".")
    return false;
  // Reached only when the whole line matched, so a damaged line leaves r unchanged. The values are
  // assigned, not added: a later statistics line replaces an earlier one.
  r.connects = std::stol(c);
  r.requests = std::stol(q);
  r.errors = std::stol(e);
  r.banned = std::stol(b);
  return true;
}

}  // namespace

// Sorts each line into a known form, counting as it goes, or into malformed.
LogReport CheckLog(const std::string& log) {
  LogReport r;
  // A balance per peer rather than a flag, because a port can come back for a later connection:
  // two connects and two disconnects end at 0. Only the sum is checked, not the order.
  std::map<std::string, int> open;
  for (const std::string& text : testsupport::SplitLines(log)) {
    std::string_view line = text;
    if (line.empty() || line == "Session statistics" || StartLine(line) ||
        TimedLine(line, "Ambrel SESSION TERMINATED at ") || StatsLine(line, r))
      continue;
    std::string_view rest = line;
    std::string peer;
    bool known = false;
    if (Peer(rest, peer)) {
      std::string_view t = rest;
      // Each alternative starts again from rest, since one that fails halfway, such as the socket
      // error form, has already taken characters off t.
      if (TimedLine(t = rest, " CONNECTED at ")) {
        ++r.connected, ++open[peer], known = true;
      } else if (TimedLine(t = rest, " DISCONNECTED at ")) {
        ++r.disconnected, --open[peer], known = true;
      } else if (TimedLine(t = rest, " BREAKS connection at ")) {
        ++r.breaks, known = true;
      } else if (Consume(t = rest, " socket ERROR (code ") && Digits(t) && TimedLine(t, ") at ")) {
        ++r.socketErrors, known = true;
      } else if (Consume(t = rest, " on ")) {
        // The form is time, " with ", a method in capitals, " requested "; the line counts as a
        // request only when all of these are there.
        size_t with = t.find(" with ");
        if (with != std::string_view::npos && IsTime(t.substr(0, with))) {
          std::string_view m = t.substr(with + 6);
          size_t n = 0;
          while (n < m.size() && m[n] >= 'A' && m[n] <= 'Z') ++n;
          m.remove_prefix(n);
          if (n > 0 && Consume(m, " requested ")) ++r.requested, known = true;
        }
      } else if (Consume(t = rest, " ERROR: cant open requested file: ") && !t.empty()) {
        ++r.cantOpen, known = true;
      } else if (Consume(t = rest, " archive ") && t.find(".zip: ") != std::string_view::npos &&
                 t.find(" entries, ") != std::string_view::npos && t.ends_with(" bytes")) {
        // Accepted as well formed but counted nowhere, so it has no part in the sums that
        // ExpectSettled compares.
        known = true;
      } else if (Consume(t = rest, " incorrect protocol ") || rest == " overloaded HTTP headers, possibly an attack") {
        known = true;
      }
    } else if (Consume(rest = line, ":0")) {
      // Lines that open with ":0" carry no address. Just breaks and socket errors are accepted in
      // this form, and neither touches the balance of connections.
      std::string_view t = rest;
      if (TimedLine(t = rest, " BREAKS connection at ")) {
        ++r.breaks, known = true;
      } else if (Consume(t = rest, " socket ERROR (code ") && Digits(t) && TimedLine(t, ") at ")) {
        ++r.socketErrors, known = true;
      }
    }
    // The caps on lines and length keep a failure message readable when a whole log is in a wrong
    // form; past 20 the size is no longer the true count.
    if (!known && r.malformed.size() < 20) r.malformed.push_back(text.substr(0, 200));
  }
  for (const auto& [p, balance] : open)
    if (balance != 0 && r.unpaired.size() < 20) r.unpaired.push_back(p + " (" + std::to_string(balance) + ")");
  return r;
}

std::string Describe(const LogReport& r) {
  std::string s = "connected " + std::to_string(r.connected) + ", disconnected " + std::to_string(r.disconnected) +
                  ", breaks " + std::to_string(r.breaks) + ", socket errors " + std::to_string(r.socketErrors) +
                  ", requested " + std::to_string(r.requested) + ", cant open " + std::to_string(r.cantOpen) +
                  "; statistics: connects " + std::to_string(r.connects) + ", requests " +
                  std::to_string(r.requests) + ", errors " + std::to_string(r.errors);
  for (const std::string& line : r.malformed) s += "\n  malformed: '" + line + "'";
  for (const std::string& peer : r.unpaired) s += "\n  unpaired peer " + peer;
  return s;
}

// Only prepares the root directory and the process object, so files can be put in place before
// Start.
Server::Server() {
  std::filesystem::create_directory(base_.file("root"));
  program_ = std::make_unique<testsupport::ProgramProcess>(AMBREL_PROGRAM);
}

std::string Server::Put(const std::string& below, const std::string& bytes) const {
  // Dated in the past, so a file's entity tag is strong, and the same, from its first answer on.
  const std::string path = base_.write("root/" + below, bytes);
  testsupport::SetFileTime(path);
  return path;
}

// False when the program doesn't listen, when the probe's disconnect isn't logged in time, or when
// no descriptors can be counted.
bool Server::Start(const std::string& extraStoreLines, long descriptorLimit) {
  program_->WriteStore(testsupport::StoreTextLine("RC", root()) + "\"LF\"=dword:00000001\n" + extraStoreLines);
  program_->Start(descriptorLimit);
  if (!program_->WaitListening()) return false;
  // The probe that finds the program listening is logged as a connection too, so it belongs in the
  // tally that ExpectSettled compares exactly.
  ++connectionsMade;
  // The probe's disconnect line is the last line of the start.
  if (!WaitFor([&] { return program_->Log().find(" DISCONNECTED at ") != std::string::npos; },
               std::chrono::seconds(10)))
    return false;
  // Qt and the event loop settle their descriptors and memory in the first moments.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Taken after the probe has gone; its socket would otherwise be part of the baseline and every
  // later comparison would be off.
  baselineFds_ = program_->DescriptorCount();
  baselineRss_ = program_->ResidentKiB();
  return baselineFds_ > 0;
}

// Returns the last count seen, so after a timeout the caller's message shows the actual number
// rather than a bare failure.
int Server::SettledFds(std::chrono::milliseconds timeout) {
  int seen = -1;
  WaitFor([&] { return (seen = program_->DescriptorCount()) == baselineFds_; }, timeout, std::chrono::milliseconds(50));
  return seen;
}

// Stops the program, so nothing can be asked of the server's process afterwards.
void ExpectSettled(Server& server, const std::string& what) {
  int fds = server.SettledFds();
  EXPECT_EQ(fds, server.baselineFds()) << what << ": descriptors not back at the baseline";
  long rss = server.program().ResidentKiB();
  EXPECT_LE(rss, server.baselineRssKiB() + kRssSlackKiB) << what << ": resident memory";
  Figure(what + "_fds_baseline_after", std::to_string(server.baselineFds()) + "/" + std::to_string(fds));
  Figure(what + "_rss_kib_baseline_after", std::to_string(server.baselineRssKiB()) + "/" + std::to_string(rss));

  // The program's disconnect lines come before the test sees the descriptor close.
  int code = server.program().Stop();
  EXPECT_EQ(code, 0) << server.program().Stderr();
  LogReport log = CheckLog(server.program().Log());
  EXPECT_TRUE(log.malformed.empty()) << Describe(log);
  EXPECT_TRUE(log.unpaired.empty()) << Describe(log);
  EXPECT_EQ(log.connects, server.connectionsMade) << Describe(log);
  EXPECT_EQ(log.connected, server.connectionsMade) << Describe(log);
  // requestsMaybe widens the upper bound only: with 50 made and 3 uncertain, 50 to 53 pass.
  EXPECT_GE(log.requests, server.requestsMade) << Describe(log);
  EXPECT_LE(log.requests, server.requestsMade + server.requestsMaybe) << Describe(log);
  EXPECT_EQ(log.requested, log.requests) << Describe(log);
  // Breaks are not part of the program's error count; only socket errors and files it couldn't
  // open are.
  EXPECT_EQ(log.errors, log.socketErrors + log.cantOpen) << Describe(log);
  Figure(what + "_log", Describe(log));
}

Poller::Poller() : ep_(::epoll_create1(EPOLL_CLOEXEC)) {}

// The tag comes back in the event's data.u64. That field is a union, so the event doesn't also
// carry the descriptor.
void Poller::Add(int fd, uint32_t events, uint64_t tag) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  ::epoll_ctl(ep_.get(), EPOLL_CTL_ADD, fd, &ev);
}

// Replaces the tag along with the events, so the caller must pass the tag again even if it hasn't
// changed.
void Poller::Modify(int fd, uint32_t events, uint64_t tag) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  ::epoll_ctl(ep_.get(), EPOLL_CTL_MOD, fd, &ev);
}

// Call this while fd is still open: once closed, its number may already belong to another
// descriptor.
void Poller::Remove(int fd) { ::epoll_ctl(ep_.get(), EPOLL_CTL_DEL, fd, nullptr); }

// Empty on a timeout and on an error alike. An interrupted wait starts again with the full
// timeout; max must be above zero.
std::vector<epoll_event> Poller::Wait(int timeoutMs, int max) {
  std::vector<epoll_event> events(static_cast<size_t>(max));
  int n;
  do {
    n = ::epoll_wait(ep_.get(), events.data(), max, timeoutMs);
  } while (n < 0 && errno == EINTR);
  events.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return events;
}

// The connection may still be under way on return: wait until the socket is writable, then read
// SO_ERROR for the outcome.
platform::UniqueFd StartConnect() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(80);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)
    return platform::UniqueFd();
  return fd;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void ResetClose(platform::UniqueFd& fd) {
  if (!fd) return;
  // Lingering for zero seconds makes the close drop unsent data and send a reset instead of the
  // usual FIN, so it has to be set before the descriptor closes.
  linger l{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  fd.reset();
}

void Figure(const std::string& name, const std::string& value) {
  std::printf("figure: %s = %s\n", name.c_str(), value.c_str());
  // Flushed at once, so the figure is not lost in the buffer if the test process dies later.
  std::fflush(stdout);
  ::testing::Test::RecordProperty(name, value);
}

}  // namespace reliability
