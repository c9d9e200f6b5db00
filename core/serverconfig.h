// The configuration record: what the settings store holds and the server reads
// at each use, so a change made through the Options dialog applies at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr int32_t kDefaultPort = 80;

constexpr bool IsValidPort(int64_t port) { return port >= 1 && port <= 65535; }

// The port a text names: decimal digits only, 1 to 65535; nullopt for any other text.
constexpr std::optional<int> PortFromText(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (!IsValidPort(value)) return std::nullopt;
  return value;
}

struct TServerConfig {
  // The served directory, in the program's path form.
  std::string RootPath = "C:";
  // A stylesheet for generated listings; empty means the built-in style.
  std::string IndexCssURL;
  bool LogSessions = true;
  bool LogConnects = true;
  bool LogFiles = false;
  bool LogHeaders = false;
  bool LogDebug = false;
  bool LogRemoteHosts = false;
  // The content-type table, entries ";ext;;ext;:type", filled once by the host at start.
  std::vector<std::string> MimeTypes;
  // 0 Russian, 1 English.
  int32_t Language = 1;
  bool ShowStat = true;
  bool ShowCatCont = true;
  bool HideOnStart = false;
  // Banned address ranges, applied when UseIPFiltering.
  std::vector<std::string> WrongIPs;
  bool UseIPFiltering = false;
  bool SendServerHeader = false;
  // The TCP port listened on, 1 to 65535.
  int32_t Port = kDefaultPort;
  // The server announced on the home network (DNS-SD through avahi-daemon).
  bool Announce = true;
  // Every answer asks for the password (HTTP Basic) whose Argon2id hash
  // AuthHash holds; the password itself is never kept.
  bool AuthOn = false;
  std::string AuthHash;
  // A folder's listing offers the folder as one .zip download (`?zip`).
  bool ZipFolders = true;
  // The listing page: 0 the classic table, 1 the modern page. A new install
  // starts with the modern one; a store without the value keeps the classic.
  int32_t ListingStyle = 0;
  // Where uploads are accepted, in the program's path form; empty: uploads off.
  std::string UploadDir;
  // The media server's device UUID ("uuid:" and 36 characters after it), made
  // once and kept.
  std::string DeviceUUID;
  // The share shown to televisions and media players as a UPnP AV media
  // server (DLNA); in effect only while no password is asked for (DlnaOn).
  bool Dlna = true;

  bool DlnaOn() const { return Dlna && !AuthOn; }
};
