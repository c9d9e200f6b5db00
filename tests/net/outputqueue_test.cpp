// The output queue on its own, flushed into one end of a socket pair and read
// at the other: order, back-pressure, slices, short files, congestion.
#include "net/outputqueue.h"
#include "net/outputwriter.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <vector>

#include "support/rawclient.h"
#include "support/tempdir.h"

using platform::TOutputQueue;
using platform::TOutputWriter;
using TFlush = platform::TOutputWriter::TFlush;

namespace {

std::string Pattern(size_t size, int seed = 0) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i + static_cast<size_t>(seed)) % 251);
  return s;
}

// A queue flushing into `out`, whose bytes arrive at `in`.
class OutputQueueTest : public ::testing::Test {
 protected:
  void Pair(int type) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    out.reset(sv[0]);
    in.reset(sv[1]);
  }
  void SetUp() override { Pair(SOCK_STREAM); }
  void SendBuffer(int bytes) { ASSERT_EQ(::setsockopt(out.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes), 0); }
  platform::TFileStream File(const std::string& name, const std::string& contents) {
    dir.write(name, contents);
    auto file = platform::TFileStream::OpenRead(dir.file(name));
    EXPECT_TRUE(file);
    return std::move(*file);
  }
  TOutputWriter::TFlushResult Flush(bool closing = false) { return writer.Flush(queue, out.get(), closing); }
  // Everything that has arrived so far.
  std::string Drain() {
    std::string got;
    char buf[65536];
    for (ssize_t r; (r = ::recv(in.get(), buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(r));
    return got;
  }
  // Flushes and reads in turn until the queue is empty; the statuses seen on the way.
  std::vector<TFlush> FlushAll(std::string& got) {
    std::vector<TFlush> seen;
    for (int i = 0; i < 10000; ++i) {
      TFlush status = Flush().status;
      seen.push_back(status);
      got += Drain();
      if (status == TFlush::Drained || status == TFlush::Failed) break;
    }
    return seen;
  }

  testsupport::TempDir dir;
  platform::UniqueFd out, in;
  TOutputQueue queue;
  TOutputWriter writer;
};

// Texts, files read in beside them (up to the inlining limit) and files sent by
// sendfile leave in the order queued.
TEST_F(OutputQueueTest, TextsAndFilesGoOutInOrder) {
  const std::string small = Pattern(3000, 1);
  const std::string atLimit = Pattern(TOutputWriter::kMaxInlineFile, 2);
  const std::string overLimit = Pattern(TOutputWriter::kMaxInlineFile + 1, 3);
  queue.AddText("HEAD\n");
  EXPECT_TRUE(queue.AddFile(File("small", small)));
  queue.AddText("mid\n");
  EXPECT_TRUE(queue.AddFile(File("atlimit", atLimit)));
  EXPECT_TRUE(queue.AddFile(File("overlimit", overLimit)));
  EXPECT_FALSE(queue.AddFile(File("empty", "")));
  queue.AddText("TAIL\n");
  EXPECT_EQ(Flush().status, TFlush::Drained);
  EXPECT_TRUE(queue.Empty());
  EXPECT_TRUE(Drain() == "HEAD\n" + small + "mid\n" + atLimit + overLimit + "TAIL\n");
}

// An answer's head and a small file's body are handed to the kernel in one call.
TEST_F(OutputQueueTest, AHeadAndASmallFileLeaveInOneSend) {
  Pair(SOCK_SEQPACKET);  // one record per send call
  const std::string body = Pattern(5000);
  queue.AddText("HEAD\n");
  queue.AddFile(File("f", body));
  queue.AddText("TAIL\n");
  EXPECT_EQ(Flush().status, TFlush::Drained);
  std::string record(64 * 1024, '\0');
  ssize_t r = ::recv(in.get(), record.data(), record.size(), 0);
  ASSERT_GT(r, 0);
  record.resize(static_cast<size_t>(r));
  EXPECT_TRUE(record == "HEAD\n" + body + "TAIL\n") << r << " bytes in the first record";
}

// A full socket stops the flush; each later flush goes on from the exact byte,
// through texts, an inlined file and a file sent in slices.
TEST_F(OutputQueueTest, AFullSocketBlocksAndTheNextFlushResumesExactly) {
  SendBuffer(4096);
  const std::string text = Pattern(300 * 1024, 4);
  const std::string small = Pattern(5000, 5);
  const std::string large = Pattern(600 * 1024, 6);
  queue.AddText(text);
  queue.AddFile(File("small", small));
  queue.AddFile(File("large", large));
  queue.AddText("END");
  EXPECT_EQ(Flush().status, TFlush::Blocked);
  std::string got = Drain();
  EXPECT_LT(got.size(), text.size());
  std::vector<TFlush> seen = FlushAll(got);
  ASSERT_EQ(seen.back(), TFlush::Drained);
  EXPECT_GT(std::count(seen.begin(), seen.end(), TFlush::Blocked), 1);
  EXPECT_EQ(got.size(), text.size() + small.size() + large.size() + 3);
  EXPECT_TRUE(got == text + small + large + "END");
}

// A large file goes out one slice per flush, of the size the flush is given,
// while the socket has room, and the last flush reports the queue drained.
TEST_F(OutputQueueTest, ALargeFileGoesInSlices) {
  for (const int64_t size : {TOutputWriter::kSendfileSlice, TOutputWriter::kLoneSendfileSlice}) {
    SCOPED_TRACE(size);
    Pair(SOCK_STREAM);
    SendBuffer(static_cast<int>(4 * size));
    const std::string body = Pattern(static_cast<size_t>(4 * size));
    queue.AddFile(File("big" + std::to_string(size), body));
    std::string got;
    for (int slice = 1; slice <= 3; ++slice) {
      EXPECT_EQ(writer.Flush(queue, out.get(), false, size).status, TFlush::SliceDone) << "slice " << slice;
      got += Drain();
      EXPECT_EQ(got.size(), static_cast<size_t>(slice * size));
    }
    EXPECT_EQ(writer.Flush(queue, out.get(), false, size).status, TFlush::Drained);
    got += Drain();
    EXPECT_TRUE(got == body);
  }
}

// A file that shrank after it was queued fails the flush with ECONNABORTED
// after no more than it still had, whether it is read in or sent by sendfile.
TEST_F(OutputQueueTest, AFileShorterThanAnnouncedFails) {
  struct Case {
    const char* name;
    size_t size;
    size_t shrunk;
  };
  for (const Case& c : {Case{"inlined", 10000, 4000}, Case{"sendfile", 100000, 40000}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    SendBuffer(4 * 1024 * 1024);
    const std::string body = Pattern(c.size);
    queue.AddText("HEAD\n");
    queue.AddFile(File(c.name, body));
    std::filesystem::resize_file(dir.file(c.name), c.shrunk);
    queue.AddText("never");
    TOutputWriter::TFlushResult result = Flush();
    EXPECT_EQ(result.status, TFlush::Failed);
    EXPECT_EQ(result.err, ECONNABORTED);
    std::string got = Drain();
    EXPECT_LE(got.size(), 5 + c.shrunk);
    EXPECT_TRUE(got == ("HEAD\n" + body).substr(0, got.size()));
    queue.Clear();
  }
}

// Congested beyond the queued-text limit or the queued-file limit, and no longer
// once the queue has drained.
TEST_F(OutputQueueTest, CongestionFollowsTheQueuedTextAndFiles) {
  struct Case {
    const char* name;
    std::function<void(TOutputQueue&, int)> addOne;
    int fits;  // how many of them the limit allows
  };
  const std::string chunk(64 * 1024, 't');
  const Case cases[] = {
      {"texts", [&](TOutputQueue& q, int) { q.AddText(chunk); },
       static_cast<int>(TOutputQueue::kMaxQueuedText / chunk.size())},
      {"files", [&](TOutputQueue& q, int i) { q.AddFile(File("f" + std::to_string(i), "x")); },
       TOutputQueue::kMaxQueuedFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SendBuffer(4 * 1024 * 1024);
    for (int i = 0; i < c.fits; ++i) c.addOne(queue, i);
    EXPECT_FALSE(queue.Congested());
    c.addOne(queue, c.fits);
    EXPECT_TRUE(queue.Congested());
    std::string got;
    EXPECT_EQ(FlushAll(got).back(), TFlush::Drained);
    EXPECT_FALSE(queue.Congested());
  }
}

// Only the first few queued files hold a descriptor; the others are opened at
// the head of the queue and arrive whole; none is left open afterwards.
TEST_F(OutputQueueTest, FilesBeyondTheFirstFewWaitWithoutADescriptor) {
  constexpr int kFiles = TOutputQueue::kMaxOpenFiles + 3;
  std::string expected;
  std::vector<std::string> bodies;
  for (int i = 0; i < kFiles; ++i) {
    bodies.push_back(Pattern(static_cast<size_t>(1000 + i * 700), i));
    dir.write("f" + std::to_string(i), bodies.back());
    expected += bodies.back();
  }
  const int baseline = testsupport::OpenDescriptorCount();
  for (int i = 0; i < kFiles; ++i) {
    auto file = platform::TFileStream::OpenRead(dir.file("f" + std::to_string(i)));
    ASSERT_TRUE(file);
    queue.AddFile(std::move(*file));
  }
  EXPECT_EQ(testsupport::OpenDescriptorCount() - baseline, TOutputQueue::kMaxOpenFiles);
  std::string got;
  EXPECT_EQ(FlushAll(got).back(), TFlush::Drained);
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(testsupport::OpenDescriptorCount(), baseline);
}

}  // namespace
