// Shared pieces of the reliability tests: the real program serving a temporary
// root on port 80 of a private network namespace, answers cut from a byte
// stream, a log checker that accepts only complete, known lines, and the soak
// scale that the long runs raise.
#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sys/uniquefd.h"
#include "support/programprocess.h"
#include "support/tempdir.h"

namespace reliability {

// AMBREL_SOAK=N multiplies the loops of the long-running tests (1 when unset).
int SoakScale();

// Length of the first complete answer at the start of buf, 0 when it is not
// all there yet; a HEAD answer has no body whatever its Content-Length says.
// -1 when the head holds no Content-Length.
long AnswerLength(std::string_view buf, bool head);

// One request on a fresh connection to port 80: the first whole answer, or what
// came before the timeout or the close.
std::string Fetch(const std::string& request, bool head = false,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until pred() holds; true if it did.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
             std::chrono::milliseconds step = std::chrono::milliseconds(20));

// What the log holds, line by line. Every line must be one the program writes.
struct LogReport {
  int connected = 0;
  int disconnected = 0;
  int breaks = 0;
  int socketErrors = 0;
  int requested = 0;
  int cantOpen = 0;
  // Peers (address:port) with a different number of connect and disconnect lines.
  std::vector<std::string> unpaired;
  std::vector<std::string> malformed;
  // From the end-of-run statistics, -1 before the program has ended.
  long connects = -1, requests = -1, errors = -1, banned = -1;
};
LogReport CheckLog(const std::string& log);
std::string Describe(const LogReport& report);

// The program serving root() with LogFiles on, in this process's private
// network namespace. Construction skips nothing: call Start() inside a test
// after REQUIRE_PRIVATE_NETWORK.
class Server {
 public:
  Server();
  const testsupport::TempDir& base() const { return base_; }
  std::string root() const { return base_.file("root"); }
  // A file below the root with these bytes.
  std::string Put(const std::string& below, const std::string& bytes) const;
  testsupport::ProgramProcess& program() { return *program_; }

  // Starts and waits for port 80; the probe connection is counted in
  // connectionsMade. Then takes the baseline after the probe has gone.
  bool Start(const std::string& extraStoreLines = "", long descriptorLimit = 0);
  int baselineFds() const { return baselineFds_; }
  long baselineRssKiB() const { return baselineRss_; }
  // Waits until the program's descriptors are back at the baseline; the count seen last.
  int SettledFds(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Connections and requests the test has made, for the counters.
  long connectionsMade = 0;
  long requestsMade = 0;
  // Requests sent by clients that left before reading their answers: the server
  // may have read any number of them, up to this many.
  long requestsMaybe = 0;

 private:
  testsupport::TempDir base_;
  std::unique_ptr<testsupport::ProgramProcess> program_;
  int baselineFds_ = -1;
  long baselineRss_ = -1;
};

// Resident memory may stay a little above the start (the allocator keeps freed
// pages for reuse); more than this after the clients have gone is a leak.
constexpr long kRssSlackKiB = 16 * 1024;

// The checks that close every load scenario: the program's descriptors back at
// the baseline and its memory near it; then it is stopped, and its log must
// hold whole lines whose counts match what the test made (connectionsMade,
// requestsMade). Figures named after what.
void ExpectSettled(Server& server, const std::string& what);

// A level-triggered epoll set for the client side.
class Poller {
 public:
  Poller();
  void Add(int fd, uint32_t events, uint64_t tag);
  void Modify(int fd, uint32_t events, uint64_t tag);
  void Remove(int fd);
  // Up to max events within the time.
  std::vector<epoll_event> Wait(int timeoutMs, int max = 1024);

 private:
  platform::UniqueFd ep_;
};

// A non-blocking socket whose connect to 127.0.0.1:80 is under way; empty on failure.
platform::UniqueFd StartConnect();
// Makes a connected socket non-blocking.
void SetNonBlocking(int fd);
// Closes with a reset (SO_LINGER 0).
void ResetClose(platform::UniqueFd& fd);

// Prints a figure for the README ("figure: name = value"), also as a test property.
void Figure(const std::string& name, const std::string& value);

// A private network namespace for this test process, its backlog limits raised
// so that thousands of clients can connect at once; empty on success.
std::string EnterLoadNetwork();

#define REQUIRE_PRIVATE_NETWORK()                                                         \
  do {                                                                                    \
    std::string why_ = reliability::EnterLoadNetwork();                                   \
    if (!why_.empty()) GTEST_SKIP() << "no private network namespace (" << why_ << ")"; \
  } while (0)

}  // namespace reliability
