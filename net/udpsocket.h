// A UDP socket in the program's event loop, for announcements on the local
// network: bound to a port on every address, joined to multicast groups per
// interface, each datagram handed over with the interface it came in on; and
// the interfaces such announcements go out on.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/eventloop.h"
#include "sys/uniquefd.h"

namespace platform {

// An IPv4 address of an interface that is up and running and not the loopback.
struct TInterfaceAddress {
  int index = 0;
  std::string name;
  in_addr_t address = 0;  // network byte order, as the two below
  in_addr_t netmask = 0;
  bool operator==(const TInterfaceAddress&) const = default;
};
std::vector<TInterfaceAddress> MulticastInterfaces();

class TUdpSocket final : private TReadinessClient {
 public:
  struct TDatagram {
    std::string_view bytes;
    sockaddr_in from{};
    // The interface it came in on, the local address that interface answers
    // from, and the address the datagram was sent to (a group, or ours); 0 when unknown.
    int interfaceIndex = 0;
    in_addr_t localAddress = 0;
    in_addr_t destination = 0;
  };
  // The largest datagram read; a longer one is cut (and read as cut).
  static constexpr size_t kMaxDatagram = 8192;

  TUdpSocket() = default;
  ~TUdpSocket() = default;
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  // Binds the port on every address (shared with other programs' sockets, as
  // multicast ports are), multicast sent with a hop limit of ttl, and watches
  // it in the loop: each datagram goes to onDatagram. False with errno set.
  bool Open(TEventLoop& loop, uint16_t port, int ttl, std::function<void(const TDatagram&)> onDatagram);
  bool IsOpen() const { return static_cast<bool>(fd_); }
  // Joins or leaves the group (network byte order) on the interface; false with errno set.
  bool Join(in_addr_t group, int interfaceIndex);
  bool Leave(in_addr_t group, int interfaceIndex);
  // Sends one datagram; a multicast one out of the interface given (0: the
  // system's choice). False when the system refused it.
  bool SendTo(std::string_view bytes, const sockaddr_in& to, int interfaceIndex = 0);
  // Stops watching and closes. Only outside an event pass.
  void Close() { fd_.reset(); }

 private:
  void HandleEvents(uint32_t events) override;

  UniqueFd fd_;
  std::function<void(const TDatagram&)> onDatagram_;
};

}  // namespace platform
