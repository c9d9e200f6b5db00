/*
 * Lists the usable IPv4 interfaces and runs a non-blocking UDP socket for multicast. Open
 * configures and binds a descriptor and hands it to the event loop, which then reports readiness
 * to HandleEvents; that reads the waiting datagrams and passes each to the callback with its
 * arrival interface. Join, Leave and SendTo work on the same descriptor, so Open has to succeed
 * first.
 */
#include "net/udpsocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform {

// Yields one entry per IPv4 address, so an interface with two addresses appears twice under the
// same index. If the system's list cannot be had, the result is empty.
std::vector<TInterfaceAddress> MulticastInterfaces() {
  std::vector<TInterfaceAddress> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const unsigned flags = a->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
    TInterfaceAddress i;
    i.index = static_cast<int>(::if_nametoindex(a->ifa_name));
    if (i.index == 0) continue;
    i.name = a->ifa_name;
    i.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    i.netmask = a->ifa_netmask ? reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr : 0;
    found.push_back(std::move(i));
  }
  ::freeifaddrs(list);
  return found;
}

bool TUdpSocket::Open(TEventLoop& loop, uint16_t port, int ttl, std::function<void(const TDatagram&)> onDatagram) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const int on = 1;
  const int off = 0;
  const unsigned char hops = static_cast<unsigned char>(ttl);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
      ::setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) != 0 ||
      // Only the groups this socket joined, not every one another program of the machine did.
      ::setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0 ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return false;
  // The callback is in place before the loop can report anything; fd_ takes the descriptor only
  // once it is watched.
  onDatagram_ = std::move(onDatagram);
  if (!loop.Watch(fd.get(), this)) return false;
  fd_ = std::move(fd);
  return true;
}

bool TUdpSocket::Join(in_addr_t group, int interfaceIndex) {
  ip_mreqn m{};
  m.imr_multiaddr.s_addr = group;
  m.imr_ifindex = interfaceIndex;
  // EADDRINUSE means the socket is already a member of the group on this interface, so joining
  // twice counts as success.
  return ::setsockopt(fd_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0 || errno == EADDRINUSE;
}

bool TUdpSocket::Leave(in_addr_t group, int interfaceIndex) {
  ip_mreqn m{};
  m.imr_multiaddr.s_addr = group;
  m.imr_ifindex = interfaceIndex;
  return ::setsockopt(fd_.get(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m) == 0;
}

bool TUdpSocket::SendTo(std::string_view bytes, const sockaddr_in& to, int interfaceIndex) {
  if (!fd_) return false;
  // IN_MULTICAST expects host byte order. The outgoing interface is a setting of the socket, not
  // of the datagram, so it is set anew before each multicast send; otherwise the last one chosen
  // would still apply.
  if (IN_MULTICAST(ntohl(to.sin_addr.s_addr))) {
    ip_mreqn m{};
    m.imr_ifindex = interfaceIndex;
    if (::setsockopt(fd_.get(), IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0) return false;
  }
  return ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
}

void TUdpSocket::HandleEvents(uint32_t events) {
  if (!(events & EPOLLIN)) return;
  char buffer[kMaxDatagram];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  // Edge-triggered: everything waiting is read now. The receive buffer bounds it.
  while (fd_) {
    TDatagram d;
    iovec io{buffer, sizeof buffer};
    // Built anew each round, since recvmsg overwrites the name and control lengths in it.
    msghdr m{};
    m.msg_name = &d.from;
    m.msg_namelen = sizeof d.from;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_.get(), &m, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        d.interfaceIndex = info.ipi_ifindex;
        d.localAddress = info.ipi_spec_dst.s_addr;
        d.destination = info.ipi_addr.s_addr;
      }
    }
    // The view points into the stack buffer, which the next round overwrites: the callback must
    // copy what it wants to keep. An empty datagram gives n = 0 and is handed over like any other.
    d.bytes = std::string_view(buffer, static_cast<size_t>(n));
    if (onDatagram_) onDatagram_(d);
  }
}

}  // namespace platform
