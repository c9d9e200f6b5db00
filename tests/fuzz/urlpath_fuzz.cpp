// Any request path maps to a path inside the root, and a listing link for any
// name is a path; neither may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/eventlog.h"
#include "core/serverconfig.h"
#include "doctree/doctree.h"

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
  std::string url(reinterpret_cast<const char*>(data), size);
  std::string path = tree.UrlToPath(url);
  if (path.compare(0, config.RootPath.size(), config.RootPath) != 0) abort();
  std::string part = path.substr(config.RootPath.size());
  if (!part.empty() && part[0] != '\\') abort();
  if (part.find("..") != std::string::npos) abort();
  std::string link = tree.PathToUrl(config.RootPath, url);
  if (link.empty() || link[0] != '/') abort();
  return 0;
}
