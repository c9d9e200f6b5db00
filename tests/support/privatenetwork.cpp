/*
 * Gives the test process its own network namespace and switches the loopback in it.
 * EnterPrivateNetwork unshares, maps the user when not root, then calls SetLoopbackUp, since a new
 * namespace starts with its loopback down. Errors travel back as text.
 */
#include "support/privatenetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "sys/uniquefd.h"

namespace testsupport {

namespace {
bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

std::string SetLoopbackUp(bool up) {
  platform::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) return Failed("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that only IFF_UP changes.
  if (::ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) return Failed("SIOCGIFFLAGS");
  if (up)
    ifr.ifr_flags |= IFF_UP;
  else
    ifr.ifr_flags &= ~IFF_UP;
  if (::ioctl(s.get(), SIOCSIFFLAGS, &ifr) != 0) return Failed("SIOCSIFFLAGS");
  return std::string();
}

std::string EnterPrivateNetwork() {
  // The static runs the lambda once, so a failure is remembered too and not retried.
  static const std::string result = []() -> std::string {
    if (::geteuid() == 0) {
      if (::unshare(CLONE_NEWNET) != 0) return Failed("unshare(CLONE_NEWNET)");
    } else {
      // Read before unshare, after which the unmapped ids would read as the overflow ids.
      uid_t uid = ::geteuid();
      gid_t gid = ::getegid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return Failed("unshare(CLONE_NEWUSER|CLONE_NEWNET)");
      // Without privilege the kernel refuses gid_map until setgroups is denied.
      WriteFile("/proc/self/setgroups", "deny");
      if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return "cannot map the user into the new namespace";
    }
    return SetLoopbackUp(true);
  }();
  return result;
}

}  // namespace testsupport
