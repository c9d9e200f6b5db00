/*
 * Builds a virtual cable out of child processes and proves it by passing a TCP connection over it.
 * Build makes the far namespace, starts a switch on each side, addresses their taps, starts the
 * filter between the switches, then probes until a connect succeeds; the order matters, since each
 * step uses what the one before made. Any failure comes back as text and leaves the children
 * already started to the destructor. Moves between namespaces affect the calling thread alone and
 * are undone at scope end.
 */
#include "support/vdelink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Both switches use this name without a clash, because each tap lives in its own namespace.
constexpr const char* kTap = "vde0";

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return std::string();
}

// thread-self, not self: setns and unshare move one thread, so the process's main thread may be in
// another namespace.
platform::UniqueFd ThisNamespace() { return platform::UniqueFd(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)); }

// This thread in another network namespace until the end of the scope.
class InNamespace {
 public:
  // The way back is opened first; without it the thread is not moved at all, and the destructor
  // then has nothing to undo.
  explicit InNamespace(int ns) : back_(ThisNamespace()) { ok_ = back_ && ::setns(ns, CLONE_NEWNET) == 0; }
  ~InNamespace() {
    if (ok_) ::setns(back_.get(), CLONE_NEWNET);
  }
  bool ok() const { return ok_; }

 private:
  platform::UniqueFd back_;
  bool ok_ = false;
};

// The predicate runs before the clock is looked at, so it is tried at least once even with a zero
// timeout.
bool WaitFor(auto pred, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The tap of this namespace with address/24, up; empty on success.
std::string ConfigureTap(const char* address) {
  platform::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) return Failed("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, kTap, IFNAMSIZ - 1);
  // Address, netmask, queue length and flags share one union in ifreq, so each value is written
  // just before its own ioctl. The family set here still holds for the netmask request.
  auto* in = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
  in->sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &in->sin_addr);
  if (::ioctl(s.get(), SIOCSIFADDR, &ifr) != 0) return Failed("SIOCSIFADDR");
  ::inet_pton(AF_INET, "255.255.255.0", &in->sin_addr);
  if (::ioctl(s.get(), SIOCSIFNETMASK, &ifr) != 0) return Failed("SIOCSIFNETMASK");
  // The switch reads the tap in bursts; at the default 1,000 frames fifty
  // senders overflowed it (5 % of frames), loss the filter did not make.
  ifr.ifr_qlen = 10000;
  if (::ioctl(s.get(), SIOCSIFTXQLEN, &ifr) != 0) return Failed("SIOCSIFTXQLEN");
  // The current flags are read first, so that raising the interface keeps the others.
  if (::ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) return Failed("SIOCGIFFLAGS");
  ifr.ifr_flags |= IFF_UP;
  if (::ioctl(s.get(), SIOCSIFFLAGS, &ifr) != 0) return Failed("SIOCSIFFLAGS");
  return std::string();
}

sockaddr_in Address(const char* address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.size() > 300 ? text.substr(0, 300) + "..." : text;
}

}  // namespace

VdeLink::VdeLink(const LinkFaults& faults) {
  error_ = Build(faults);
  if (!error_.empty()) error_ = "no vde2 link: " + error_;
}

std::string VdeLink::Build(const LinkFaults& faults) {
  const std::string vdeSwitch = OnPath("vde_switch"), filter = OnPath("wirefilter");
  if (vdeSwitch.empty() || filter.empty())
    return "vde2 is not installed (vde_switch and wirefilter are not on PATH; scripts/test.sh installs vde2)";
  if (platform::UniqueFd tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC)); !tun)
    return Failed("taps need /dev/net/tun (as root)");

  // Taps made here must never land on the machine's own network: not init's
  // namespace, nor the one the test was started in (where readable).
  struct stat here{};
  // A namespace is identified by the inode number of its ns file, so equal numbers mean the same
  // network.
  if (::stat("/proc/thread-self/ns/net", &here) != 0) return Failed("/proc/thread-self/ns/net");
  for (const std::string& other : {std::string("/proc/1/ns/net"), "/proc/" + std::to_string(::getppid()) + "/ns/net"})
    if (struct stat there{}; ::stat(other.c_str(), &there) == 0 && there.st_ino == here.st_ino)
      return "the near side must be a private network namespace (EnterPrivateNetwork first)";

  {
    // unshare puts this thread into a new namespace; far_ takes a descriptor to it, which keeps it
    // alive with no process inside, and setns returns through near.
    platform::UniqueFd near = ThisNamespace();
    if (!near) return Failed("/proc/thread-self/ns/net");
    if (::unshare(CLONE_NEWNET) != 0) return Failed("unshare(CLONE_NEWNET)");
    far_ = ThisNamespace();
    if (::setns(near.get(), CLONE_NEWNET) != 0) {
      // Nothing below may run in the wrong namespace.
      std::perror("setns back to the near namespace");
      std::abort();
    }
    if (!far_) return Failed("the far namespace");
  }

  int console[2];
  if (::pipe2(console, O_CLOEXEC) != 0) return Failed("pipe2");
  consoleIn_.reset(console[0]);
  console_.reset(console[1]);

  const std::string nearSwitch = dir_.file("near"), farSwitch = dir_.file("far");
  Spawn({vdeSwitch, "-sock", nearSwitch, "-tap", kTap}, -1, dir_.file("near.out"));
  Spawn({vdeSwitch, "-sock", farSwitch, "-tap", kTap}, far_.get(), dir_.file("far.out"));
  // -1 stands for the namespace the thread is already in; Spawn reads it the same way.
  auto tapUp = [&](int ns) {
    if (ns < 0) return ::if_nametoindex(kTap) != 0;
    InNamespace in(ns);
    return in.ok() && ::if_nametoindex(kTap) != 0;
  };
  auto ready = [&] {
    return ::access((nearSwitch + "/ctl").c_str(), F_OK) == 0 && ::access((farSwitch + "/ctl").c_str(), F_OK) == 0 &&
           tapUp(-1) && tapUp(far_.get());
  };
  if (!WaitFor(ready, std::chrono::seconds(10)))
    return "the switches made no taps in 10 s: " + Trimmed(dir_.read("near.out")) + " / " + Trimmed(dir_.read("far.out"));
  if (std::string why = ConfigureTap(kNearAddress); !why.empty()) return "near tap: " + why;
  {
    InNamespace in(far_.get());
    if (!in.ok()) return Failed("setns into the far namespace");
    if (std::string why = ConfigureTap(kFarAddress); !why.empty()) return "far tap: " + why;
  }

  std::vector<std::string> argv{filter, "-v", nearSwitch + ":" + farSwitch};
  // A delay of 100 with jitter 20 gives "-d 100+20N"; without jitter it is "-d 100".
  if (faults.delayMs > 0 || faults.jitterMs > 0)
    argv.insert(argv.end(), {"-d", std::to_string(faults.delayMs) +
                                       (faults.jitterMs > 0 ? "+" + std::to_string(faults.jitterMs) + "N" : "")});
  if (faults.lossPercent > 0) {
    char loss[32];
    std::snprintf(loss, sizeof loss, "%g", faults.lossPercent);
    argv.insert(argv.end(), {"-l", loss});
  }
  if (faults.reorder) argv.push_back("-N");
  // The socket directories are shown as near:far, so the loop starts at 3, past the program, -v
  // and the real paths.
  filterCommand_ = "wirefilter -v near:far";
  for (size_t i = 3; i < argv.size(); ++i) filterCommand_ += " " + argv[i];
  Spawn(argv, -1, dir_.file("filter.out"));

  // Up when a connection crosses: both switches plugged in, ARP answered.
  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port 0 lets the kernel choose; getsockname writes the chosen port back into this address,
  // which the probes then connect to.
  sockaddr_in at = Address(kNearAddress, 0);
  socklen_t len = sizeof at;
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener.get(), 4) != 0 || ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&at), &len) != 0)
    return Failed("a listener on the near tap");
  const auto end = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    for (pid_t& pid : children_) {
      // With WNOHANG a running child gives 0. A reaped one is zeroed because its pid may be
      // reused, and the destructor must not signal a stranger.
      if (::waitpid(pid, nullptr, WNOHANG) != pid) continue;
      pid = 0;
      return "a vde2 process ended: " + Trimmed(dir_.read("near.out")) + " / " + Trimmed(dir_.read("far.out")) +
             " / " + Trimmed(dir_.read("filter.out"));
    }
    // Each round takes a fresh socket. The connect returns at once, and writable with SO_ERROR 0
    // means the handshake finished; writable alone could also be a refusal.
    platform::UniqueFd probe = FarSocket(SOCK_NONBLOCK);
    if (!probe) return Failed("a socket in the far namespace");
    ::connect(probe.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
    pollfd p{probe.get(), POLLOUT, 0};
    int soError = -1;
    socklen_t soLen = sizeof soError;
    if (::poll(&p, 1, 3000) == 1 && ::getsockopt(probe.get(), SOL_SOCKET, SO_ERROR, &soError, &soLen) == 0 &&
        soError == 0) {
      platform::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      return std::string();
    }
    // Checked after a try, so a probe waiting its 3 s can carry the loop somewhat past the 20.
    if (Clock::now() >= end) return "no connection crossed the link in 20 s: " + Trimmed(dir_.read("filter.out"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

pid_t VdeLink::Spawn(const std::vector<std::string>& args, int netns, const std::string& output) {
  // execv wants mutable strings, and the pointers stay valid only while this copy lives. All of it
  // is built before the fork, leaving the child little more than system calls.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int in = consoleIn_.get();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Gone with the test even when it is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect would send no signal, so the changed parent pid
    // is checked as well.
    if (::getppid() != parent) _exit(125);
    if (netns >= 0 && ::setns(netns, CLONE_NEWNET) != 0) _exit(126);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // dup2 copies do not carry close-on-exec, so descriptors 0 to 2 survive execv while the
    // originals close.
    if (out >= 0) ::dup2(out, 1), ::dup2(out, 2);
    // The switches and the filter read commands on standard input and end at its EOF.
    ::dup2(in, 0);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid > 0) children_.push_back(pid);
  return pid;
}

platform::UniqueFd VdeLink::FarSocket(int flags) const {
  if (!far_) return platform::UniqueFd();
  InNamespace in(far_.get());
  if (!in.ok()) return platform::UniqueFd();
  // A socket stays in the namespace it was made in, so it remains far after the thread has
  // returned.
  return platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
}

VdeLink::~VdeLink() {
  console_.reset();
  // The filter first, then the switches; their taps go with them. 0 marks one already reaped.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    if (*it > 0) ::kill(*it, SIGTERM);
  // Each child gets up to 5 s to end before SIGKILL. All are reaped before dir_, which holds their
  // sockets and output, is removed.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    const pid_t pid = *it;
    if (pid <= 0) continue;
    if (!WaitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(5))) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

}  // namespace testsupport
