// One HTTP answer read off a raw client: its status line, head and body, as
// long as its Content-Length says.
#pragma once

#include <chrono>
#include <string>

#include "support/rawclient.h"

namespace testsupport {

struct Answer {
  std::string status;  // the status line
  std::string head;    // the whole head, its last CRLF included
  std::string body;
  bool whole = false;
  // The value of a field of the head; empty when there is none.
  std::string Field(const std::string& name) const {
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
  }
};

// One answer (a HEAD's: its head alone), read within the time; what came
// after it stays in `rest` for the next one.
inline Answer ReadAnswer(RawClient& c, std::string& rest, bool head = false,
                         std::chrono::milliseconds within = std::chrono::seconds(5)) {
  Answer a;
  std::string& got = rest;
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (bool first = true; first || (std::chrono::steady_clock::now() < deadline && !c.sawEof()); first = false) {
    if (!first) got += c.ReadFor(std::chrono::milliseconds(5));
    const size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    a.head = got.substr(0, end + 2);
    a.status = a.head.substr(0, a.head.find("\r\n"));
    const std::string length = a.Field("Content-Length");
    const size_t size = head || length.empty() ? 0 : std::stoul(length);
    if (got.size() < end + 4 + size) continue;
    a.body = got.substr(end + 4, size);
    a.whole = true;
    got.erase(0, end + 4 + size);
    break;
  }
  return a;
}

inline Answer ReadAnswer(RawClient& c, bool head = false) {
  std::string rest;
  return ReadAnswer(c, rest, head);
}

}  // namespace testsupport
