// Header lookup by name, and the protocol version of the request line.
#include <gtest/gtest.h>

#include "host/serverhost.h"
#include "http/httpversion.h"
#include "http/requestparser.h"

using namespace std::string_literals;

TEST(GetHeader, NameCaseIgnoredValueLowerCasedLaterPairWins) {
  mParser p;
  p.Headers = {"content-length", "3",      "Connection",      "Close",         "Host", "MyBox:8080",
               "CONNECTION",     "Keep-Alive", "Content-Length ", "5",         "X\xC0", "\xC0\xE0Z"};
  struct Row {
    const char* name;
    std::string value;
  } rows[] = {
      {"Content-Length", "3"},          // found whatever the letter case
      {"Connection", "keep-alive"},     // the later of two, lower-cased
      {"host", "mybox:8080"},
      {"Content-Length ", "5"},         // the space-before-colon name only matches itself
      {"X\xC0", "\xC0\xE0z"},           // bytes above ASCII are compared and kept as they are
      {"X\xE0", ""},
      {"Accept", ""},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(TServerHost::GetHeader(&p, r.name), r.value) << r.name;
}

TEST(GetHeader, EmptyListGivesEmptyText) {
  mParser p;
  EXPECT_EQ(TServerHost::GetHeader(&p, "Host"), "");
}

// List fields (Connection, Expect): every field of the name is part of one list.
TEST(HeaderListHas, TokensOfEveryFieldOfTheName) {
  mParser p;
  p.Headers = {"Connection", "keep-alive, Upgrade", "connection", " CLOSE\t", "Expect", "100-continue,", "X", "close"};
  struct Row {
    const char* name;
    const char* token;
    bool has;
  } rows[] = {
      {"Connection", "keep-alive", true},  {"Connection", "upgrade", true}, {"CONNECTION", "close", true},
      {"Connection", "keep", false},       {"Expect", "100-continue", true}, {"Expect", "", false},
      {"Accept", "close", false},          {"X", "close", true},
  };
  for (const Row& r : rows) EXPECT_EQ(HeaderListHas(&p, r.name, r.token), r.has) << r.name << ' ' << r.token;
  EXPECT_EQ(HeaderCount(&p, "connection"), 2);
  EXPECT_EQ(HeaderCount(&p, "Host"), 0);
}

// One digit each side of the dot (RFC 9112 §2.3); 1.x answered as 1.1, other
// majors as too new, anything else no version.
TEST(ParseHttpVersion, Table) {
  struct Row {
    std::string text;
    int32_t version;
  } rows[] = {
      {"HTTP/1.1", 1},
      {"HTTP/1.0", 0},
      {"HTTP/1.2", 1},
      {"HTTP/1.9", 1},
      {"HTTP/2.0", 2000},
      {"HTTP/3.7", 3007},
      {"HTTP/9.9", 9009},
      {"HTTP/0.9", -1000},
      {"HTTP/10.1", -1000},
      {"HTTP/1.12", -1000},
      {"HTTP/1.01", -1000},
      {"HTTP/01.1", -1000},
      {"HTTP/ 1.1", -1000},
      {"HTTP/1.1 ", -1000},   // nothing may follow a number
      {"http/1.1", -1000},    // letter case counts
      {"HTTP/1.", -1000},
      {"HTTP/11", -1000},
      {"HTTP/1,1", -1000},    // no dot
      {"HTTP/1.1.1", -1000},
      {"HTTP/+1.1", -1000},
      {"HTTP/1.-1", -1000},
      {"HTTP/-1.1", -1000},
      {"HTTP/1.x1A", -1000},
      {"HTTP/$2.0", -1000},
      {"HTTP/1.2147483648", -1000},
      {"HTTP/1.\0"s + "1", -1000},
      {"HTTP/1\0.1"s, -1000},
      {"", -1000},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseHttpVersion(r.text), r.version) << r.text;
}
