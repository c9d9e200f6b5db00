// Any request path maps to a path inside the root, and a listing link for any
// name is a path; neither may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzhost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TServerHost& host = FuzzHost();
  host.RootPath = "C:\\srv\\share";
  std::string url(reinterpret_cast<const char*>(data), size);
  std::string path = host.UrlToPath(url);
  if (path.compare(0, host.RootPath.size(), host.RootPath) != 0) abort();
  std::string part = path.substr(host.RootPath.size());
  if (!part.empty() && part[0] != '\\') abort();
  if (part.find("..") != std::string::npos) abort();
  std::string link = host.PathToUrl(host.RootPath, url);
  if (link.empty() || link[0] != '/') abort();
  return 0;
}
