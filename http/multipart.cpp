/*
 * Reads a multipart/form-data body as it arrives, in slices cut at any byte, and reports its parts
 * as events. MultipartBoundary takes the boundary from the request's content type; the reader then
 * goes from the preamble to the line after a delimiter, to a part's head, to its data, and back to
 * the line after the next delimiter until "--" ends the body. carry_ holds whatever the current
 * state cannot decide yet and is emptied when the state changes. Finish must follow the last Feed,
 * since only it tells a complete body from one that stopped early.
 */
#include "http/multipart.h"

#include <cstring>

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parameters of a header value after its first word ("; a=b; c="d""):
// calls take(name, value) for each, a quoted value with its quotes and the
// escapes \" and \\ undone (any other backslash stays: old browsers send
// Windows paths). False when a quote is left open.
template <class Take>
bool ForEachParameter(std::string_view value, Take take) {
  size_t pos = value.find(';');
  while (pos != std::string_view::npos && pos < value.size()) {
    ++pos;
    const size_t eq = value.find('=', pos);
    const size_t semi = value.find(';', pos);
    // A piece without "=" before the next semicolon is no parameter and is passed over.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      pos = semi;
      continue;
    }
    const std::string_view name = Trim(value.substr(pos, eq - pos));
    size_t at = eq + 1;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    std::string text;
    if (at < value.size() && value[at] == '"') {
      ++at;
      bool closed = false;
      while (at < value.size()) {
        const char c = value[at++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && at < value.size() && (value[at] == '"' || value[at] == '\\')) {
          text += value[at++];
          continue;
        }
        text += c;
      }
      if (!closed) return false;
      // The next semicolon is sought after the closing quote, because the one found earlier may
      // lie inside it: filename="a;b.txt" is one parameter.
      pos = value.find(';', at);
    } else {
      const size_t stop = semi == std::string_view::npos ? value.size() : semi;
      text = Trim(value.substr(at, stop - at));
      pos = semi;
    }
    take(name, std::move(text));
  }
  return true;
}

}  // namespace

// The first boundary parameter counts and later ones are ignored. It must have 1 to 70 characters,
// all printable ASCII.
std::optional<std::string> MultipartBoundary(std::string_view contentType) {
  const std::string_view type = Trim(contentType.substr(0, contentType.find(';')));
  if (!EqualsNoCase(type, "multipart/form-data")) return std::nullopt;
  std::optional<std::string> boundary;
  const bool read = ForEachParameter(contentType, [&](std::string_view name, std::string value) {
    if (EqualsNoCase(name, "boundary") && !boundary) boundary = std::move(value);
  });
  if (!read || !boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  for (char c : *boundary)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
  return boundary;
}

// carry_ starts with a CRLF the body never sent, so a first boundary at the very start of the body
// still matches the delimiter, which begins with CRLF.
TMultipartReader::TMultipartReader(std::string boundary, TMultipartEvents& events)
    : delimiter_("\r\n--" + boundary), events_(events), carry_("\r\n") {}

// The failure is final: later calls of Feed and Finish return false and leave the first reason in
// place.
bool TMultipartReader::Fail(std::string reason) {
  state_ = State::Failed;
  error_ = std::move(reason);
  carry_.clear();
  return false;
}

// Each step returns how many bytes of this slice it used, not counting those already in carry_;
// the rest goes to the state it left behind.
bool TMultipartReader::Feed(std::string_view in) {
  while (!in.empty()) {
    size_t took = 0;
    switch (state_) {
      case State::Preamble:
      case State::Data:
        took = TakeData(in);
        break;
      case State::AfterDelimiter:
        took = TakeAfterDelimiter(in);
        break;
      case State::Head:
        took = TakeHead(in);
        break;
      case State::Epilogue:
        // Whatever follows the final boundary is ignored.
        return true;
      case State::Failed:
        return false;
    }
    if (state_ == State::Failed) return false;
    in.remove_prefix(took);
  }
  return state_ != State::Failed;
}

bool TMultipartReader::Finish() {
  if (state_ == State::Epilogue) return true;
  if (state_ == State::Failed) return false;
  return Fail(inPart_ ? "the body ends inside a part, before its closing boundary"
                      : "the body ends before its final boundary");
}

// Passes on bytes once they can no longer belong to a delimiter; in the preamble they are dropped
// instead. The views given to PartData point into the slice or carry_, so they hold only during
// the call.
size_t TMultipartReader::TakeData(std::string_view in) {
  const bool emit = state_ == State::Data;
  // The longest tail that may be an unfinished delimiter: for boundary AB the delimiter has 6
  // bytes, so up to 5 are held back.
  const size_t keep = delimiter_.size() - 1;
  auto delimiterFound = [this] {
    carry_.clear();
    if (state_ == State::Data) {
      events_.PartEnd();
      inPart_ = false;
    }
    state_ = State::AfterDelimiter;
  };
  if (!carry_.empty()) {
    // A delimiter may begin in the bytes kept from the last slice.
    const size_t old = carry_.size();
    // One delimiter's length of new bytes is enough to complete any delimiter that begins in the
    // kept ones.
    const size_t add = std::min(in.size(), delimiter_.size());
    carry_.append(in.data(), add);
    const void* hit = ::memmem(carry_.data(), carry_.size(), delimiter_.data(), delimiter_.size());
    if (hit) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - carry_.data());
      if (emit && at > 0) events_.PartData(std::string_view(carry_).substr(0, at));
      // Bytes from earlier slices are taken off: with CRLF kept (old 2) and "--AB" arriving, the
      // hit is at 0 and 0 + 6 - 2 = 4 bytes are used.
      const size_t took = at + delimiter_.size() - old;
      delimiterFound();
      return took;
    }
    if (carry_.size() <= keep) return add;
    const size_t safe = carry_.size() - keep;
    if (emit) events_.PartData(std::string_view(carry_).substr(0, safe));
    if (safe >= old) {
      // Every kept byte is out: the rest of the slice is read where it lies.
      carry_.clear();
      // This may be 0, when exactly the old bytes went out. Feed still moves on, because the now
      // empty carry_ sends the next round to the search in the slice itself.
      return safe - old;
    }
    carry_.erase(0, safe);
    return add;
  }
  const void* hit = ::memmem(in.data(), in.size(), delimiter_.data(), delimiter_.size());
  if (hit) {
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - in.data());
    if (emit && at > 0) events_.PartData(in.substr(0, at));
    delimiterFound();
    return at + delimiter_.size();
  }
  const size_t safe = in.size() > keep ? in.size() - keep : 0;
  if (emit && safe > 0) events_.PartData(in.substr(0, safe));
  // The tail goes out later as data if the next slice does not complete a delimiter.
  carry_.assign(in.data() + safe, in.size() - safe);
  return in.size();
}

// Collects the rest of the boundary line in carry_, so that "--" or CRLF may be split between
// slices.
size_t TMultipartReader::TakeAfterDelimiter(std::string_view in) {
  // "--" ends the body; else transport padding (blanks) and CRLF start a part.
  constexpr size_t kMaxPadding = 64;
  size_t took = 0;
  while (took < in.size()) {
    const char c = in[took++];
    carry_ += c;
    if (carry_ == "--") {
      carry_.clear();
      state_ = State::Epilogue;
      return in.size();
    }
    if (carry_.size() >= 2 && carry_.compare(carry_.size() - 2, 2, "\r\n") == 0) {
      // Catches what the check per byte lets through, such as a single "-" before the CRLF.
      if (std::string_view(carry_).substr(0, carry_.size() - 2).find_first_not_of(" \t") != std::string_view::npos) {
        Fail("a boundary line holds more than the boundary");
        return took;
      }
      carry_.clear();
      state_ = State::Head;
      return took;
    }
    // A "-" is allowed only as the first byte, where it may begin "--". The CR counts towards the
    // limit, so at most 63 blanks fit before the CRLF.
    const bool padding = c == ' ' || c == '\t' || c == '\r' || (carry_.size() == 1 && c == '-');
    if (!padding || carry_.size() > kMaxPadding) {
      Fail("a boundary line holds more than the boundary");
      return took;
    }
  }
  return took;
}

size_t TMultipartReader::TakeHead(std::string_view in) {
  // The head ends at an empty line; a part without fields has it at once.
  const size_t old = carry_.size();
  // A slice may hold far more data than head, so no more is copied than a head may need. The
  // subtraction cannot wrap: carry_ stays within kMaxHeadBytes while no end is found.
  const size_t add = std::min(in.size(), kMaxHeadBytes + 4 - old);
  carry_.append(in.data(), add);
  size_t end = std::string::npos;
  if (carry_.size() >= 2 && carry_.compare(0, 2, "\r\n") == 0)
    end = 2;
  else if (const size_t at = carry_.find("\r\n\r\n"); at != std::string::npos)
    end = at + 4;
  if (end == std::string::npos) {
    if (carry_.size() > kMaxHeadBytes) Fail("a part's head is longer than 16 KiB");
    return add;
  }
  if (end > kMaxHeadBytes + 2) {
    Fail("a part's head is longer than 16 KiB");
    return add;
  }
  // Bytes copied from beyond the head are dropped here and read again as data, since the return
  // value counts only up to the head's end.
  carry_.resize(end);
  if (!ParseHead()) return add;
  carry_.clear();
  state_ = State::Data;
  inPart_ = true;
  return end - old;
}

// Checks every field before PartBegin is raised, so a refused head never begins a part. Fields
// other than Content-Disposition and Content-Type must be well formed but are otherwise ignored.
bool TMultipartReader::ParseHead() {
  TPartHead head;
  bool disposition = false;
  std::string_view lines(carry_);
  while (!lines.empty()) {
    const size_t crlf = lines.find("\r\n");
    const std::string_view line = lines.substr(0, crlf);
    lines.remove_prefix(crlf == std::string_view::npos ? lines.size() : crlf + 2);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Fail("a part's head holds a line that is no field");
    // A lone CR or LF would let one line pass for two with a laxer reader, so it is refused along
    // with NUL.
    if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos ||
        line.find('\n') != std::string_view::npos)
      return Fail("a part's head holds a line that is no field");
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Content-Disposition")) {
      if (!EqualsNoCase(Trim(value.substr(0, value.find(';'))), "form-data"))
        return Fail("a part is not form data");
      disposition = true;
      // When a parameter is repeated the last one stays, unlike the boundary, where the first
      // does.
      const bool read = ForEachParameter(value, [&](std::string_view key, std::string text) {
        if (EqualsNoCase(key, "name"))
          head.name = std::move(text);
        else if (EqualsNoCase(key, "filename"))
          head.fileName = std::move(text);
      });
      if (!read) return Fail("a part's Content-Disposition leaves a quote open");
    } else if (EqualsNoCase(name, "Content-Type")) {
      head.contentType = value;
    }
  }
  if (!disposition) return Fail("a part has no Content-Disposition");
  events_.PartBegin(head);
  return true;
}
