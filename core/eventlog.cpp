#include "core/eventlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/charset.h"
#include "sys/fileplaces.h"
#include "sys/localclock.h"

void TEventLog::WriteLog(std::string text) const {
  text += '\n';
  // O_APPEND makes each line one write at the file's end; the file is reopened per
  // line, so it may be moved or deleted while the server runs. O_NONBLOCK keeps a
  // FIFO in the log's place that nobody reads from stopping the server.
  auto openLog = [this] {
    int fd;
    do {
      fd = ::open(LogFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  int fd = -1;
  if (holding_ && held_ && heldName_ == LogFileName) fd = held_.get();
  if (fd < 0) {
    held_.reset();
    fd = openLog();
    if (fd < 0 && errno == ENOENT && MakeLogDirectory &&
        platform::MakeDirectories(platform::DirectoryOfFile(LogFileName), 0700))
      fd = openLog();
    if (fd < 0) return;
  }
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  // A line cut short by a full disk would have the next line glued to it; the
  // whole line is lost instead. Only then is the file's size asked for: what
  // was written of the line is the end of the file.
  struct stat st {};
  if (left > 0 && left < text.size() && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t written = static_cast<off_t>(text.size() - left);
    int r;
    do {
      r = ::ftruncate(fd, st.st_size >= written ? st.st_size - written : 0);
    } while (r != 0 && errno == EINTR);
  }
  if (!holding_) {
    ::close(fd);
  } else if (!held_) {
    held_.reset(fd);
    heldName_ = LogFileName;
  }
}

std::string TEventLog::NowString() const { return platform::LocalDateTimeText(); }

namespace {

// The code point of a valid sequence that would hide or disguise what a line
// says when the log is read (C1 controls, the line and paragraph separators,
// the bidirectional embeddings, overrides and isolates); 0 for any other.
char32_t HiddenCharacter(std::string_view sequence) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(sequence[k]); };
  if (sequence.size() == 2 && byte(0) == 0xC2 && byte(1) <= 0x9F) return byte(1);
  if (sequence.size() != 3 || byte(0) != 0xE2) return 0;
  const char32_t c = 0x2000 | (char32_t{byte(1)} & 0x3F) << 6 | (char32_t{byte(2)} & 0x3F);
  const bool hidden = (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  return hidden ? c : 0;
}

void AppendCodePoint(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u{";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
  out += '}';
}

}  // namespace

std::string LogSafe(std::string_view text, bool keepLineBreaks) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string safe;
  safe.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // A valid multi-byte sequence goes whole; a stray byte would leave the log no UTF-8.
    const size_t len = b < 0x80 ? 1 : platform::Utf8SequenceLength(text, i);
    if (len > 1) {
      if (const char32_t c = HiddenCharacter(text.substr(i, len))) {
        AppendCodePoint(safe, c);
      } else {
        safe.append(text, i, len);
      }
      i += len;
      continue;
    }
    if (len == 1 && ((b >= 0x20 && b != 0x7F) || b == '\t' || (keepLineBreaks && b == '\n'))) {
      safe += static_cast<char>(b);
    } else {
      safe += "\\x";
      safe += kHex[b >> 4];
      safe += kHex[b & 0xF];
    }
    ++i;
  }
  return safe;
}
