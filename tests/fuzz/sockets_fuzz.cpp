// The socket layer and its event loop under fuzzed traffic: a few loopback
// clients connect, queue pipelined requests (small and large files, ranges, a
// listing, missing paths, a file whose stat size exceeds what it holds, one
// that shrinks and grows between events) and send them in arbitrary chunks,
// read slowly or not at all, half-close, close or reset in the middle of an
// answer, while the real loop runs between their steps. The sanitizers judge
// the server; at the end every client goes and so must every connection.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzzhost.h"
#include "sys/uniquefd.h"

namespace {

constexpr int kSlots = 4;
constexpr off_t kGrowSize = 64 * 1024;
// A file in sysfs says 4096 bytes and holds a few dozen.
const char kShortFile[] = "/sys/kernel/mm/transparent_hugepage/enabled";

const char* const kRequests[] = {
    "GET /a.txt HTTP/1.1\r\n\r\n",
    "GET /big.bin HTTP/1.1\r\n\r\n",
    "GET /list/ HTTP/1.1\r\n\r\n",
    "GET /missing.html HTTP/1.1\r\n\r\n",
    "GET /big.bin HTTP/1.1\r\nRange: bytes=1000-300000\r\n\r\n",
    "GET /short HTTP/1.1\r\n\r\n",
    "GET /grow.bin HTTP/1.1\r\n\r\n",
    "GET /grow.bin HTTP/1.1\r\nRange: bytes=30000-\r\n\r\n",
    "HEAD /big.bin HTTP/1.1\r\n\r\n",
    "GET /a.txt HTTP/1.0\r\n\r\n",
    "GET /list HTTP/1.1\r\n\r\n",
    "GET /a.txt HTTP/1.1\r\nConnection: close\r\n\r\n",
};
constexpr size_t kRequestKinds = sizeof kRequests / sizeof kRequests[0];

enum Op : uint8_t {
  Connect,      // a client in the slot
  ConnectSlow,  // one with a small receive buffer: the server's output backs up
  Queue,        // a request of the table behind the slot's unsent bytes
  SendChunk,    // some of the unsent bytes
  SendAll,
  Read,  // some of what has come
  Drain,
  Reset,  // close with RST
  HalfClose,
  Close,
  Shrink,  // the changing file truncated
  Grow,    // and extended
  Pump,    // the loop runs a few times
  Raw,     // bytes of the input itself behind the slot's unsent bytes
  Burst,   // the slot's last request queued again, up to 64 times
  kOps
};

struct Client {
  platform::UniqueFd fd;
  std::string out;
  size_t last = 0;  // the request queued last
};

struct Rig {
  TServerHost& host = FuzzHost();
  std::string grow;
  int port = 0;
};

void RunLoop(int times) {
  for (int i = 0; i < times; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

Rig& TheRig() {
  static Rig* rig = [] {
    FuzzApplication();
    static Rig instance;
    std::string root = "/tmp/ambrel-fuzz-sockets-XXXXXX";
    if (!mkdtemp(root.data())) abort();
    std::ofstream(root + "/a.txt") << "hello";
    std::ofstream(root + "/big.bin") << std::string(512 * 1024, 'b');
    ::mkdir((root + "/list").c_str(), 0755);
    for (int i = 0; i < 40; ++i) std::ofstream(root + "/list/entry-" + std::to_string(i) + ".txt") << i;
    // Reached through a link in the root, as a user shares a folder from elsewhere.
    if (::access(kShortFile, R_OK) == 0) {
      if (::symlink(kShortFile, (root + "/short").c_str()) != 0) abort();
    }
    instance.grow = root + "/grow.bin";
    instance.host.RootPath = root;
    instance.port = instance.host.ServerSocket1.LocalPort();
    return &instance;
  }();
  return *rig;
}

void Open(Rig& rig, Client& c, bool slow) {
  if (c.fd) return;
  c.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (slow) {
    int size = 2048;
    ::setsockopt(c.fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(rig.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(c.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  c.out.clear();
}

void Send(Client& c, size_t count) {
  while (c.fd && count > 0 && !c.out.empty()) {
    ssize_t n = ::send(c.fd.get(), c.out.data(), std::min(count, c.out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return;
    c.out.erase(0, static_cast<size_t>(n));
    count -= static_cast<size_t>(n);
  }
}

void Receive(Client& c, size_t count) {
  char buf[65536];
  while (c.fd && count > 0) {
    ssize_t n = ::recv(c.fd.get(), buf, std::min(count, sizeof buf), MSG_DONTWAIT);
    if (n <= 0) return;
    count -= static_cast<size_t>(n);
  }
}

void ResetClose(Client& c) {
  if (!c.fd) return;
  linger l{1, 0};
  ::setsockopt(c.fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  c.fd.reset();
}

void Extend(const std::string& path, size_t count) {
  std::ofstream(path, std::ios::app | std::ios::binary) << std::string(count, 'g');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig& rig = TheRig();
  if (::truncate(rig.grow.c_str(), 0) != 0) Extend(rig.grow, 0);
  Extend(rig.grow, kGrowSize);
  Client clients[kSlots];
  size_t i = 0;
  while (i + 1 < size) {
    const uint8_t code = data[i];
    const uint8_t arg = data[i + 1];
    i += 2;
    Client& c = clients[(code / kOps) % kSlots];
    switch (code % kOps) {
      case Connect:
      case ConnectSlow:
        Open(rig, c, code % kOps == ConnectSlow);
        break;
      case Queue:
        c.last = arg % kRequestKinds;
        c.out += kRequests[c.last];
        break;
      case SendChunk:
        Send(c, (arg & 0x80) ? (arg & 0x7f) * 256u + 1 : arg + 1u);
        break;
      case SendAll:
        Send(c, SIZE_MAX);
        break;
      case Read:
        Receive(c, (arg + 1u) * 512u);
        break;
      case Drain:
        Receive(c, SIZE_MAX);
        break;
      case Reset:
        ResetClose(c);
        break;
      case HalfClose:
        if (c.fd) ::shutdown(c.fd.get(), SHUT_WR);
        break;
      case Close:
        c.fd.reset();
        break;
      case Shrink:
        if (::truncate(rig.grow.c_str(), static_cast<off_t>(arg) * 512) != 0) abort();
        break;
      case Grow:
        Extend(rig.grow, (arg + 1u) * 1024u);
        break;
      case Pump:
        RunLoop(1 + arg % 16);
        break;
      case Burst:
        for (int n = 1 + arg % 64; n > 0; --n) c.out += kRequests[c.last];
        break;
      case Raw: {
        const size_t n = std::min<size_t>(arg, size - i);
        c.out.append(reinterpret_cast<const char*>(data + i), n);
        i += n;
        break;
      }
    }
    RunLoop(1);
  }
  // Every client goes; every connection must follow, and no session stay behind.
  for (Client& c : clients) c.fd.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (rig.host.ServerSocket1.ConnectionCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    RunLoop(1);
    if (rig.host.ServerSocket1.ConnectionCount() > 0) ::usleep(100);
  }
  if (rig.host.ServerSocket1.ConnectionCount() != 0 || rig.host.Parsers->Count() != 0) abort();
  return 0;
}
