// Request texts' storage moves between sessions through the host: an idle
// session keeps none, and no request sees another's texts.
#include <gtest/gtest.h>

#include <string>

#include "support/httpdates.h"
#include "support/serverfixture.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using testsupport::MaskDates;
using testsupport::PumpFor;
using testsupport::PumpUntil;
using testsupport::RawClient;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

class RequestStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("ten.txt", "0123456789");
    root.write("a-file-with-a-name-longer-than-a-short-text.txt", "long");
    root.write("plain/.keep", "");
  }
  // The answer to a request sent alone on a fresh connection, its Date masked:
  // answers taken at other moments are compared masked with it.
  std::string AnswerAlone(const std::string& request) {
    RawClient c;
    EXPECT_TRUE(c.Connect(server.port()));
    EXPECT_TRUE(c.Send(request));
    std::string answer = c.ReadFor(300ms);
    EXPECT_FALSE(answer.empty()) << request;
    return MaskDates(answer);
  }

  TempDir root;
  TestServer<> server{[this](TServerHost& h) {
    h.RootPath = root.path();
    h.LogConnects = false;
  }};
};

const std::string kEmptyText;

}  // namespace

// The redirect of a directory names the request's Host, so a header left over
// from another request, or another connection's, would show in the answer.
TEST_F(RequestStorageTest, InterleavedRequestsOnTwoConnectionsAreAnsweredAsIfAlone) {
  const std::string alphaHead =
      "GET /plain HTTP/1.1\r\nHost: Alpha-host-with-a-name-longer-than-a-short-text\r\nUser-Agent: ";
  const std::string alphaRest = "a-client-of-its-own/1.0\r\nAccept: */*\r\n\r\n";
  const std::string beta = "GET /plain HTTP/1.1\r\nHost: beta\r\n\r\n";
  const std::string bare = "GET /plain HTTP/1.1\r\n\r\n";
  const std::string file = "GET /ten.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string alphaAnswer = AnswerAlone(alphaHead + alphaRest);
  const std::string betaAnswer = AnswerAlone(beta);
  const std::string bareAnswer = AnswerAlone(bare);
  const std::string fileAnswer = AnswerAlone(file);
  ASSERT_NE(alphaAnswer, betaAnswer);
  ASSERT_NE(betaAnswer, bareAnswer);

  RawClient a, b;
  ASSERT_TRUE(a.Connect(server.port()));
  ASSERT_TRUE(b.Connect(server.port()));
  // A's header block is half in while B's requests come and go.
  ASSERT_TRUE(a.Send(alphaHead));
  PumpFor(50ms);
  ASSERT_TRUE(b.Send(beta));
  EXPECT_EQ(MaskDates(b.ReadN(betaAnswer.size())), betaAnswer);
  ASSERT_TRUE(b.Send(file + bare));
  EXPECT_EQ(MaskDates(b.ReadN(fileAnswer.size() + bareAnswer.size())), fileAnswer + bareAnswer);
  // A's first request ends, and two more follow in the same delivery.
  ASSERT_TRUE(a.Send(alphaRest + bare + beta));
  EXPECT_EQ(MaskDates(a.ReadN(alphaAnswer.size() + bareAnswer.size() + betaAnswer.size())),
            alphaAnswer + bareAnswer + betaAnswer);
  ASSERT_TRUE(b.Send(alphaHead + alphaRest));
  EXPECT_EQ(MaskDates(b.ReadN(alphaAnswer.size())), alphaAnswer);
}

TEST_F(RequestStorageTest, IdleSessionsHoldNoRequestStorage) {
  const std::string browser =
      "GET /a-file-with-a-name-longer-than-a-short-text.txt HTTP/1.1\r\nHost: homebox.local\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
      "Accept-Language: ru-RU,ru;q=0.8,en-US;q=0.5,en;q=0.3\r\n\r\n";
  const std::string answer = AnswerAlone(browser);
  RawClient clients[3];
  for (RawClient& c : clients) {
    ASSERT_TRUE(c.Connect(server.port()));
    // Twice each, one after the other, then nothing more.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(c.Send(browser));
      ASSERT_EQ(MaskDates(c.ReadN(answer.size())), answer);
    }
  }
  ASSERT_TRUE(PumpUntil([&] { return server.host().Parsers->Count() == 3; }));
  for (mParser* p : server.host().Parsers->Items()) {
    // Capacity of an empty text is what the object holds inside itself.
    EXPECT_EQ(p->HeaderText.capacity(), kEmptyText.capacity());
    EXPECT_EQ(p->Headers.capacity(), 0u);
    EXPECT_EQ(p->Uri.capacity(), kEmptyText.capacity());
    EXPECT_EQ(p->Method.capacity(), kEmptyText.capacity());
    EXPECT_EQ(p->HttpVersionText.capacity(), kEmptyText.capacity());
    EXPECT_EQ(p->Socket->ReceiveLength(), 0);  // no input held back
  }
}
