// Request bytes, split into deliveries at fuzzed points, through ProcessInput
// and HandleRequest against a small temporary root; the answers go to a real
// loopback client, and none may carry the file that lies beside the root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzzhost.h"

namespace {

const char kSentinel[] = "SENTINEL-OUTSIDE-THE-ROOT";


void MakeRoot(const std::string& root) {
  std::string dirs[] = {root, root + "/site", root + "/list", root + "/list/.hid"};
  for (const std::string& d : dirs) ::mkdir(d.c_str(), 0755);
  std::ofstream(root + "/a.txt") << "hello";
  std::ofstream(root + "/site/index.html") << "<p>i</p>";
  std::ofstream(root + "/list/b c.bin") << std::string(3000, 'x');
  std::ofstream(root + "/.secret") << "s";
}

FuzzRig& TheRig() {
  static FuzzRig* rig = [] {
    FuzzApplication();
    static FuzzRig instance;
    FuzzRig* r = &instance;
    std::string base = "/tmp/ambrel-fuzz-root-XXXXXX";
    if (!mkdtemp(base.data())) abort();
    std::ofstream(base + "/secret.txt") << kSentinel;
    std::string root = base + "/root";
    MakeRoot(root);
    r->host.RootPath = root;
    r->host.LogFiles = r->host.LogHeaders = true;
    ConnectFuzzClient(*r);
    return r;
  }();
  return *rig;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRig& rig = TheRig();
  if (size < 2) return 0;
  // The first two bytes choose the delivery lengths, the rest is the stream.
  size_t stepA = 1 + data[0] % 97, stepB = 1 + data[1] * 7;
  const char* bytes = reinterpret_cast<const char*>(data + 2);
  size_t left = size - 2;
  mParser session;
  session.Socket = rig.connection;
  session.RemoteAddress = "127.0.0.1";
  session.RemotePort = 1;
  bool odd = false;
  while (left > 0 && !session.CloseConnection) {
    size_t n = std::min(left, odd ? stepB : stepA);
    rig.host.ProcessInput(&session, bytes, static_cast<int>(n));
    bytes += n;
    left -= n;
    odd = !odd;
  }
  if (session.HeaderText.size() > 65536) abort();
  // Explanations repeat the request path, so only an input that does not
  // hold the sentinel itself, CRs left out, may not see it.
  std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  input.erase(std::remove(input.begin(), input.end(), '\r'), input.end());
  if (DrainFuzzClient(rig.client).find(kSentinel) != std::string::npos && input.find(kSentinel) == std::string::npos) abort();
  if (rig.host.Parsers->Count() != 1) abort();
  return 0;
}
