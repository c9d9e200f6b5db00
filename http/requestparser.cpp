#include "http/requestparser.h"

#include <algorithm>
#include <cstring>

#include "http/httpversion.h"

namespace {

// Header characters taken per delivery, and since the last answered request.
constexpr int32_t kMaxHeaderCharsPerDelivery = 3000;
// The whole header block of one request, however many deliveries it spans.
constexpr size_t kMaxHeaderBlock = 64 * 1024;
constexpr size_t kMaxMethodLength = 20;

// Appends header bytes from [pos, end) to `text`, dropping CRs, until the LF that
// makes two LFs in a row (blockEnded) or until `room` characters have been
// appended. Returns where it stopped. Each byte is looked at a bounded number of
// times, so a whole block costs time in proportion to its bytes.
const char* AppendHeaderBytes(std::string& text, const char* pos, const char* end, size_t room, size_t& appended,
                              bool& blockEnded) {
  appended = 0;
  blockEnded = false;
  const char* nextLF = nullptr;  // first LF at or after pos, or end; found lazily
  while (pos < end && appended < room) {
    if (*pos == '\r') {
      ++pos;
      continue;
    }
    if (*pos == '\n') {
      bool afterLF = !text.empty() && text.back() == '\n';
      text.push_back('\n');
      ++pos;
      ++appended;
      if (afterLF) {
        blockEnded = true;
        break;
      }
      continue;
    }
    if (nextLF == nullptr || nextLF < pos) {
      nextLF = static_cast<const char*>(std::memchr(pos, '\n', static_cast<size_t>(end - pos)));
      if (nextLF == nullptr) nextLF = end;
    }
    const char* runEnd = std::min(nextLF, pos + (room - appended));
    if (const void* cr = std::memchr(pos, '\r', static_cast<size_t>(runEnd - pos))) {
      runEnd = static_cast<const char*>(cr);
    }
    text.append(pos, static_cast<size_t>(runEnd - pos));
    appended += static_cast<size_t>(runEnd - pos);
    pos = runEnd;
  }
  return pos;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Letter case is ignored for ASCII letters only; other bytes compare exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The first `c` in text[from, to), or npos.
size_t FindIn(const std::string& text, char c, size_t from, size_t to) {
  if (from >= to) return std::string::npos;
  const void* hit = std::memchr(text.data() + from, c, to - from);
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : std::string::npos;
}

// The declared body length: 0 without Content-Length; nullopt when a value is
// not decimal digits alone, exceeds 32 bits, or differs from another one.
std::optional<int32_t> BodyLength(const std::vector<std::string>& headers) {
  std::optional<int32_t> length = 0;
  const std::string* first = nullptr;
  for (size_t i = 0; i + 1 < headers.size(); i += 2) {
    if (!EqualsIgnoringAsciiCase(headers[i], "Content-Length")) continue;
    const std::string& value = headers[i + 1];
    if (first != nullptr && value != *first) return std::nullopt;
    first = &value;
    if (value.empty() || value.size() > 10) return std::nullopt;
    int64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n > INT32_MAX) return std::nullopt;
    length = static_cast<int32_t>(n);
  }
  return length;
}

}  // namespace

const char* TRequestParser::TakeHeaderBytes(mParser* p, const char* pos, const char* end, int32_t& headerChars) {
  if (p->HeaderText.empty()) TakeRequestStorage(p);
  size_t room = std::min<size_t>(static_cast<size_t>(kMaxHeaderCharsPerDelivery - headerChars),
                                 kMaxHeaderBlock - std::min(p->HeaderText.size(), kMaxHeaderBlock));
  size_t appended = 0;
  bool blockEnded = false;
  pos = AppendHeaderBytes(p->HeaderText, pos, end, room, appended, blockEnded);
  headerChars += static_cast<int32_t>(appended);
  if (blockEnded) p->HeadersDone = true;
  if (headerChars >= kMaxHeaderCharsPerDelivery || p->HeaderText.size() >= kMaxHeaderBlock) {
    // The request as collected is still parsed and answered, then the connection closes.
    p->HeadersDone = p->RequestReady = p->CloseConnection = p->InputLeft = true;
    p->Status = 413;
    log_.WriteLog(p->AddressLabel() + " overloaded HTTP headers, possibly an attack");
  }
  if (!p->HeadersDone) return pos;
  ParseRequest(p);
  if (p->BodyReceived == p->ContentLength) p->RequestReady = true;
  return pos;
}

const char* TRequestParser::TakeBodyBytes(mParser* p, const char* pos, const char* end, bool& discardRest) {
  // Body bytes, CRs included, are counted and dropped.
  int64_t need = int64_t{p->ContentLength} - p->BodyReceived;
  int64_t cap = int64_t{kMaxBodyBytes} - p->BodyReceived;
  int64_t take = std::max<int64_t>(1, std::min({int64_t{end - pos}, need, cap}));
  pos += take;
  p->BodyReceived += static_cast<int32_t>(take);
  if (p->BodyReceived == p->ContentLength) {
    p->RequestReady = true;
  } else if (p->BodyReceived >= kMaxBodyBytes) {
    // A declared body too large to take: answered at once (as too large),
    // and what follows in this delivery is the rest of that body.
    p->BodyReceived = p->ContentLength;
    p->RequestReady = true;
    discardRest = p->InputLeft = true;
  }
  return pos;
}

void TRequestParser::LogRequest(const mParser* p) const {
  if (config_.LogFiles) {
    log_.WriteLog(p->AddressLabel() + " on " + log_.NowString() + " with " + LogSafe(p->Method) + " requested " +
                  LogSafe(p->Uri));
  }
  if (config_.LogHeaders) {
    log_.WriteLog(p->AddressLabel() + " Request headers:");
    log_.WriteLog(LogSafe(p->HeaderText, true));
  }
}

int TRequestParser::ProcessInput(mParser* p, const char* buf, int count) {
  if (p == nullptr || p->Removed || buf == nullptr || count <= 0) return count;
  // A request still waiting for its answer comes first (TakeUpPostponed).
  if (p->AnswerPostponed) return 0;
  const char* pos = buf;
  const char* const end = buf + count;
  // Restarts with every delivery and after every request answered within it.
  int32_t headerChars = 0;

  while (pos < end && !p->CloseConnection) {
    bool discardRest = false;
    if (!p->HeadersDone) {
      pos = TakeHeaderBytes(p, pos, end, headerChars);
      if (!p->HeadersDone) break;  // the delivery is used up
    } else if (!p->RequestReady) {
      pos = TakeBodyBytes(p, pos, end, discardRest);
    }
    if (!p->RequestReady) continue;

    LogRequest(p);
    sink_.HandleRequest(p);
    // Removed by an event nested in the answer: the session is no longer ours.
    if (p->Removed) return count;
    // The answer waits its turn; what follows waits with the connection (the
    // rest of a body too large to take is dropped as ever). It counts now, as
    // its line is written, whether or not the connection lasts until its turn.
    if (p->AnswerPostponed) {
      CountRequest();
      return discardRest ? count : static_cast<int>(pos - buf);
    }
    ResetRequest(p);
    headerChars = 0;
    if (discardRest) return count;
    if (pos < end && !p->CloseConnection && !sink_.ReadyForMore(p)) return static_cast<int>(pos - buf);
  }
  // What follows a request that closes the connection is dropped unread.
  if (pos < end) p->InputLeft = true;
  return count;
}

bool TRequestParser::TakeUpPostponed(mParser* p) {
  if (!p->AnswerPostponed) return true;
  p->AnswerPostponed = false;
  sink_.ResumeRequest(p);
  if (p->Removed || p->AnswerPostponed) return false;
  ClearRequest(p);
  return true;
}

void TRequestParser::ParseRequest(mParser* p) const {
  ParseRequestLine(p);
  ParseHeaderLines(p);
  DecideFraming(p);
  p->HttpVersion = ParseHttpVersion(p->HttpVersionText);
  if (p->Method.size() > kMaxMethodLength) {
    p->Method = "UNKNOWN";
    p->CloseConnection = true;
  }
}

void TRequestParser::ParseRequestLine(mParser* p) {
  const std::string& text = p->HeaderText;
  const size_t firstLF = text.find('\n');
  // The request line, its LF included.
  const size_t lineEnd = firstLF == std::string::npos ? text.size() : firstLF + 1;

  // Method, target and protocol text are separated by the first two spaces; a
  // part that the line ends in keeps the LF.
  const size_t space1 = FindIn(text, ' ', 0, lineEnd);
  p->Method.assign(text, 0, space1 == std::string::npos ? lineEnd : space1);
  p->Uri.clear();
  p->HttpVersionText.clear();
  if (space1 != std::string::npos) {
    const size_t space2 = FindIn(text, ' ', space1 + 1, lineEnd);
    const size_t targetEnd = space2 == std::string::npos ? lineEnd : space2;
    // A run of dots shrinks to one, so no "..", however written, reaches the path.
    for (size_t i = space1 + 1; i < targetEnd; ++i) {
      if (text[i] == '.' && text[i - 1] == '.') continue;
      p->Uri.push_back(text[i]);
    }
    if (space2 != std::string::npos) {
      const size_t protocolEnd = firstLF == std::string::npos ? text.size() : firstLF;
      p->HttpVersionText.assign(text, space2 + 1, protocolEnd - (space2 + 1));
    }
  }

  // An absolute target keeps only its path.
  if (size_t slashes = p->Uri.find("//"); slashes != std::string::npos) {
    size_t slash = p->Uri.find('/', slashes + 2);
    p->Uri = slash == std::string::npos ? std::string("/") : p->Uri.substr(slash);
  }
}

void TRequestParser::ParseHeaderLines(mParser* p) {
  const std::string& text = p->HeaderText;
  const size_t firstLF = text.find('\n');
  const size_t lineEnd = firstLF == std::string::npos ? text.size() : firstLF + 1;
  // Each header is stored when the next line begins, so the one started by the
  // final line (the blank line, or a line cut off by a limit) is taken back at the end.
  p->Headers.clear();
  bool started = false;
  for (size_t pos = lineEnd; firstLF != std::string::npos && pos < text.size();) {
    size_t lf = text.find('\n', pos);
    const size_t contentEnd = lf == std::string::npos ? text.size() : lf;
    const size_t next = lf == std::string::npos ? text.size() : lf + 1;
    if (started && text[pos] == ' ') {
      p->Headers.back().append(text, pos, contentEnd - pos);
    } else {
      started = true;
      const size_t colon = FindIn(text, ':', pos, contentEnd);
      if (colon == std::string::npos) {
        // No colon: the whole line, LF included, is a name that no lookup matches.
        p->Headers.emplace_back(text, pos, next - pos);
        p->Headers.emplace_back();
      } else {
        p->Headers.emplace_back(text, pos, colon - pos);
        size_t value = colon + 1;
        while (value < contentEnd && text[value] == ' ') ++value;
        p->Headers.emplace_back(text, value, contentEnd - value);
      }
    }
    pos = next;
  }
  if (started) p->Headers.resize(p->Headers.size() - 2);
}

void TRequestParser::DecideFraming(mParser* p) {
  // The body's framing (RFC 9112 §6.3): a length of decimal digits, the same in
  // every Content-Length field; anything else, or a transfer coding this server
  // does not read, leaves no way to find where the next request begins.
  const std::optional<int32_t> length = BodyLength(p->Headers);
  if (!length || !GetHeader(p, "Transfer-Encoding").empty()) {
    p->ContentLength = 0;
    p->CloseConnection = true;
    p->Status = 400;
  } else {
    p->ContentLength = *length;
  }
}

std::string GetHeader(const mParser* p, std::string_view name) {
  const std::string* found = nullptr;
  for (size_t i = 0; i + 1 < p->Headers.size(); i += 2) {
    if (EqualsIgnoringAsciiCase(p->Headers[i], name)) found = &p->Headers[i + 1];
  }
  if (found == nullptr) return std::string();
  std::string value = *found;
  for (char& c : value) c = AsciiLower(c);
  return value;
}

namespace {
// Storage beyond these sizes (an unusually long header block) goes back to the system.
constexpr size_t kMaxSpareText = 8192;
constexpr size_t kMaxSpareHeaders = 256;

// The session's text is empty at the start of a request: a move hands it the
// spare's storage whole.
template <class T>
void Take(T& empty, T& spare) {
  if (empty.capacity() < spare.capacity()) empty = std::move(spare);
}

// Empties `kept` and frees its storage, or keeps it as the host's spare when
// it is the larger one and not oversized.
template <class T>
void GiveBack(T& kept, T& spare, size_t limit) {
  kept.clear();
  if (kept.capacity() > spare.capacity() && kept.capacity() <= limit) spare = std::move(kept);
  // A moved-from text may hold the spare's former buffer.
  if (kept.capacity() > T().capacity()) T().swap(kept);
}
}  // namespace

void TRequestParser::TakeRequestStorage(mParser* p) {
  Take(p->HeaderText, spareStorage_.HeaderText);
  Take(p->Headers, spareStorage_.Headers);
  Take(p->Uri, spareStorage_.Uri);
}

void TRequestParser::ResetRequest(mParser* p) {
  ClearRequest(p);
  CountRequest();
}

void TRequestParser::CountRequest() {
  // The counter wraps after 2^31 requests instead of overflowing.
  stats_.RequestCount = static_cast<int32_t>(static_cast<uint32_t>(stats_.RequestCount) + 1u);
}

void TRequestParser::ClearRequest(mParser* p) {
  // An answered request's storage goes back to the host, and the next request
  // on any connection takes it up (TakeRequestStorage): requests need no new
  // allocations for their texts, and an idle connection holds no storage at all.
  GiveBack(p->HeaderText, spareStorage_.HeaderText, kMaxSpareText);
  GiveBack(p->Headers, spareStorage_.Headers, kMaxSpareHeaders);
  GiveBack(p->Uri, spareStorage_.Uri, kMaxSpareText);
  // Short texts, kept in the object itself as a rule; LastModified is set by
  // moving a fresh text in, so its storage would not be used again anyway.
  for (std::string* text : {&p->Method, &p->HttpVersionText, &p->LastModified}) {
    text->clear();
    if (text->capacity() > std::string().capacity()) std::string().swap(*text);
  }
  p->HeadersDone = p->RequestReady = false;
  p->BodyReceived = p->ContentLength = p->Status = 0;
  p->PostponedTarget.reset();
}
