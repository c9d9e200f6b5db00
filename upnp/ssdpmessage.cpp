/*
 * Turns a datagram into a search request and builds the texts that announce, answer for and
 * withdraw a device, keeping no state between calls. ReadSearch takes the head apart line by line
 * and yields nothing unless the required parts are there. SearchedTargets matches a search's
 * target against the pairs from AnnouncedTargets, and SearchAnswer and the notices each write the
 * text for one such pair.
 */
#include "upnp/ssdpmessage.h"

#include <algorithm>

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "1" to "120": the number; anything else (signs, spaces inside, letters) -1.
int DelayOf(std::string_view text) {
  // Nine digits reach at most 999999999, which fits an int; a tenth could overflow it. No range is
  // checked here: "0" gives 0, and the caller caps large values.
  if (text.empty() || text.size() > 9) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Ends without the empty line, because SearchAnswer still adds ST and USN after it.
std::string CommonLines(const TSsdpDevice& device) {
  return "SERVER: " + device.server + "\r\nBOOTID.UPNP.ORG: " + std::to_string(device.bootId) +
         "\r\nCONFIGID.UPNP.ORG: 1\r\n";
}

std::string Notice(const TSsdpDevice& device, const TSsdpTarget& target, bool alive) {
  std::string text = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";
  // A byebye carries no lifetime, location or server line, as the device is leaving.
  if (alive) {
    text += "CACHE-CONTROL: max-age=" + std::to_string(device.maxAge) + "\r\nLOCATION: " + device.location + "\r\n";
  }
  text += "NT: " + target.first + "\r\nNTS: " + (alive ? "ssdp:alive" : "ssdp:byebye") + "\r\n";
  if (alive) text += "SERVER: " + device.server + "\r\n";
  text += "USN: " + target.second + "\r\nBOOTID.UPNP.ORG: " + std::to_string(device.bootId) +
          "\r\nCONFIGID.UPNP.ORG: 1\r\n\r\n";
  return text;
}

}  // namespace

std::optional<TSsdpSearch> ReadSearch(std::string_view datagram) {
  // The head ends in an empty line; a datagram cut before it is no search.
  size_t end = datagram.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // Keeps the last line's own line break, so each find in the loop below succeeds. A bare request
  // line has its end at 19 and a head of 21 characters, which leaves nothing to loop over.
  std::string_view head = datagram.substr(0, end + 2);
  const size_t lineEnd = head.find("\r\n");
  if (head.substr(0, lineEnd) != "M-SEARCH * HTTP/1.1") return std::nullopt;
  head.remove_prefix(lineEnd + 2);
  bool discover = false;
  std::optional<std::string_view> st;
  TSsdpSearch search;
  while (!head.empty()) {
    const size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    const size_t colon = line.find(':');
    // One line without a colon, or with an empty name, rejects the whole datagram.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (EqualsNoCase(name, "MAN")) {
      // The quotes are part of the value compared. A repeated MAN replaces the earlier result.
      discover = value == "\"ssdp:discover\"";
    } else if (EqualsNoCase(name, "ST")) {
      // Two of them would leave the search unclear.
      if (st) return std::nullopt;
      st = value;
    } else if (EqualsNoCase(name, "MX")) {
      const int mx = DelayOf(value);
      // "120" becomes 5 and "abc" becomes -1; neither rejects the search.
      search.mx = mx < 0 ? -1 : std::min(mx, kMaxSearchDelay);
    }
  }
  // Tested after the loop, since the fields may come in any order.
  if (!discover || !st || st->empty()) return std::nullopt;
  search.target = std::string(*st);
  return search;
}

std::vector<TSsdpTarget> AnnouncedTargets(std::string_view uuid) {
  const std::string id(uuid);
  return {
      {"upnp:rootdevice", id + "::upnp:rootdevice"},
      {id, id},
      {kMediaServerType, id + "::" + kMediaServerType},
      {kContentDirectoryType, id + "::" + kContentDirectoryType},
      {kConnectionManagerType, id + "::" + kConnectionManagerType},
  };
}

std::vector<TSsdpTarget> SearchedTargets(std::string_view st, std::string_view uuid) {
  std::vector<TSsdpTarget> all = AnnouncedTargets(uuid);
  if (st == "ssdp:all") return all;
  for (TSsdpTarget& t : all) {
    // The match is exact, version included, so a type ending in ":2" finds nothing. Moving out is
    // fine because the list is local.
    if (t.first == st) return {std::move(t)};
  }
  return {};
}

// ST carries the pair's own target, so answers to "ssdp:all" each name what they stand for.
std::string SearchAnswer(const TSsdpDevice& device, const TSsdpTarget& target, std::string_view date) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=" + std::to_string(device.maxAge) + "\r\nDATE: " +
         std::string(date) + "\r\nEXT:\r\nLOCATION: " + device.location + "\r\n" + CommonLines(device) +
         "ST: " + target.first + "\r\nUSN: " + target.second + "\r\n\r\n";
}

std::string AliveNotice(const TSsdpDevice& device, const TSsdpTarget& target) { return Notice(device, target, true); }

// Only the device's bootId is used here; the uuid is already within the target's USN.
std::string ByeByeNotice(const TSsdpDevice& device, const TSsdpTarget& target) { return Notice(device, target, false); }
