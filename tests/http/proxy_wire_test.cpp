// Behind a real reverse proxy (nginx, Debian's package) that denies a folder,
// as a site in front of the server would: no target may name a file of that
// folder in a way the proxy reads as another path.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/fixturefiles.h"
#include "support/serverfixture.h"

extern char** environ;

using namespace std::chrono_literals;
using testsupport::RawClient;
using testsupport::SetFileTime;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

constexpr char kNginx[] = "/usr/sbin/nginx";
const std::string kSecret = "behind the proxy's deny";

// nginx in the foreground on a loopback port, with a configuration and
// temporary files of its own; stopped when it goes.
class Nginx {
 public:
  explicit Nginx(int backendPort) : port_(testsupport::FreePort()) {
    const std::string prefix = dir_.path();
    std::ofstream(dir_.file("nginx.conf"))
        << "daemon off;\nmaster_process off;\npid " << prefix << "/nginx.pid;\nerror_log " << prefix
        << "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << prefix << "/body;\n  proxy_temp_path " << prefix << "/proxy;\n"
        << "  fastcgi_temp_path " << prefix << "/fastcgi;\n  uwsgi_temp_path " << prefix << "/uwsgi;\n"
        << "  scgi_temp_path " << prefix << "/scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    location /dir/ { deny all; }\n"
        << "    location / { proxy_pass http://127.0.0.1:" << backendPort << "; }\n  }\n}\n";
    const std::string conf = dir_.file("nginx.conf"), errors = dir_.file("error.log");
    const char* argv[] = {kNginx, "-p", prefix.c_str(), "-c", conf.c_str(), "-e", errors.c_str(), nullptr};
    if (::posix_spawn(&pid_, kNginx, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // Whether it listens, within a few seconds of its start.
  bool Listening() {
    for (int i = 0; i < 250 && pid_ > 0; ++i) {
      RawClient probe;
      if (probe.Connect(port_)) return true;
      testsupport::PumpFor(20ms);
    }
    return false;
  }
  int port() const { return port_; }
  std::string Errors() const { return dir_.read("error.log"); }

 private:
  TempDir dir_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace

TEST(BehindAProxy, ADeniedFolderStaysDenied) {
  if (::access(kNginx, X_OK) != 0) GTEST_SKIP() << "nginx is not installed (Debian package nginx): " << kNginx;
  TempDir root;
  SetFileTime(root.write("a.txt", "AAAA"));
  SetFileTime(root.write("dir/c.txt", kSecret));
  TestServer<> server([&](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
  });
  Nginx proxy(server.port());
  ASSERT_TRUE(proxy.Listening()) << proxy.Errors();
  struct Case {
    const char* target;
    const char* status;  // the status line through the proxy
    std::string body;    // empty: any but the denied file
  } cases[] = {
      {"/dir/c.txt", "HTTP/1.1 403 Forbidden", ""},
      {"/dir//c.txt", "HTTP/1.1 403 Forbidden", ""},
      // The proxy sees /a.txt; a URI in the query once cut the target to /dir/c.txt.
      {"/a.txt?u=http://x/dir/c.txt", "HTTP/1.1 200 OK", "AAAA"},
      // The proxy sees /x/y/dir/c.txt; a "//" once started a host and left /dir/c.txt.
      {"/x//y/dir/c.txt", "HTTP/1.1 404 Not Found", ""},
      {"/a.txt", "HTTP/1.1 200 OK", "AAAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RawClient client;
    ASSERT_TRUE(client.Connect(proxy.port()));
    ASSERT_TRUE(client.Send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: box\r\nConnection: close\r\n\r\n"));
    const std::string got = client.ReadUntilClose(5s);
    const size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got;
    EXPECT_EQ(got.substr(0, got.find("\r\n")), c.status) << got;
    const std::string body = got.substr(end + 4);
    EXPECT_EQ(body.find(kSecret), std::string::npos) << body;
    if (!c.body.empty()) EXPECT_EQ(body, c.body);
  }
}
