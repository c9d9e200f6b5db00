// The socket component under load: the listener and its connections run in a
// thread of their own with a Qt event loop; blocking clients on loopback drive it.
// Prints keep-alive round trips (a short answer, also with 5000 idle connections
// open; a head and a 1 KiB file) and connections accepted and closed per second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/serversocket.h"
#include "support/loopback.h"
#include "sys/uniquefd.h"

namespace {

constexpr char kRequest[] = "GET /small HTTP/1.1\r\nHost: bench\r\n\r\n";
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1024\r\n\r\n";

enum class Answer { Text, HeadAndFile, Close };

// The server thread: a TServerSocket answering every delivery.
class ServerThread {
 public:
  explicit ServerThread(Answer answer) : answer_(answer) {
    char tmpl[] = "/tmp/ambrel-bench-XXXXXX";
    file_ = std::string(::mkdtemp(tmpl)) + "/small";
    std::ofstream(file_, std::ios::binary) << std::string(1024, 'f');
    thread_.reset(QThread::create([this] { Run(); }));
    thread_->start();
    while (port_.load() == 0) QThread::msleep(1);
  }
  ~ServerThread() {
    QMetaObject::invokeMethod(loop_.load(), "quit", Qt::QueuedConnection);
    thread_->wait();
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(file_).parent_path(), ec);
  }
  int port() const { return port_.load(); }

 private:
  void Run() {
    QEventLoop loop;
    TServerSocket server;
    server.Port = 0;
    server.OnClientRead = [this](TServerSocket*, TCustomWinSocket* s) {
      char buf[4096];
      for (int n = s->ReceiveLength(); n > 0; n = s->ReceiveLength())
        if (s->ReceiveBuf(buf, std::min<int>(n, sizeof buf)) <= 0) return;
      switch (answer_) {
        case Answer::Text:
          s->SendText(kHead + std::string(1024, 't'));
          break;
        case Answer::HeadAndFile:
          s->SendText(kHead);
          if (auto f = platform::TFileStream::OpenRead(file_)) s->SendStream(std::move(*f));
          break;
        case Answer::Close:
          s->Close();
          break;
      }
    };
    server.Open();
    loop_.store(&loop);
    port_.store(server.LocalPort());
    loop.exec();
  }

  Answer answer_;
  std::string file_;
  std::unique_ptr<QThread> thread_;
  std::atomic<int> port_{0};
  std::atomic<QEventLoop*> loop_{nullptr};
};

bool ReadExactly(int fd, size_t n) {
  char buf[8192];
  while (n > 0) {
    ssize_t r = ::recv(fd, buf, std::min(n, sizeof buf), 0);
    if (r <= 0) return false;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// range(0) idle connections stay open meanwhile: the cost of one event must not grow with them.
void KeepAlive(benchmark::State& state, Answer answer) {
  ServerThread server(answer);
  std::vector<platform::UniqueFd> idle;
  for (int64_t i = 0; i < state.range(0); ++i) {
    idle.push_back(ConnectLoopback(server.port()));
    if (!idle.back()) {
      state.SkipWithError("cannot open the idle connections");
      return;
    }
  }
  platform::UniqueFd fd = ConnectLoopback(server.port());
  const size_t answerSize = kHead.size() + 1024;
  for (auto _ : state) {
    if (::send(fd.get(), kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) < 0 || !ReadExactly(fd.get(), answerSize)) {
      state.SkipWithError("connection failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_KeepAliveTextAnswer(benchmark::State& state) { KeepAlive(state, Answer::Text); }
void BM_KeepAliveHeadAndFile(benchmark::State& state) { KeepAlive(state, Answer::HeadAndFile); }

// One request per connection, closed by the server after the delivery: accept,
// connect event, read, close with the orderly shutdown, the client's close.
void BM_ConnectRequestClose(benchmark::State& state) {
  ServerThread server(Answer::Close);
  for (auto _ : state) {
    platform::UniqueFd fd = ConnectLoopback(server.port());
    char byte;
    if (!fd || ::send(fd.get(), kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) < 0 ||
        ::recv(fd.get(), &byte, 1, 0) != 0) {
      state.SkipWithError("connection failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_KeepAliveTextAnswer)->Arg(0)->Arg(5000)->UseRealTime();
BENCHMARK(BM_KeepAliveHeadAndFile)->Arg(0)->UseRealTime();
BENCHMARK(BM_ConnectRequestClose)->UseRealTime();

}  // namespace
