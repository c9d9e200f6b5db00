// Any request path maps to a path inside the root, a decoded byte maps as the
// same byte sent raw, and a listing link for any name is plain ASCII that maps
// back to exactly that name; none of it may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/eventlog.h"
#include "core/serverconfig.h"
#include "doctree/doctree.h"

namespace {

// Every byte as its "%XX" escape.
std::string EscapeAll(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

bool IsLinkByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '%' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TServerConfig config = [] {
    TServerConfig c;
    c.RootPath = "C:\\srv\\share";
    return c;
  }();
  static const TEventLog log = [] {
    TEventLog l;
    l.LogFileName = "/dev/null";
    return l;
  }();
  static const TDocTree tree(config, log);
  const std::string& root = config.RootPath;
  std::string url(reinterpret_cast<const char*>(data), size);
  std::string path = tree.UrlToPath(url);
  if (path.compare(0, root.size(), root) != 0) abort();
  std::string part = path.substr(root.size());
  if (!part.empty() && part[0] != '\\') abort();
  // No segment of dots alone but ".": nothing steps up out of the root.
  for (size_t segment = 0, i = 0; i <= part.size(); ++i) {
    if (i < part.size() && part[i] != '\\') continue;
    if (i - segment > 1 && part.find_first_not_of('.', segment) >= i) abort();
    segment = i + 1;
  }
  if (part.find_first_of("/*|") != std::string::npos) abort();

  // The same bytes escaped map where the raw ones do (a "%" or "?" would mean
  // something else raw than decoded).
  if (url.find_first_of("%?") == std::string::npos && tree.UrlToPath(EscapeAll(url)) != path) abort();

  std::string link = tree.PathToUrl(root, url);
  if (link.empty() || link[0] != '/') abort();
  for (char c : link)
    if (!IsLinkByte(c)) abort();
  // A name the path rules leave whole comes back exactly, whatever follows as a query.
  const bool reachable = !url.empty() && url.find_first_of(std::string("/\\*|", 4)) == std::string::npos &&
                         url.find_first_not_of('.') != std::string::npos;
  if (reachable) {
    if (tree.UrlToPath(link) != root + "\\" + url) abort();
    if (tree.UrlToPath(link + "?" + url) != root + "\\" + url) abort();
  }
  return 0;
}
