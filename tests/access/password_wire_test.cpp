// The password on the wire: the in-process server with AuthOn, raw requests
// and what came back. Without the right credentials nothing of the files goes
// out; with them the files do; ten wrong ones block an address with 429; a
// check under way holds up nobody else; the log never holds the password.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QSemaphore>
#include <QThreadPool>
#include <chrono>
#include <string>
#include <vector>

#include "access/password.h"
#include "support/serverfixture.h"
#include "support/wireanswer.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using testsupport::Answer;
using testsupport::PumpUntil;
using testsupport::ReadAnswer;
using testsupport::RawClient;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

const std::string kPassword = "garden gate";
// The line breaks at both ends make the search match a complete header line, not part of a longer
// one.
const std::string kChallenge = "\r\nWWW-Authenticate: Basic realm=\"Ambrel\", charset=\"UTF-8\"\r\n";
const std::string kAskPage = "SORRY.\n\nThis computer asks for a password.";
const std::string kFile = "the file's own bytes";
const std::string kUnauthorized = "HTTP/1.1 401 Unauthorized";

std::string Basic(const std::string& userColonPassword) {
  return "Basic " + QByteArray::fromStdString(userColonPassword).toBase64().toStdString();
}

// An empty authorization leaves the field out altogether; a test that needs the field present but
// empty has to write the request by hand.
std::string Get(const std::string& path, const std::string& authorization = {}) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" +
         (authorization.empty() ? "" : "Authorization: " + authorization + "\r\n") + "\r\n";
}

// Each test gets its own directory and server, so changed settings, remembered credentials and
// counted wrong tries do not leak into the next. `root` is declared before `server` because the
// server's setup reads its path, and so it also outlives the server.
class PasswordWire : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("a.txt", kFile);
    root.write("1k.bin", std::string(1024, 'k'));
    root.write("dir/inside.txt", "inside");
  }
  // One request on a new connection (from another loopback address when given) and its answer.
  Answer Ask(const std::string& request, const char* from = nullptr, int* clientPort = nullptr) {
    // The client is local, so its connection ends when Ask returns. Tests that need a connection
    // to stay open use a RawClient of their own.
    RawClient c;
    EXPECT_TRUE(c.Connect(server.port(), from));
    if (clientPort) *clientPort = c.LocalPort();
    EXPECT_TRUE(c.Send(request));
    // A HEAD answer announces a Content-Length but brings no body, so the reader is told which
    // kind to expect.
    return ReadAnswer(c, request.rfind("HEAD", 0) == 0);
  }

  TempDir root;
  TestServer<> server{[this](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
    h.LogFiles = true;
    h.LogHeaders = true;
    h.AuthOn = true;
    h.AuthHash = HashPassword(kPassword);
  }};
};

// The pool's workers held until the end of the test: a check started
// meanwhile cannot finish, so what is answered came without one.
class HeldWorkers {
 public:
  // Starts as many tasks as the pool has threads; each reports in and then blocks on release_.
  HeldWorkers() {
    for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i) {
      QThreadPool::globalInstance()->start([this] {
        started_.release();
        release_.acquire();
      });
    }
    // Waits until each task holds a thread. Without this a check started right afterwards could
    // still find a free worker.
    started_.acquire(QThreadPool::globalInstance()->maxThreadCount());
  }
  // Also reached when a failed ASSERT leaves the test early, so the shared pool is not left
  // blocked for later tests.
  ~HeldWorkers() { Release(); }
  void Release() {
    // Tests may release early and the destructor calls again; the flag keeps the permits at one
    // per worker.
    if (std::exchange(released_, true)) return;
    release_.release(QThreadPool::globalInstance()->maxThreadCount());
  }

 private:
  QSemaphore started_, release_;
  bool released_ = false;
};

TEST_F(PasswordWire, WithoutCredentialsEveryRequestGetsTheChallengeAndNothingOfTheFiles) {
  const struct Row {
    const char* name;
    std::string request;
    bool closes;
  } rows[] = {
      {"a file", Get("/a.txt"), false},
      {"a file's head", "HEAD /a.txt HTTP/1.1\r\n\r\n", false},
      {"a listing", Get("/dir/"), false},
      {"a directory without its slash", Get("/dir"), false},
      {"a missing file", Get("/missing.txt"), false},
      {"a range", "GET /a.txt HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n", false},
      {"a condition", "GET /a.txt HTTP/1.1\r\nIf-None-Match: *\r\n\r\n", false},
      {"OPTIONS", "OPTIONS * HTTP/1.1\r\n\r\n", false},
      {"a method not served", "POST /a.txt HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
      {"an unknown method", "BREW /a.txt HTTP/1.1\r\n\r\n", false},
      {"HTTP/1.0", "GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
      // The parser's 400 would carry the file: the password comes first.
      {"a head framed two ways", "GET /a.txt HTTP/1.1\r\nX: a\rb\r\n\r\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    ASSERT_TRUE(c.Send(row.request));
    const bool head = row.request.rfind("HEAD", 0) == 0;
    const Answer a = ReadAnswer(c, head);
    ASSERT_TRUE(a.whole) << a.head;
    // An HTTP/1.0 request is answered with its own version in the status line; the other rows
    // expect HTTP/1.1.
    EXPECT_EQ(a.status, row.request.find("HTTP/1.0") != std::string::npos ? "HTTP/1.0 401 Unauthorized"
                                                                            : kUnauthorized);
    EXPECT_NE(a.head.find(kChallenge), std::string::npos) << a.head;
    EXPECT_EQ(a.Field("Content-Type"), "text/plain");
    EXPECT_EQ(a.Field("Cache-Control"), "no-store");
    // Holds for the HEAD row as well: the length is that of the page a GET would bring, though the
    // body is empty.
    EXPECT_EQ(a.Field("Content-Length"), std::to_string(kAskPage.size()));
    EXPECT_EQ(a.body, head ? "" : kAskPage);
    // Any of these fields would tell something of the file or directory behind the path: that it
    // exists, its age, its size or where it redirects.
    for (const char* leak : {"ETag", "Last-Modified", "Location", "Content-Range", "Allow", "Accept-Ranges"})
      EXPECT_EQ(a.Field(leak), "") << leak;
    if (row.closes) {
      EXPECT_TRUE(c.WaitClosed(2s));
    } else {
      // The connection stays for the request with the credentials.
      ASSERT_TRUE(c.Send(Get("/a.txt", Basic("u:" + kPassword))));
      // Proves that the 401 left the stream in step: the next answer on the same connection starts
      // cleanly and brings the file.
      const Answer again = ReadAnswer(c);
      EXPECT_EQ(again.status, "HTTP/1.1 200 OK");
      EXPECT_EQ(again.body, kFile);
    }
  }
  // Requests whose own faults answer them tell nothing of the files: their answers stay.
  const struct Refused {
    const char* name;
    std::string request;
    const char* status;
  } refused[] = {
      {"a version not served", "GET /a.txt HTTP/2.0\r\n\r\n", "HTTP/1.1 505 Too big HTTP version in request"},
      {"a target with userinfo", "GET http://u:p@x/a.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Error"},
      {"a body too large", "GET /a.txt HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(2000, 'x'),
       "HTTP/1.1 413 Too big request entity"},
  };
  // These requests carry no credentials either, yet keep their own error status. What matters is
  // that neither a challenge nor the file's bytes come with it.
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.name);
    const Answer a = Ask(row.request);
    EXPECT_EQ(a.status, row.status);
    EXPECT_EQ(a.head.find("WWW-Authenticate"), std::string::npos);
    EXPECT_EQ(a.body.find(kFile), std::string::npos);
  }
}

TEST_F(PasswordWire, TheRightPasswordFromAnyUserGetsTheFilesAndIsRememberedWithoutAHash) {
  // The user name plays no part in the verdict; only the password after the colon is checked.
  for (const std::string user : {"", "ann", "Анна"}) {
    SCOPED_TRACE(user);
    const Answer a = Ask(Get("/a.txt", Basic(user + ":" + kPassword)));
    EXPECT_EQ(a.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.body, kFile);
  }
  EXPECT_EQ(Ask(Get("/dir/", "bAsIc " + Basic("ann:" + kPassword).substr(6))).status, "HTTP/1.1 200 OK")
      << "the scheme in any letter case";
  // No worker can check a password now: the credentials verified above are
  // answered all the same, a new one waits.
  HeldWorkers held;
  // Another path than the one verified before: what is remembered is the credentials, not the
  // request.
  const Answer remembered = Ask(Get("/dir/inside.txt", Basic("ann:" + kPassword)), nullptr);
  EXPECT_EQ(remembered.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(remembered.body, "inside");
  RawClient fresh;
  ASSERT_TRUE(fresh.Connect(server.port()));
  // The right password under a user name not seen yet. Credentials are remembered as a whole, so
  // this one still needs a check and has to wait for a worker.
  ASSERT_TRUE(fresh.Send(Get("/a.txt", Basic("bob:" + kPassword))));
  // With the workers held, any byte within these 200 ms would be an answer given before the
  // verdict.
  EXPECT_EQ(fresh.ReadFor(200ms), "") << "answered before its check";
  held.Release();
  const Answer checked = ReadAnswer(fresh);
  EXPECT_EQ(checked.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(checked.body, kFile);
}

TEST_F(PasswordWire, AuthorizationValuesThatAreNotTheRightPasswordGet401NeverAnError) {
  // 2 + 6144 = 6146 bytes make 2049 groups of four base64 characters, 8196 in all; with "Basic "
  // the value has 8202, just over the 8192 asserted below.
  const std::string longValue = Basic("u:" + std::string(6 * 1024, 'p'));
  ASSERT_GE(longValue.size(), 8u * 1024);
  const struct Row {
    const char* name;
    std::string value;
  } rows[] = {
      {"another scheme", "Bearer " + Basic("u:" + kPassword).substr(6)},
      {"Digest", "Digest username=\"u\", realm=\"Ambrel\", nonce=\"x\", response=\"y\""},
      {"not base64", "Basic !!!!"},
      {"base64 cut short", "Basic Z2FyZGVu="},
      {"no colon", Basic(kPassword)},
      {"empty", ""},
      {"the scheme alone", "Basic"},
      {"the scheme glued on", "Basic" + Basic("u:" + kPassword).substr(6)},
      {"a word after the base64", Basic("u:" + kPassword) + " x"},
      {"8 KiB long", longValue},
      {"a UTF-8 password", Basic("u:пароль")},
      {"another letter case", Basic("u:Garden Gate")},
      {"a blank more", Basic("u:" + kPassword + " ")},
      {"control bytes", "Basic \x01\x7f"},
  };
  // The rows share one client address, whose tenth wrong password within a minute is answered 429
  // instead of 401. Keep the rows that name a wrong password below that number when adding more.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawClient c;
    ASSERT_TRUE(c.Connect(server.port()));
    // Written out instead of using Get, which would drop the field for the empty value.
    ASSERT_TRUE(c.Send("GET /a.txt HTTP/1.1\r\nAuthorization: " + row.value + "\r\n\r\n"));
    const Answer a = ReadAnswer(c);
    EXPECT_EQ(a.status, kUnauthorized);
    EXPECT_NE(a.head.find(kChallenge), std::string::npos);
    EXPECT_EQ(a.body, kAskPage);
    // The connection is still served.
    ASSERT_TRUE(c.Send(Get("/a.txt", Basic("u:" + kPassword))));
    EXPECT_EQ(ReadAnswer(c).body, kFile);
  }
  // Malformed credentials are refused like wrong ones and do not count as server errors.
  EXPECT_EQ(server.host().ErrorCount, 0);
  // Two Authorization fields: the last one counts.
  EXPECT_EQ(Ask("GET /a.txt HTTP/1.1\r\nAuthorization: Basic !!\r\nAuthorization: " + Basic("u:" + kPassword) +
                "\r\n\r\n")
                .body,
            kFile);
}

TEST_F(PasswordWire, AUtf8PasswordIsTakenByItsBytes) {
  // The hash is replaced on the running server; the next request is already checked against it.
  server.host().AuthHash = HashPassword("летний сад");
  EXPECT_EQ(Ask(Get("/a.txt", Basic("u:летний сад"))).body, kFile);
  // Only the case of the first letter differs, and that changes its UTF-8 bytes.
  EXPECT_EQ(Ask(Get("/a.txt", Basic("u:Летний сад"))).status, kUnauthorized);
}

TEST_F(PasswordWire, TenWrongPasswordsWithinAMinuteBlockTheAddressForAMinute) {
  // Nine different guesses, each on a new connection: the count belongs to the address, not to the
  // connection.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Ask(Get("/a.txt", Basic("u:guess " + std::to_string(i)))).status, kUnauthorized) << i;
  int tenthPort = 0;
  // The port is kept because the log line expected below names the client whose try started the
  // block.
  const Answer tenth = Ask(Get("/a.txt", Basic("u:guess 9")), nullptr, &tenthPort);
  // The tenth wrong try is itself answered 429; the block does not wait for an eleventh request.
  EXPECT_EQ(tenth.status, "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(tenth.Field("Retry-After"), "60");
  EXPECT_EQ(tenth.head.find("WWW-Authenticate"), std::string::npos);
  EXPECT_EQ(tenth.body, "SORRY.\n\nToo many wrong passwords from this address: try again in 60 s.");
  // The right password too, and a request without any.
  for (const std::string& request : {Get("/a.txt", Basic("u:" + kPassword)), Get("/a.txt")}) {
    const Answer blocked = Ask(request);
    EXPECT_EQ(blocked.status, "HTTP/1.1 429 Too Many Requests");
    // The leading "0" makes a missing field read as 0, which fails the check below, where
    // std::stoi would throw on an empty text. "59" becomes "059" and still reads as 59.
    const int retry = std::stoi("0" + blocked.Field("Retry-After"));
    // A second may have begun since the block started, so 59 is as right as 60.
    EXPECT_TRUE(retry == 59 || retry == 60) << retry;
    EXPECT_EQ(blocked.body.find(kFile), std::string::npos);
  }
  // Another address is not blocked.
  const Answer other = Ask(Get("/a.txt", Basic("u:" + kPassword)), "127.0.0.2");
  EXPECT_EQ(other.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(other.body, kFile);

  const std::string line = "127.0.0.1:" + std::to_string(tenthPort) + " refused for 60 s after 10 wrong passwords";
  ASSERT_TRUE(server.WaitForLog(line));
  int refusals = 0;
  // Each line that contains the phrase adds one. The requests refused later during the block must
  // not add lines of their own.
  for (const std::string& l : server.LogLines()) refusals += l.find("refused for") != std::string::npos;
  EXPECT_EQ(refusals, 1) << server.LogText();
  // The request lines are logged, the credentials never.
  const std::string log = server.LogText();
  EXPECT_NE(log.find("Authorization: (not logged)"), std::string::npos);
  // Looks for the password in plain text and for the base64 of both the right credentials and a
  // wrong guess, since either form would give a password away.
  for (const std::string& secret : {kPassword, Basic("u:" + kPassword).substr(6), Basic("u:guess 9").substr(6)})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// A check under way (its worker held) holds up nobody: another client's
// answer goes out at once, and the waiting one's comes with its verdict,
// followed by the request it sent behind it.
TEST_F(PasswordWire, ACheckUnderWayHoldsUpNoOtherAnswer) {
  RawClient other;
  ASSERT_TRUE(other.Connect(server.port(), "127.0.0.2"));
  // Verified while the workers are still free, so that these credentials are remembered and need
  // no worker later.
  ASSERT_TRUE(other.Send(Get("/1k.bin", Basic("other:" + kPassword))));
  ASSERT_EQ(ReadAnswer(other).body.size(), 1024u);

  HeldWorkers held;
  RawClient waiting;
  ASSERT_TRUE(waiting.Connect(server.port()));
  // Two requests in one send: the second has to stay queued behind the first, whose check cannot
  // finish yet.
  ASSERT_TRUE(waiting.Send(Get("/a.txt", Basic("first:" + kPassword)) + Get("/dir/inside.txt", Basic("first:" + kPassword))));
  // Two that leave while their checks are under way: one resets, one closes.
  RawClient reset, closed;
  ASSERT_TRUE(reset.Connect(server.port()));
  ASSERT_TRUE(reset.Send(Get("/a.txt", Basic("reset:" + kPassword))));
  ASSERT_TRUE(closed.Connect(server.port()));
  ASSERT_TRUE(closed.Send(Get("/a.txt", Basic("closed:" + kPassword))));
  // Lets the server read the three requests and begin their checks before the timing starts.
  testsupport::PumpFor(50ms);
  for (int i = 0; i < 5; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(other.Send(Get("/1k.bin", Basic("other:" + kPassword))));
    const Answer a = ReadAnswer(other);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(a.body, std::string(1024, 'k'));
    // The bound is on the whole exchange; an answer that waited for a held worker would not come
    // at all before the release.
    EXPECT_LT(took, 100ms);
  }
  EXPECT_EQ(waiting.ReadFor(20ms), "");
  // The reset one goes at once; the closed one's close counts after its request, as at a turn.
  reset.Reset();
  closed.Close();
  // Four clients were connected. The reset one is gone; `other`, `waiting` and `closed` are left,
  // the last because its request is still waiting for a verdict.
  ASSERT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 3; }));
  held.Release();
  std::string rest;
  // Both reads share `rest`, since the two answers can arrive together. Their order must be that
  // of the requests.
  EXPECT_EQ(ReadAnswer(waiting, rest).body, kFile);
  EXPECT_EQ(ReadAnswer(waiting, rest).body, "inside");
  // With its verdict in, the closed client goes too, leaving `other` and `waiting`.
  EXPECT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 2; }));
  testsupport::PumpFor(100ms);
  // Still two after a further 100 ms: verdicts for the clients that left do not disturb those that
  // stayed.
  EXPECT_EQ(server.host().Parsers->Count(), 2);
}

TEST_F(PasswordWire, ANewPasswordForgetsTheVerifiedCredentials) {
  const std::string old = Basic("u:" + kPassword);
  EXPECT_EQ(Ask(Get("/a.txt", old)).body, kFile);
  server.host().AuthHash = HashPassword("new one");
  // These credentials were answered 200 just before. A memory not tied to the hash would still let
  // them in.
  EXPECT_EQ(Ask(Get("/a.txt", old)).status, kUnauthorized);
  EXPECT_EQ(Ask(Get("/a.txt", Basic("u:new one"))).body, kFile);
  // Off: nothing is asked.
  server.host().AuthOn = false;
  // With AuthOn cleared the stored hash stays in place but is not consulted, and a request without
  // credentials gets the file.
  EXPECT_EQ(Ask(Get("/a.txt")).body, kFile);
}

TEST_F(PasswordWire, TheBanListDecidesFirst) {
  server.host().UseIPFiltering = true;
  server.host().WrongIPs = {"127.0.0.2"};
  RawClient banned;
  ASSERT_TRUE(banned.Connect(server.port(), "127.0.0.2"));
  // The result of Send is left unchecked because the server may already have closed the
  // connection.
  banned.Send(Get("/a.txt", Basic("u:" + kPassword)));
  EXPECT_EQ(banned.ReadUntilClose(2s), "") << "a banned address gets no answer at all";
  // Either ending is right: closing a socket that still holds unread bytes sends a reset instead
  // of a plain end of stream.
  EXPECT_TRUE(banned.sawEof() || banned.sawReset());
  EXPECT_EQ(Ask(Get("/a.txt")).status, kUnauthorized);
}

}  // namespace
