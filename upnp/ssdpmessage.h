// SSDP's messages (UPnP Device Architecture 1.1, section 1): an M-SEARCH read
// from a datagram, the search targets this device answers, and the texts of
// its answers and notices. Pure: no sockets, no clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr char kSsdpGroup[] = "239.255.255.250";
inline constexpr uint16_t kSsdpPort = 1900;
inline constexpr char kMediaServerType[] = "urn:schemas-upnp-org:device:MediaServer:1";
inline constexpr char kContentDirectoryType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
inline constexpr char kConnectionManagerType[] = "urn:schemas-upnp-org:service:ConnectionManager:1";
// The longest MX honoured: a larger one is read as this.
inline constexpr int kMaxSearchDelay = 5;

struct TSsdpSearch {
  std::string target;  // ST, as sent
  // MX in seconds, capped at kMaxSearchDelay; -1 when absent or not a number.
  int mx = -1;
};

// The datagram as an M-SEARCH: the request line "M-SEARCH * HTTP/1.1", a
// complete head (ending in an empty line), MAN "ssdp:discover" (quoted) and an
// ST; nullopt for anything else (another method, a NOTIFY, a head cut short).
std::optional<TSsdpSearch> ReadSearch(std::string_view datagram);

// What one device says of itself in every message.
struct TSsdpDevice {
  std::string uuid;      // "uuid:" and 36 characters
  std::string location;  // the description's URL on the interface concerned
  std::string server;    // "Linux/<release> UPnP/1.1 Ambrel/<version>"
  int maxAge = 1800;
  uint32_t bootId = 1;
};

// One (NT or ST, USN) pair this device announces and answers with.
using TSsdpTarget = std::pair<std::string, std::string>;
// The five: the root device, the device's uuid, its type, its two services.
std::vector<TSsdpTarget> AnnouncedTargets(std::string_view uuid);
// Those a search's ST asks for: all five for "ssdp:all", else the one it
// names (exactly), else none.
std::vector<TSsdpTarget> SearchedTargets(std::string_view st, std::string_view uuid);

// The unicast answer to a search (date: an HTTP date).
std::string SearchAnswer(const TSsdpDevice& device, const TSsdpTarget& target, std::string_view date);
// The multicast notices: ssdp:alive, and ssdp:byebye on the way out.
std::string AliveNotice(const TSsdpDevice& device, const TSsdpTarget& target);
std::string ByeByeNotice(const TSsdpDevice& device, const TSsdpTarget& target);
