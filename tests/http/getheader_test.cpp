// Header lookup by name, and the protocol version of the request line.
#include <gtest/gtest.h>

#include "host/serverhost.h"
#include "http/httpversion.h"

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

TEST(ParseHttpVersion, Table) {
  struct Row {
    std::string text;
    int32_t version;
  } rows[] = {
      {"HTTP/1.1", 1},
      {"HTTP/1.0", 0},
      {"HTTP/2.0", 2000},
      {"HTTP/3.7", 3007},
      {"HTTP/10.1", 10001},
      {"HTTP/1.12", 12},
      {"HTTP/0.9", -1000},
      {"HTTP/1.1 ", -1000},   // nothing may follow a number
      {"http/1.1", -1000},    // letter case counts
      {"HTTP/1.", -1000},     // shorter than 8
      {"HTTP/11", -1000},
      {"HTTP/1,1", -1000},    // no dot
      {"HTTP/1.1.1", -1000},
      {"HTTP/ 1.1", 1},       // leading spaces are read
      {"HTTP/+1.1", 1},
      {"HTTP/1.-1", -1},
      {"HTTP/-1.1", -1000},
      {"HTTP/1.x1A", 26},     // hexadecimal either side
      {"HTTP/$2.0", 2000},
      {"HTTP/1.2147483647", 2147483647},
      {"HTTP/1.2147483648", -1000},
      {"HTTP/2147483647.0", 2147483647},  // too new, held to the 32-bit range
      {"HTTP/2.-2147483648", 2000 - 2147483647 - 1},
      {"HTTP/1.\0"s + "1", -1000},
      {"", -1000},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseHttpVersion(r.text), r.version) << r.text;
}
