// An Authorization value through BasicPassword and the remembered
// credentials, then as the field of a request to a host that asks for the
// password: its check runs off the loop and the request is taken up when the
// verdict has come. Only a value holding the right password gets the file;
// every answer is the file, a 401 or a 429.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "access/password.h"
#include "fuzzhost.h"

namespace {

const char kPassword[] = "garden gate";
const char kFileBytes[] = "FILE-BEHIND-THE-PASSWORD";


FuzzRig& TheRig() {
  static FuzzRig* rig = [] {
    FuzzApplication();
    static FuzzRig instance;
    FuzzRig* r = &instance;
    std::string root = "/tmp/ambrel-fuzz-auth-XXXXXX";
    if (!mkdtemp(root.data())) abort();
    std::ofstream(root + "/a.txt") << kFileBytes;
    r->host.RootPath = root;
    r->host.LogHeaders = true;
    r->host.AuthOn = true;
    r->host.AuthHash = HashPassword(kPassword);
    ConnectFuzzClient(*r);
    return r;
  }();
  return *rig;
}


void CheckPure(const std::string& value) {
  const std::optional<std::string> password = BasicPassword(value);
  if (password && (password->size() > value.size() || value.size() < 6 || (value[0] | 0x20) != 'b')) abort();
  TVerifiedCredentials verified;
  const auto now = TVerifiedCredentials::Clock::now();
  verified.Remember("hash", value, now);
  if (!verified.Holds("hash", value, now) || verified.Holds("hash", value + "x", now)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRig& rig = TheRig();
  std::string value(reinterpret_cast<const char*>(data), size);
  CheckPure(value);
  // A field value holds no line end: the request's framing stays the test's.
  value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }), value.end());
  const std::string request = "GET /a.txt HTTP/1.1\r\nAuthorization: " + value + "\r\n\r\n";
  mParser session;
  session.Socket = rig.connection;
  session.RemoteAddress = "127.0.0.1";
  session.RemotePort = 1;
  rig.host.ProcessInput(&session, request.data(), static_cast<int>(request.size()));
  // The check takes tens of milliseconds; taken up as its wake would take it up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (session.AnswerPostponed && std::chrono::steady_clock::now() < deadline) {
    FuzzPump();
    rig.host.Parser.TakeUpPostponed(&session);
  }
  if (session.AnswerPostponed) abort();
  const std::string answer = DrainFuzzClient(rig.client);
  const std::string status = answer.substr(0, 12);
  if (status != "HTTP/1.1 200" && status != "HTTP/1.1 401" && status != "HTTP/1.1 429") abort();
  const bool served = answer.find(kFileBytes) != std::string::npos;
  if (served != (status == "HTTP/1.1 200")) abort();
  if (served && BasicPassword(value) != std::string(kPassword)) abort();
  if (rig.host.Parsers->Count() != 1) abort();
  return 0;
}
