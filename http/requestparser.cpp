#include "http/requestparser.h"

#include <algorithm>
#include <cstring>

#include "http/httpversion.h"
#include "http/ranges.h"

namespace {

// The head of one request as it is kept (a CR LF line end counts as its LF),
// however many deliveries it spans, and its request line without the line end.
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr size_t kMaxRequestLine = 8 * 1024;
constexpr size_t kMaxMethodLength = 20;

// Appends head bytes from [pos, end) to `text` until the empty line that ends
// the head (ended), or until text holds more than `limit` bytes. The CR of a
// CR LF goes when its LF comes; any other CR stays, for the parse to refuse.
// One empty line before the request line is passed over (RFC 9112 §2.2), and
// `skipped` marks it. Returns where it stopped. Each byte is looked at a
// bounded number of times, so a whole head costs time in proportion to its bytes.
const char* AppendHeadBytes(std::string& text, const char* pos, const char* end, size_t limit, bool& skipped,
                            bool& ended) {
  ended = false;
  const char* nextLF = nullptr;  // first LF at or after pos, or end; found lazily
  while (pos < end && text.size() <= limit) {
    if (*pos == '\n') {
      ++pos;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.empty() && !skipped) {
        skipped = true;
        continue;
      }
      // A second empty line is an empty request line: the head ends there.
      ended = text.empty() || text.back() == '\n';
      text.push_back('\n');
      if (ended) break;
      continue;
    }
    if (nextLF == nullptr || nextLF < pos) {
      nextLF = static_cast<const char*>(std::memchr(pos, '\n', static_cast<size_t>(end - pos)));
      if (nextLF == nullptr) nextLF = end;
    }
    const char* runEnd = std::min(nextLF, pos + (limit + 1 - text.size()));
    text.append(pos, static_cast<size_t>(runEnd - pos));
    pos = runEnd;
  }
  return pos;
}

// Whether the request line collected so far is longer than the limit; a CR
// last, which may yet be its line end, does not count. Looks at no more than
// the limit's bytes, however long the head.
bool RequestLineTooLong(const std::string& text) {
  if (std::memchr(text.data(), '\n', std::min(text.size(), kMaxRequestLine + 1))) return false;
  return text.size() > kMaxRequestLine + 1 || (text.size() == kMaxRequestLine + 1 && text.back() != '\r');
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
// not decimal digits alone, is longer than 18 digits, or differs from another one.
std::optional<int64_t> BodyLength(const std::vector<std::string>& headers) {
  std::optional<int64_t> length = 0;
  const std::string* first = nullptr;
  for (size_t i = 0; i + 1 < headers.size(); i += 2) {
    if (!EqualsIgnoringAsciiCase(headers[i], "Content-Length")) continue;
    const std::string& value = headers[i + 1];
    if (first != nullptr && value != *first) return std::nullopt;
    first = &value;
    if (value.empty() || value.size() > 18) return std::nullopt;
    int64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    length = n;
  }
  return length;
}

bool HasField(const std::vector<std::string>& headers, std::string_view name) {
  for (size_t i = 0; i + 1 < headers.size(); i += 2) {
    if (EqualsIgnoringAsciiCase(headers[i], name)) return true;
  }
  return false;
}

// A tchar of RFC 9110 §5.6.2, what field names are made of.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
}

// A field line's name and value (RFC 9112 §5), the white space around the
// value being no part of it; false for a line that is none: no colon, a name
// that is no token (empty, white space before the colon or at the start of the
// line, which would fold it onto the one before), a NUL in the value.
bool SplitFieldLine(std::string_view line, std::string_view& name, std::string_view& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  name = line.substr(0, colon);
  for (char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  value = TrimOws(line.substr(colon + 1));
  return value.find('\0') == std::string_view::npos;
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// An absolute-form target (RFC 9112 §3.2.2) gives its scheme and authority to
// `origin` and keeps its path. Only a target that begins with the http or
// https scheme is one: a "//" anywhere else names no host, and in the path it
// is an empty segment, which names nothing, so a run of slashes is one. The
// query is left as it came.
void SplitTarget(std::string& uri, std::string& origin) {
  origin.clear();
  const size_t schemeEnd = StartsWithIgnoringAsciiCase(uri, "http://")    ? 7
                           : StartsWithIgnoringAsciiCase(uri, "https://") ? 8
                                                                          : 0;
  if (schemeEnd != 0) {
    const size_t pathAt = std::min(uri.find_first_of("/?", schemeEnd), uri.size());
    origin.assign(uri, 0, pathAt);
    for (char& c : origin) c = AsciiLower(c);
    uri.erase(0, pathAt);
    if (uri.empty() || uri.front() != '/') uri.insert(0, 1, '/');
  }
  if (uri.empty() || uri.front() != '/') return;
  const size_t query = std::min(uri.find('?'), uri.size());
  size_t kept = 0;
  for (size_t i = 0; i < query; ++i) {
    if (uri[i] == '/' && kept > 0 && uri[kept - 1] == '/') continue;
    uri[kept++] = uri[i];
  }
  uri.erase(kept, query - kept);
}

}  // namespace

const char* TRequestParser::TakeHeaderBytes(mParser* p, const char* pos, const char* end) {
  if (p->HeaderText.empty()) TakeRequestStorage(p);
  bool ended = false;
  pos = AppendHeadBytes(p->HeaderText, pos, end, kMaxHeadBytes, p->SkippedEmptyLine, ended);
  // The limits count the request's head, whatever deliveries brought it.
  const int32_t tooLarge = RequestLineTooLong(p->HeaderText) ? 414 : p->HeaderText.size() > kMaxHeadBytes ? 431 : 0;
  if (!ended && tooLarge == 0) return pos;
  p->HeadersDone = true;
  if (tooLarge != 0) {
    // The request is answered as far as it came, and the connection closes
    // with the rest of the head unread.
    p->HeaderText.resize(std::min(p->HeaderText.size(), tooLarge == 414 ? kMaxRequestLine : kMaxHeadBytes));
    p->Status = tooLarge;
    p->RequestReady = p->CloseConnection = p->InputLeft = true;
    if (tooLarge == 431) log_.WriteLog(p->AddressLabel() + " overloaded HTTP headers, possibly an attack");
  }
  ParseRequest(p);
  // The version at the end of a line cut short was never read.
  if (tooLarge == 414) p->HttpVersion = 1;
  if (p->RequestReady) return pos;
  if ((p->DeclaredLength >= 0 || p->CodedBody) && sink_.TakesBody(p)) {
    TakeUploadHead(p);
    return pos;
  }
  if (p->BodyReceived == p->ContentLength) {
    p->RequestReady = true;
  } else if (HeaderListHas(p, "Expect", "100-continue")) {
    // No answer here reads a body, so the client gets the final one at once
    // instead of waiting for a 100 Continue (RFC 9110 §10.1.1); the body it may
    // still send is not read, and the connection closes. An upload, which
    // takes its body, is answered 100 Continue by its handler instead.
    p->RequestReady = p->CloseConnection = p->InputLeft = true;
  }
  return pos;
}

void TRequestParser::TakeUploadHead(mParser* p) {
  p->UploadAsked = p->RequestReady = true;
  if (p->CodedBody || HeaderCount(p, "Content-Length") == 0) {
    // No length to take the body by: 411, and a coded body is left unread.
    p->Status = 411;
    p->CloseConnection = true;
    p->InputLeft = p->InputLeft || p->CodedBody;
    p->DeclaredLength = -1;
    return;
  }
  // An upload may be longer than any other body: the framing's 32-bit limit
  // is not its own.
  if (p->DeclaredLength > INT32_MAX) {
    p->Status = 0;
    p->CloseConnection = false;
  }
  p->ContentLength = 0;
}

const char* TRequestParser::TakeUploadBytes(mParser* p, const char* pos, const char* end) {
  const int64_t take = std::min<int64_t>(end - pos, p->DeclaredLength - p->UploadReceived);
  p->UploadReceived += take;
  sink_.UploadBytes(p, pos, static_cast<size_t>(take));
  return pos + take;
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

namespace {

// The head as the log shows it: the credentials a client sent are left out.
std::string HeadWithoutCredentials(const std::string& head) {
  std::string shown;
  shown.reserve(head.size());
  for (size_t pos = 0; pos < head.size();) {
    const size_t lf = head.find('\n', pos);
    const size_t end = lf == std::string::npos ? head.size() : lf + 1;
    const std::string_view line(head.data() + pos, end - pos);
    const std::string_view name = line.substr(0, std::min(line.find(':'), line.size()));
    if (name.size() < line.size() &&
        (EqualsIgnoringAsciiCase(name, "Authorization") || EqualsIgnoringAsciiCase(name, "Proxy-Authorization"))) {
      shown.append(name);
      shown += ": (not logged)";
      if (lf != std::string::npos) shown += '\n';
    } else {
      shown.append(line);
    }
    pos = end;
  }
  return shown;
}

}  // namespace

void TRequestParser::LogRequest(const mParser* p) const {
  if (config_.LogFiles) {
    log_.WriteLog(p->AddressLabel() + " on " + log_.NowString() + " with " + LogSafe(p->Method) + " requested " +
                  LogSafe(p->Uri));
  }
  if (config_.LogHeaders) {
    log_.WriteLog(p->AddressLabel() + " Request headers:");
    log_.WriteLog(LogSafe(HeadWithoutCredentials(p->HeaderText), true));
  }
}

int TRequestParser::ProcessInput(mParser* p, const char* buf, int count) {
  if (p == nullptr || p->Removed || buf == nullptr || count <= 0) return count;
  // A request still waiting for its answer comes first (TakeUpPostponed).
  if (p->AnswerPostponed) return 0;
  const char* pos = buf;
  const char* const end = buf + count;

  while (pos < end && !p->CloseConnection) {
    bool discardRest = false;
    if (!p->HeadersDone) {
      pos = TakeHeaderBytes(p, pos, end);
      if (!p->HeadersDone) break;  // the delivery is used up
    } else if (p->BodyTaker) {
      pos = TakeUploadBytes(p, pos, end);
      if (p->Removed) return count;
      // Waiting for the disk, or for its file's name: the rest waits with the connection.
      if (p->AnswerPostponed) return static_cast<int>(pos - buf);
      if (p->BodyTaker || p->CloseConnection) continue;
      ClearRequest(p);
      if (pos < end && !sink_.ReadyForMore(p)) return static_cast<int>(pos - buf);
      continue;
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
    // An upload taken on: its body follows. It counts now, as its line is written.
    if (p->BodyTaker) {
      CountRequest();
      continue;
    }
    ResetRequest(p);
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
  // An upload taken on after its wait goes on with its body.
  if (!p->BodyTaker) ClearRequest(p);
  return true;
}

void TRequestParser::ParseRequest(mParser* p) const {
  ParseRequestLine(p);
  const bool linesRead = ParseHeaderLines(p);
  // A CR not followed by its LF (RFC 9112 §2.2) is read one way here and
  // another elsewhere, as is a line that is no field: either leaves the framing unknown.
  const bool bareCr = std::memchr(p->HeaderText.data(), '\r', p->HeaderText.size()) != nullptr;
  DecideFraming(p, linesRead && !bareCr);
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
    // Taken as sent: the path's mapping keeps every segment of dots from climbing.
    p->Uri.assign(text, space1 + 1, targetEnd - (space1 + 1));
    if (space2 != std::string::npos) {
      const size_t protocolEnd = firstLF == std::string::npos ? text.size() : firstLF;
      p->HttpVersionText.assign(text, space2 + 1, protocolEnd - (space2 + 1));
    }
  }
  SplitTarget(p->Uri, p->Origin);
}

bool TRequestParser::ParseHeaderLines(mParser* p) {
  const std::string& text = p->HeaderText;
  p->Headers.clear();
  size_t pos = text.find('\n');
  bool allRead = true;
  // Each line ends in its LF; a line that the limit cut off is not taken, and
  // the empty line ends the head.
  while (pos != std::string::npos && ++pos < text.size()) {
    const size_t lf = FindIn(text, '\n', pos, text.size());
    if (lf == std::string::npos || lf == pos) break;
    std::string_view name, value;
    if (SplitFieldLine(std::string_view(text).substr(pos, lf - pos), name, value)) {
      p->Headers.emplace_back(name);
      p->Headers.emplace_back(value);
    } else {
      allRead = false;
    }
    pos = lf;
  }
  return allRead;
}

void TRequestParser::DecideFraming(mParser* p, bool linesRead) {
  // The body's framing (RFC 9112 §6.3): a length of decimal digits, the same in
  // every Content-Length field; anything else, a transfer coding in any form
  // (this server reads none), or a head not read whole leaves no way to find
  // where the next request begins.
  const std::optional<int64_t> length = BodyLength(p->Headers);
  const bool coded = HasField(p->Headers, "Transfer-Encoding");
  p->CodedBody = linesRead && coded;
  p->DeclaredLength = linesRead && length && !coded ? *length : -1;
  if (!linesRead || !length || coded || *length > INT32_MAX) {
    p->ContentLength = 0;
    p->CloseConnection = true;
    if (p->Status == 0) p->Status = 400;
  } else {
    p->ContentLength = static_cast<int32_t>(*length);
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

std::string_view RawHeader(const mParser* p, std::string_view name) {
  std::string_view found;
  for (size_t i = 0; i + 1 < p->Headers.size(); i += 2) {
    if (EqualsIgnoringAsciiCase(p->Headers[i], name)) found = p->Headers[i + 1];
  }
  return found;
}

int HeaderCount(const mParser* p, std::string_view name) {
  int count = 0;
  for (size_t i = 0; i + 1 < p->Headers.size(); i += 2) count += EqualsIgnoringAsciiCase(p->Headers[i], name);
  return count;
}

bool HeaderListHas(const mParser* p, std::string_view name, std::string_view token) {
  for (size_t i = 0; i + 1 < p->Headers.size(); i += 2) {
    if (!EqualsIgnoringAsciiCase(p->Headers[i], name)) continue;
    std::string_view list = p->Headers[i + 1];
    while (!list.empty()) {
      const size_t comma = std::min(list.find(','), list.size());
      if (EqualsIgnoringAsciiCase(TrimOws(list.substr(0, comma)), token)) return true;
      list.remove_prefix(std::min(comma + 1, list.size()));
    }
  }
  return false;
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
  // Short texts, kept in the object itself as a rule.
  for (std::string* text : {&p->Method, &p->Origin, &p->HttpVersionText}) {
    text->clear();
    if (text->capacity() > std::string().capacity()) std::string().swap(*text);
  }
  p->HeadersDone = p->RequestReady = p->SkippedEmptyLine = false;
  p->BodyReceived = p->ContentLength = p->Status = 0;
  p->PostponedTarget.reset();
  p->DeclaredLength = -1;
  p->CodedBody = p->UploadAsked = false;
  p->UploadReceived = 0;
  p->BodyTaker.reset();
}
