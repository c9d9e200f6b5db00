// Faults around the server: a log that cannot be written (read-only, deleted,
// a directory, a FIFO, a full file system), a store that is read-only,
// malformed or holds a value of the wrong type, and saves killed at random
// moments. The server goes on serving through all of them, and what is on
// disk is always whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "reliability/helpers/saveconfigs.h"
#include "reliability/reliabilitytools.h"
#include "support/filesizelimit.h"
#include "support/httpdates.h"
#include "support/messagerecorder.h"
#include "support/serverfixture.h"
#include "support/unwritable.h"
#include "settings/settingsstore.h"

#ifndef AMBREL_SAVELOOP
#error "AMBREL_SAVELOOP must name the save loop helper"
#endif

using namespace std::chrono_literals;
using testsupport::MaskDates;
using testsupport::TestServer;

namespace {

const char kReadCaption[] = "Ошибка при чтении реестра";
const char kWriteCaption[] = "Ошибка при записи в реестр";
const char kAdvice[] = "Возможно, требуются права администратора\nСоветую сообщить об ошибке автору программы";

// Ends the process with a message when a step hangs, rather than leaving the
// test to the suite's timeout.
class Watchdog {
 public:
  explicit Watchdog(std::string what, std::chrono::seconds limit = 30s) : what_(std::move(what)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "hung: %s\n", what_.c_str());
        std::_Exit(1);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A served root with one file; the answer its request gets while nothing is wrong.
struct Site {
  testsupport::TempDir root;
  std::string request = "GET /page.html HTTP/1.1\r\n\r\n";
  Site() { root.write("page.html", std::string(5000, 'p')); }
};

// n requests over fresh and kept connections; the number answered exactly
// (expected has its Date masked, and so has each answer before the comparison).
template <class Host>
int Serve(TestServer<Host>& server, const std::string& request, const std::string& expected, int n) {
  int right = 0;
  testsupport::RawClient kept;
  if (!kept.Connect(server.port())) return 0;
  for (int i = 0; i < n; ++i) {
    testsupport::RawClient fresh;
    testsupport::RawClient& c = i % 2 ? kept : fresh;
    if (&c == &fresh && !fresh.Connect(server.port())) continue;
    if (!c.Send(request)) continue;
    if (MaskDates(c.ReadN(expected.size())) == expected) ++right;
  }
  return right;
}

// The first whole answer to request on a fresh connection, its Date masked.
std::string FirstAnswer(TestServer<>& server, const std::string& request) {
  testsupport::RawClient c;
  if (!c.Connect(server.port()) || !c.Send(request)) return std::string();
  std::string in;
  auto end = std::chrono::steady_clock::now() + 5s;
  while (reliability::AnswerLength(in, false) == 0 && std::chrono::steady_clock::now() < end) in += c.ReadFor(10ms);
  return MaskDates(in);
}

}  // namespace

// The log read-only, deleted while serving, a directory, or a FIFO that nobody
// reads: requests are answered all the same, and the counters count them.
TEST(Faults, ServingGoesOnWhateverBecomesOfTheLog) {
  struct Case {
    const char* name;
    std::function<bool(const testsupport::TempDir&, std::string& why)> spoil;
  };
  std::unique_ptr<testsupport::Unwritable> guard;
  const std::vector<Case> cases = {
      {"read-only",
       [&](const testsupport::TempDir& dir, std::string& why) {
         guard = std::make_unique<testsupport::Unwritable>(dir.file("ambrel.log"));
         why = guard->why();
         return guard->ok();
       }},
      {"deleted",
       [](const testsupport::TempDir& dir, std::string&) { return std::filesystem::remove(dir.file("ambrel.log")); }},
      {"a directory",
       [](const testsupport::TempDir& dir, std::string&) {
         std::filesystem::remove(dir.file("ambrel.log"));
         return std::filesystem::create_directory(dir.file("ambrel.log"));
       }},
      {"a FIFO nobody reads",
       [](const testsupport::TempDir& dir, std::string&) {
         std::filesystem::remove(dir.file("ambrel.log"));
         return ::mkfifo(dir.file("ambrel.log").c_str(), 0644) == 0;
       }},
  };
  Site site;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog(std::string("serving with the log ") + c.name);
    TestServer<> server([&](TServerHost& h) {
      h.RootPath = site.root.path();
      h.LogFiles = true;
    });
    const std::string expected = FirstAnswer(server, site.request);
    ASSERT_EQ(expected.substr(0, 15), "HTTP/1.1 200 OK");
    ASSERT_TRUE(server.WaitForLog(" requested /page.html"));
    const std::string before = server.LogText();
    std::string why;
    if (!c.spoil(server.dir(), why)) {
      std::printf("skipped the case '%s': %s\n", c.name, why.c_str());
      continue;
    }
    const int kRequests = 40;
    EXPECT_EQ(Serve(server, site.request, expected, kRequests), kRequests);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return server.host().RequestCount == kRequests + 1; }));
    EXPECT_EQ(server.host().ConnectCount, 1 + 1 + kRequests / 2);
    EXPECT_EQ(server.host().ErrorCount, 0);
    if (std::string(c.name) == "read-only") {
      EXPECT_EQ(server.LogText(), before);
    }
    if (std::string(c.name) == "deleted") {
      reliability::LogReport log = reliability::CheckLog(server.LogText());
      EXPECT_TRUE(log.malformed.empty()) << reliability::Describe(log);
      EXPECT_EQ(log.requested, kRequests);
    }
    guard.reset();
  }
}

// A line that does not fit (the file size limit stands in for a full disk)
// leaves no fragment for the next line to be glued to.
TEST(Faults, ALineThatDoesNotFitLeavesNoFragment) {
  testsupport::TempDir dir;
  TServerHost host(HostOptions{.port = 0, .programDir = dir.path()});
  std::filesystem::remove(dir.file("ambrel.log"));
  host.WriteLog("first line");
  {
    testsupport::FileSizeLimit limit(20);
    ASSERT_TRUE(limit.ok());
    host.WriteLog("a line far too long for what is left");
  }
  host.WriteLog("next line");
  EXPECT_EQ(dir.read("ambrel.log"), "first line\nnext line\n");
}

// The log on a small file system that fills up: answers go on; the log keeps
// whole lines only, and takes new ones once there is room again.
TEST(Faults, LogOnAFullFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  testsupport::TempDir mountPoint;
  ASSERT_EQ(::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint.path()};

  Site site;
  const std::string programDir = mountPoint.path();
  auto host = std::make_unique<TServerHost>(HostOptions{.port = 0, .programDir = programDir});
  host->RootPath = site.root.path();
  host->LogFiles = true;
  testsupport::RawClient probe;
  ASSERT_TRUE(probe.Connect(host->ServerSocket1.LocalPort()));
  ASSERT_TRUE(probe.Send(site.request));
  std::string expected;
  ASSERT_TRUE(testsupport::PumpUntil([&] {
    expected += probe.ReadFor(5ms);
    return reliability::AnswerLength(expected, false) > 0;
  }));
  probe.Close();
  expected = MaskDates(expected);

  // Fill every free block.
  {
    std::ofstream filler(programDir + "/filler", std::ios::binary);
    std::string block(4096, 'f');
    for (int i = 0; i < 1000 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
    }
  }
  int port = host->ServerSocket1.LocalPort();
  const int kRequests = 200;
  int right = 0;
  for (int i = 0; i < kRequests; ++i) {
    testsupport::RawClient c;
    if (c.Connect(port) && c.Send(site.request) && MaskDates(c.ReadN(expected.size())) == expected) ++right;
  }
  EXPECT_EQ(right, kRequests);
  EXPECT_TRUE(testsupport::PumpUntil([&] { return host->RequestCount == kRequests + 1; }));
  EXPECT_EQ(host->ConnectCount, kRequests + 1);

  // Room again: the next lines are whole and nothing is glued to a fragment.
  std::filesystem::remove(programDir + "/filler");
  for (int i = 0; i < 3; ++i) {
    testsupport::RawClient c;
    ASSERT_TRUE(c.Connect(port) && c.Send(site.request));
    EXPECT_EQ(MaskDates(c.ReadN(expected.size())), expected);
  }
  EXPECT_TRUE(testsupport::PumpUntil([&] { return host->RequestCount == kRequests + 4; }));
  EXPECT_TRUE(testsupport::PumpUntil([&] { return host->Parsers->Count() == 0; }));
  host.reset();
  std::ifstream in(programDir + "/ambrel.log", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  reliability::LogReport report = reliability::CheckLog(log);
  EXPECT_TRUE(report.malformed.empty()) << reliability::Describe(report);
  EXPECT_EQ(log.back(), '\n');
  EXPECT_GE(report.requested, 3);
  reliability::Figure("full_fs_log", std::to_string(kRequests) + " requests answered on a full 256 KiB tmpfs; log " +
                                         std::to_string(log.size()) + " bytes, " + reliability::Describe(report));
}

// A store that cannot be read or written: the store's message, and the server
// serves on.
TEST(Faults, StoreFaultsShowTheMessageAndServingGoesOn) {
  const std::string key = settings::kSettingsKeyLine + "\n";
  struct Case {
    const char* name;
    std::string store;     // the file's text; empty for none
    bool readOnly;         // the file cannot be written
    bool directory;        // a directory stands where the file belongs
    const char* loadBox;   // nullptr: no box at start
    const char* saveBox;
    const char* unread = nullptr;  // the values the read message names, after the advice
  };
  const std::vector<Case> cases = {
      // A value that cannot be read costs that value alone.
      {"a broken escape", "REGEDIT4\n\n" + key + "\"RC\"=\"D:\\web\"\n", false, false, kReadCaption, nullptr, "RC"},
      {"not UTF-8", "REGEDIT4\n\n" + key + "\"RC\"=\"\xff\xfe\"\n", false, false, kReadCaption, nullptr, "RC"},
      {"malformed", "REGEDIT4\n\n" + key + "RC=\"D:\\\\web\"\n", false, false, kReadCaption, nullptr},
      {"binary junk", std::string("\x00\x01\x02REGEDIT4\n[", 13), false, false, kReadCaption, nullptr},
      {"flag of the wrong type", "REGEDIT4\n\n" + key + "\"LS\"=\"1\"\n", false, false, kReadCaption, nullptr, "LS"},
      {"text of the wrong type", "REGEDIT4\n\n" + key + "\"RC\"=dword:00000001\n", false, false, kReadCaption,
       nullptr, "RC"},
      {"read-only", "REGEDIT4\n\n" + key + "\"L\"=dword:00000000\n", true, false, nullptr, kWriteCaption},
      {"a directory", "", false, true, kReadCaption, kWriteCaption},
  };
  Site site;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::MessageRecorder boxes;
    std::unique_ptr<testsupport::Unwritable> guard;
    TestServer<> server([&](TServerHost& h) {
      // The store is read in the constructor; this runs after it, so the fault
      // is set up for the restart below.
      h.RootPath = site.root.path();
    });
    if (c.directory)
      std::filesystem::create_directory(server.dir().file("ambrel.reg"));
    else
      server.dir().write("ambrel.reg", c.store);
    if (c.readOnly) {
      guard = std::make_unique<testsupport::Unwritable>(server.dir().file("ambrel.reg"));
      if (!guard->ok()) {
        std::printf("skipped the case '%s': %s\n", c.name, guard->why().c_str());
        continue;
      }
    }
    boxes.shown.clear();
    server.host().LoadSettings();
    server.host().WrongIPs.clear();
    server.host().RootPath = site.root.path();
    if (c.loadBox) {
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].caption, c.loadBox);
      EXPECT_EQ(boxes.shown[0].text,
                c.unread ? std::string(kAdvice) + "\n\nНе прочитаны значения: " + c.unread : std::string(kAdvice));
    } else {
      EXPECT_TRUE(boxes.shown.empty());
    }
    const std::string expected = FirstAnswer(server, site.request);
    EXPECT_EQ(expected.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(Serve(server, site.request, expected, 10), 10);

    boxes.shown.clear();
    server.host().SaveSettings();
    server.host().SaveLanguage();
    if (c.saveBox) {
      ASSERT_EQ(boxes.shown.size(), 2u);
      EXPECT_EQ(boxes.shown[0].caption, c.saveBox);
      EXPECT_EQ(boxes.shown[1].caption, c.saveBox);
    } else {
      EXPECT_TRUE(boxes.shown.empty());
    }
    EXPECT_EQ(Serve(server, site.request, expected, 4), 4);
  }
}

// A helper saves two configurations in turn and is killed with SIGKILL at a
// random moment, 200 times: the store on disk is always one whole
// configuration, the old or the new, and loads without a message.
TEST(Faults, SaveKilledAtRandomMomentsLeavesAWholeStore) {
  const int kTrials = 200 * reliability::SoakScale();
  testsupport::TempDir dir;
  {
    TServerHost host(HostOptions{.port = 0, .programDir = dir.path()});
    saveconfigs::Apply(host, saveconfigs::kOld);
    host.SaveSettings();
  }
  std::mt19937 rng(1220);
  int oldSeen = 0, newSeen = 0, broken = 0;
  long killedAfterUs = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(out[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(AMBREL_SAVELOOP, AMBREL_SAVELOOP, dir.path().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(out[1]);
    // Most trials kill it while it saves; every tenth before its first save is done.
    if (trial % 10 != 0) {
      char buf[8];
      ASSERT_GT(::read(out[0], buf, sizeof buf), 0) << "the helper did not save";
    }
    ::close(out[0]);
    long us = static_cast<long>(rng() % 20000);
    killedAfterUs += us;
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    testsupport::MessageRecorder boxes;
    TServerHost loaded(HostOptions{.port = 0, .programDir = dir.path()});
    bool isOld = saveconfigs::Matches(loaded, saveconfigs::kOld);
    bool isNew = saveconfigs::Matches(loaded, saveconfigs::kNew);
    if (!boxes.shown.empty() || !(isOld || isNew)) {
      ++broken;
      ADD_FAILURE() << "trial " << trial << ": the store is neither the old one nor the new one ("
                    << boxes.shown.size() << " boxes, root of " << loaded.RootPath.size() << " bytes)";
    }
    oldSeen += isOld;
    newSeen += isNew;
  }
  int leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind("ambrel.reg.tmp", 0) == 0) ++leftovers;
  reliability::Figure("killed_saves", std::to_string(kTrials) + " trials: " + std::to_string(oldSeen) + " old, " +
                                          std::to_string(newSeen) + " new, " + std::to_string(broken) +
                                          " broken; mean delay " + std::to_string(killedAfterUs / kTrials) +
                                          " us; " + std::to_string(leftovers) + " temporary files left");
  EXPECT_EQ(broken, 0);
  // A killed save leaves its temporary file; the next save must take it over
  // rather than leave one more each time.
  EXPECT_LE(leftovers, 1);
  EXPECT_GT(oldSeen, 0);
  EXPECT_GT(newSeen, 0);
}
