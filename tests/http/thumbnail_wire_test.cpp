// Thumbnails on the wire: "?thumb" on a picture answers a JPEG with validators
// of its own, revalidated without a decode; a picture changed on disk gets a
// new one; one that cannot be decoded the picture icon; other targets answer
// as without the query. The password comes first, a client gone while its
// thumbnail is made is never touched, and while many decode, a small file is
// still answered at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "access/password.h"
#include "support/fixturefiles.h"
#include "support/httpdates.h"
#include "support/picturefixtures.h"
#include "support/serverfixture.h"
#include "support/wireanswer.h"
#include "sys/uniquefd.h"
#include "thumbs/thumbnail.h"

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::kAnyDate;
using testsupport::kFileDate;
using testsupport::MaskDates;
using testsupport::PumpUntil;
using testsupport::RawClient;
using testsupport::ReadAnswer;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

std::string Get(const std::string& path, const std::string& fields = {}, const std::string& method = "GET") {
  return method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
}

// The tag of a thumbnail: the picture's own with a "t" after its quote.
std::string ThumbTag(int64_t pictureSize) {
  std::string tag = testsupport::FileEntityTag(testsupport::kFileTime, static_cast<uint64_t>(pictureSize));
  return tag.insert(1, "t");
}

std::string JpegHead(int64_t pictureSize, size_t length) {
  return "HTTP/1.1 200 OK\r\nDate: " + std::string(kAnyDate) + "\r\nContent-Type: image/jpeg\r\nETag: " +
         ThumbTag(pictureSize) + "\r\nLast-Modified: " + kFileDate +
         "\r\nCache-Control: no-cache\r\nContent-Length: " + std::to_string(length) + "\r\n";
}

class ThumbnailWire : public ::testing::Test {
 protected:
  // A picture written by Qt, dated kFileTime; its size in bytes.
  int64_t Picture(const std::string& name, const QImage& image, const char* format = "JPEG") {
    const std::string path = root.file(name);
    EXPECT_TRUE(image.save(QString::fromStdString(path), format));
    testsupport::SetFileTime(path);
    return static_cast<int64_t>(std::filesystem::file_size(path));
  }
  Answer Ask(const std::string& request) {
    RawClient c;
    EXPECT_TRUE(c.Connect(server.port()));
    EXPECT_TRUE(c.Send(request));
    return ReadAnswer(c, request.starts_with("HEAD"));
  }
  const TThumbnailMaker& Thumbnails() { return server.host().Handler.Thumbnails(); }

  TempDir root;
  TestServer<> server{[this](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
  }};
};

TEST_F(ThumbnailWire, AnswersAJpegWithValidatorsOfItsOwn) {
  const int64_t size = Picture("photo.jpg", testsupport::QuarteredImage(1600, 1200));
  const std::string notModified = "HTTP/1.1 304 Not Modified\r\nDate: " + std::string(kAnyDate) +
                                  "\r\nETag: " + ThumbTag(size) + "\r\nLast-Modified: " + kFileDate +
                                  "\r\nCache-Control: no-cache\r\n";
  // A client that holds the thumbnail already costs no decode.
  for (const std::string& condition :
       {"If-None-Match: " + ThumbTag(size) + "\r\n", "If-Modified-Since: " + std::string(kFileDate) + "\r\n"}) {
    SCOPED_TRACE(condition);
    const Answer a = Ask(Get("/photo.jpg?thumb", condition));
    EXPECT_EQ(MaskDates(a.head), notModified);
    EXPECT_EQ(Thumbnails().Cache().Count(), 0u);
    EXPECT_EQ(Thumbnails().Pending(), 0u);
  }
  // The picture's own tag is not the thumbnail's.
  EXPECT_EQ(Ask(Get("/photo.jpg?thumb", "If-None-Match: " + testsupport::FileEntityTag(testsupport::kFileTime, size) +
                                            "\r\n"))
                .status,
            "HTTP/1.1 200 OK");

  const Answer got = Ask(Get("/photo.jpg?thumb"));
  EXPECT_EQ(MaskDates(got.head), JpegHead(size, got.body.size()));
  EXPECT_EQ(testsupport::DecodeJpeg(got.body).size(), QSize(320, 240));
  const Answer head = Ask(Get("/photo.jpg?thumb", {}, "HEAD"));
  EXPECT_EQ(MaskDates(head.head), MaskDates(got.head));
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(MaskDates(Ask(Get("/photo.jpg?thumb", "If-Match: \"other\"\r\n")).status), "HTTP/1.1 412 Precondition Failed");
  // Ranges are of the picture, not of its thumbnail.
  EXPECT_EQ(Ask(Get("/photo.jpg?thumb", "Range: bytes=0-9\r\n")).body, got.body);
}

TEST_F(ThumbnailWire, APictureChangedOnDiskGetsANewThumbnail) {
  const int64_t before = Picture("photo.jpg", testsupport::PlainImage(800, 600, Qt::red));
  const Answer first = Ask(Get("/photo.jpg?thumb"));
  ASSERT_EQ(first.Field("ETag"), ThumbTag(before));
  EXPECT_EQ(testsupport::NearestColour(testsupport::DecodeJpeg(first.body).pixelColor(10, 10)), 0);

  // Written over in place, then replaced by a rename, as editors save.
  const int64_t after = Picture("photo.jpg", testsupport::PlainImage(640, 640, Qt::green));
  ASSERT_NE(after, before);
  const Answer second = Ask(Get("/photo.jpg?thumb", "If-None-Match: " + first.Field("ETag") + "\r\n"));
  EXPECT_EQ(second.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(second.Field("ETag"), ThumbTag(after));
  const QImage image = testsupport::DecodeJpeg(second.body);
  EXPECT_EQ(image.size(), QSize(320, 320));
  EXPECT_EQ(testsupport::NearestColour(image.pixelColor(10, 10)), 1);
  EXPECT_EQ(Thumbnails().Cache().Count(), 1u);

  const int64_t renamed = Picture("photo.jpg.new", testsupport::PlainImage(300, 200, Qt::blue));
  std::filesystem::rename(root.file("photo.jpg.new"), root.file("photo.jpg"));
  const Answer third = Ask(Get("/photo.jpg?thumb", "If-None-Match: " + second.Field("ETag") + "\r\n"));
  EXPECT_EQ(third.Field("ETag"), ThumbTag(renamed));
  EXPECT_EQ(testsupport::DecodeJpeg(third.body).size(), QSize(300, 200));
}

// What cannot be a thumbnail: the icon for a picture that does not decode,
// kept by no cache; anything else as if the query were not there.
TEST_F(ThumbnailWire, OtherTargetsAnswerAsWithoutTheQuery) {
  root.write("broken.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'z'));
  root.write("notes.txt", "plain words");
  root.write("logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  root.write("album/a.txt", "a");
  const std::string icon(kPictureIconSvg);
  EXPECT_EQ(MaskDates(Ask(Get("/broken.jpg?thumb")).head),
            "HTTP/1.1 200 OK\r\nDate: " + std::string(kAnyDate) +
                "\r\nContent-Type: image/svg+xml\r\nCache-Control: no-store\r\nContent-Length: " +
                std::to_string(icon.size()) + "\r\n");
  EXPECT_EQ(Ask(Get("/broken.jpg?thumb")).body, icon);

  for (const char* path : {"/notes.txt", "/logo.svg", "/album/", "/album", "/missing.jpg"}) {
    SCOPED_TRACE(path);
    const Answer plain = Ask(Get(path)), asked = Ask(Get(std::string(path) + "?thumb"));
    EXPECT_EQ(asked.status, plain.status);
    EXPECT_EQ(asked.Field("Content-Type"), plain.Field("Content-Type"));
    if (plain.status == "HTTP/1.1 200 OK") {
      EXPECT_EQ(asked.body, plain.body);
    }
  }
  EXPECT_EQ(Ask(Get("/album?thumb")).Field("Location"), "http://x/album/?thumb");
  EXPECT_EQ(Thumbnails().Cache().Count(), 1u);
}

// A picture that takes a while to decode: 12 megapixels of PNG.
void SlowPicture(const TempDir& root, const std::string& name) {
  ASSERT_TRUE(testsupport::QuarteredImage(4000, 3000).save(QString::fromStdString(root.file(name)), "PNG"));
}

TEST_F(ThumbnailWire, AClientGoneWhileItsThumbnailIsMadeIsNotTouched) {
  ASSERT_NO_FATAL_FAILURE(SlowPicture(root, "big.png"));
  for (int i = 0; i < 3; ++i) {
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send(Get("/big.png?thumb")));
    ASSERT_TRUE(PumpUntil([&] { return Thumbnails().Pending() == 1; }));
    c.Reset();
  }
  ASSERT_TRUE(PumpUntil([&] { return Thumbnails().Pending() == 0 && server.host().Parsers->Count() == 0; }, 10s));
  // Made all the same, and kept for the next to ask.
  EXPECT_EQ(Thumbnails().Cache().Count(), 1u);
  EXPECT_EQ(Ask(Get("/big.png?thumb")).Field("Content-Type"), "image/jpeg");
}

class ThumbnailPasswordWire : public ThumbnailWire {
 protected:
  void SetUp() override {
    server.host().AuthOn = true;
    server.host().AuthHash = HashPassword("gate");
  }
};

TEST_F(ThumbnailPasswordWire, ThePasswordComesFirst) {
  Picture("photo.jpg", testsupport::QuarteredImage(800, 600));
  EXPECT_EQ(Ask(Get("/photo.jpg?thumb")).status, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(Ask(Get("/photo.jpg?thumb", "Authorization: Basic " +
                                            QByteArray("u:wrong").toBase64().toStdString() + "\r\n"))
                .status,
            "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(Thumbnails().Cache().Count(), 0u);
  // Its check and then its decode, each off the loop.
  const Answer a = Ask(Get("/photo.jpg?thumb", "Authorization: Basic " + QByteArray("u:gate").toBase64().toStdString() + "\r\n"));
  EXPECT_EQ(a.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(testsupport::DecodeJpeg(a.body).size(), QSize(320, 240));
}

// A blocking client on its own thread: the server's loop is the test thread's.
class ThreadClient {
 public:
  explicit ThreadClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval limit{20, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ok_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // The answer to a GET; not whole on failure.
  Answer Fetch(const std::string& path) {
    Answer a;
    const std::string request = Get(path);
    if (!ok_ || ::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return a;
    std::string got;
    char buffer[65536];
    for (;;) {
      const size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        a.head = got.substr(0, end + 2);
        const std::string length = a.Field("Content-Length");
        const size_t size = length.empty() ? 0 : std::stoul(length);
        if (got.size() >= end + 4 + size) {
          a.status = a.head.substr(0, a.head.find("\r\n"));
          a.body = got.substr(end + 4, size);
          a.whole = true;
          return a;
        }
      }
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return a;
      got.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  platform::UniqueFd fd_;
  bool ok_ = false;
};

// 50 clients ask for 200 thumbnails, each of its own picture, while another
// asks for a 1 KiB file again and again: decodes run on the workers, so its
// answers never wait for one. The bound is loose (machines are noisy); the
// figure is printed, and bench/ measures throughput.
TEST_F(ThumbnailWire, OthersAreServedWhileThumbnailsAreMade) {
  constexpr int kClients = 50, kEach = 4;
  ASSERT_NO_FATAL_FAILURE(SlowPicture(root, "source.png"));
  // Copies, so each is a file of its own and decoded on its own.
  for (int i = 0; i < kClients * kEach; ++i)
    std::filesystem::copy_file(root.file("source.png"), root.file("p" + std::to_string(i) + ".png"));
  root.write("small.bin", std::string(1024, 's'));
  const int port = server.port();

  std::atomic<int> made{0}, finished{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      ThreadClient client(port);
      for (int k = 0; k < kEach; ++k) {
        const Answer got = client.Fetch("/p" + std::to_string(c * kEach + k) + ".png?thumb");
        if (got.status == "HTTP/1.1 200 OK" && got.Field("Content-Type") == "image/jpeg") ++made;
      }
      ++finished;
    });
  }
  std::vector<double> waits;
  std::thread small([&] {
    ThreadClient client(port);
    while (finished < kClients) {
      const auto start = std::chrono::steady_clock::now();
      if (client.Fetch("/small.bin").body != std::string(1024, 's')) break;
      waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      std::this_thread::sleep_for(5ms);
    }
  });
  const bool done = PumpUntil([&] { return finished == kClients; }, 120s);
  // The small client stops once the others have; the loop runs for it meanwhile.
  PumpUntil([&] { return false; }, 50ms);
  for (auto& t : clients) t.join();
  small.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(made, kClients * kEach);
  ASSERT_FALSE(waits.empty());
  std::sort(waits.begin(), waits.end());
  const double median = waits[waits.size() / 2], worst = waits.back();
  std::printf("1 KiB answer while %d thumbnails were made: %zu answers, median %.2f ms, worst %.2f ms\n",
              kClients * kEach, waits.size(), median, worst);
  EXPECT_LT(median, 50.0);
  EXPECT_LT(worst, 500.0);
}

}  // namespace
