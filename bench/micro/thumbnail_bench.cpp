// Thumbnails per second: made cold from a 12-megapixel photo of each kind (a
// JPEG with its EXIF thumbnail, one without, a PNG, a HEIC without and with an
// embedded thumbnail), and on the wire
// against the server in a thread of its own: cold (the picture touched before
// each request, so each one is decoded), kept, and a 1 KiB file beside them
// for the same-run ratio.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "host/serverhost.h"
#include "support/loopback.h"
#include "sys/uniquefd.h"
#include "thumbs/thumbnail.h"

namespace {

// Smooth gradients under fine noise, so the picture's files are about a photo's size.
QImage Photo(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525 + 1013904223;
      const int noise = static_cast<int>(seed >> 28) - 8;
      line[x] = qRgb(std::clamp(x * 255 / width + noise, 0, 255), std::clamp(y * 255 / height + noise, 0, 255),
                     std::clamp(128 + noise * 2, 0, 255));
    }
  }
  return image;
}

// The pictures, made once: photo.jpg (with an EXIF thumbnail), plain.jpg, photo.png,
// photo.heic, thumbed.heic (with a thumbnail of 320 pixels, as phones write them).
const std::string& Pictures() {
  static QTemporaryDir dir;
  static const std::string path = [] {
    const std::string d = dir.path().toStdString();
    const QImage photo = Photo(4000, 3000);
    photo.save(QString::fromStdString(d + "/plain.jpg"), "JPEG", 90);
    photo.save(QString::fromStdString(d + "/photo.jpg"), "JPEG", 90);
    photo.scaled(160, 120).save(QString::fromStdString(d + "/exifthumb.jpg"), "JPEG", 90);
    photo.save(QString::fromStdString(d + "/photo.png"), "PNG");
    std::system(("exiftool -q -overwrite_original '-ThumbnailImage<=" + d + "/exifthumb.jpg' '" + d +
                 "/photo.jpg' >/dev/null 2>&1 && heif-enc -q 80 -o '" + d + "/photo.heic' '" + d +
                 "/photo.png' >/dev/null 2>&1 && heif-enc -q 80 -t 320 -o '" + d + "/thumbed.heic' '" + d +
                 "/photo.png' >/dev/null 2>&1")
                    .c_str());
    std::ofstream(d + "/small.bin", std::ios::binary) << std::string(1024, 's');
    return d;
  }();
  return path;
}

const char* const kKinds[] = {"photo.jpg", "plain.jpg", "photo.png", "photo.heic", "thumbed.heic"};

void BM_ThumbnailCold(benchmark::State& state) {
  const std::string path = Pictures() + "/" + kKinds[state.range(0)];
  state.SetLabel(kKinds[state.range(0)]);
  for (auto _ : state) {
    TThumbnail thumb = MakeThumbnail(path);
    if (!thumb.Made()) {
      state.SkipWithError("no thumbnail made (exiftool and heif-enc are needed for the fixtures)");
      return;
    }
    benchmark::DoNotOptimize(thumb);
  }
  state.counters["thumbnails/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThumbnailCold)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The server in a thread of its own, its root the pictures' directory.
class ServerThread {
 public:
  ServerThread() {
    thread_.reset(QThread::create([this] {
      QEventLoop loop;
      HostOptions options;
      options.port = 0;
      options.programDir = programDir_.path().toStdString();
      TServerHost host(options);
      host.RootPath = Pictures();
      host.LogConnects = host.LogSessions = false;
      loop_.store(&loop);
      port_.store(host.ServerSocket1.LocalPort());
      loop.exec();
    }));
    thread_->start();
    while (port_.load() == 0) QThread::msleep(1);
  }
  ~ServerThread() {
    QMetaObject::invokeMethod(loop_.load(), "quit", Qt::QueuedConnection);
    thread_->wait();
  }
  int port() const { return port_.load(); }

 private:
  QTemporaryDir programDir_;
  std::unique_ptr<QThread> thread_;
  std::atomic<int> port_{0};
  std::atomic<QEventLoop*> loop_{nullptr};
};

// One keep-alive GET and its whole answer; the status line, empty on failure.
std::string Fetch(int fd, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return {};
  std::string got;
  char buffer[65536];
  for (;;) {
    const size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t at = got.find("\r\nContent-Length: ");
      const size_t length = at < end ? std::stoul(got.substr(at + 18)) : 0;
      if (got.size() >= end + 4 + length) return got.substr(0, got.find("\r\n"));
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    got.append(buffer, static_cast<size_t>(n));
  }
}

enum Wire { Cold, Kept, SmallFile };

void BM_Wire(benchmark::State& state) {
  const auto wire = static_cast<Wire>(state.range(0));
  state.SetLabel(wire == Cold ? "thumbnail, cold (plain.jpg)" : wire == Kept ? "thumbnail, kept" : "1 KiB file");
  ServerThread server;
  platform::UniqueFd fd = ConnectLoopback(server.port());
  const std::string path = wire == SmallFile ? "/small.bin" : wire == Cold ? "/plain.jpg?thumb" : "/photo.jpg?thumb";
  const std::string picture = Pictures() + "/plain.jpg";
  if (Fetch(fd.get(), path) != "HTTP/1.1 200 OK") {
    state.SkipWithError("no answer");
    return;
  }
  int64_t second = 1'000'000'000;
  for (auto _ : state) {
    if (wire == Cold) {
      // Another modification time is another version: nothing kept answers it.
      const timespec times[2] = {{second, 0}, {++second, 0}};
      ::utimensat(AT_FDCWD, picture.c_str(), times, 0);
    }
    if (Fetch(fd.get(), path) != "HTTP/1.1 200 OK") {
      state.SkipWithError("a request failed");
      return;
    }
  }
  state.counters["answers/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Wire)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
