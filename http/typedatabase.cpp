// The media-types database behind the types the built-in table lacks, and the
// UTF-8 test behind the charset of text files.
#include "http/typedatabase.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "http/typetable.h"
#include "sys/charset.h"
#include "sys/uniquefd.h"

namespace {

// What a home share mostly holds, for systems without the database.
constexpr char kBuiltInTypes[] =
    "video/mp4 mp4 m4v\n"
    "video/x-matroska mkv\n"
    "video/webm webm\n"
    "video/ogg ogv\n"
    "video/quicktime mov\n"
    "video/x-msvideo avi\n"
    "audio/mpeg mp3\n"
    "audio/mp4 m4a\n"
    "audio/aac aac\n"
    "audio/flac flac\n"
    "audio/ogg ogg oga\n"
    "audio/opus opus\n"
    "audio/wav wav\n"
    "image/jpeg jpg jpeg\n"
    "image/png png\n"
    "image/gif gif\n"
    "image/webp webp\n"
    "image/avif avif\n"
    "image/heic heic\n"
    "image/bmp bmp\n"
    "image/svg+xml svg\n"
    "text/css css\n"
    "text/javascript js\n"
    "application/json json\n"
    "text/html html htm\n"
    "text/plain txt\n"
    "text/vtt vtt\n"
    "application/x-subrip srt\n"
    "application/pdf pdf\n"
    "application/epub+zip epub\n"
    "application/zip zip\n"
    "application/x-7z-compressed 7z\n"
    "application/gzip gz\n"
    "application/x-tar tar\n";

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kUtf8Charset = "; charset=utf-8";
constexpr size_t kCharsetProbeBytes = 4096;

// RFC 9110 token characters.
bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  // all_of holds for an empty range, so the empty test is what makes IsMediaType refuse "text/"
  // and "/plain".
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// "type/subtype", each part a token.
bool IsMediaType(std::string_view s) {
  size_t slash = s.find('/');
  // Only the first slash splits; a second one lands in the subtype, where it is no token
  // character, so "a/b/c" fails.
  return slash != std::string_view::npos && IsToken(s.substr(0, slash)) && IsToken(s.substr(slash + 1));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale. Parse and Lookup both fold with this, so
    // their keys agree.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The whitespace-separated words of a line.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  constexpr std::string_view kSpace = " \t\r\f\v";
  size_t start = line.find_first_not_of(kSpace);
  while (start != std::string_view::npos) {
    size_t end = line.find_first_of(kSpace, start);
    // For the last word end is npos: substr clamps the huge count to the end of the line, and the
    // next search from npos finds nothing, which ends the loop.
    words.push_back(line.substr(start, end - start));
    start = line.find_first_not_of(kSpace, end);
  }
  return words;
}

// The whole file; nullopt when it cannot be opened or read (a directory opens but does not read).
std::optional<std::string> ReadWholeFile(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return text;
    // An interrupted read matches none of the three tests and is tried again; another error drops
    // what was read so far.
    if (n < 0 && errno != EINTR) return std::nullopt;
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

TMediaTypes TMediaTypes::Parse(std::string_view text) {
  TMediaTypes db;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // Without a final newline the rest is the last line. Emptying text ends the loop, where npos +
    // 1 would wrap to 0 and take the same line forever.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> words = Words(line);
    if (words.empty() || !IsMediaType(words[0])) continue;
    // A line with an extension that is no token (a slash, a quote) is not trusted at all.
    if (!std::all_of(words.begin() + 1, words.end(), IsToken)) continue;
    // emplace keeps the type from the first line that names an extension; later duplicates are
    // ignored. Key and type are stored as strings of their own, since words points into text,
    // which Load frees on return.
    for (size_t i = 1; i < words.size(); ++i) db.types_.emplace(Lower(words[i]), words[0]);
  }
  return db;
}

TMediaTypes TMediaTypes::Load(const std::string& path) {
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text) return Parse(kBuiltInTypes);
  // A file that reads but holds no usable line leaves the database empty: the built-in list stands
  // in only for a failed read.
  TMediaTypes db = Parse(*text);
  db.fromFile_ = true;
  return db;
}

std::string_view TMediaTypes::Lookup(std::string_view extension) const {
  auto it = types_.find(Lower(extension));
  return it == types_.end() ? std::string_view() : std::string_view(it->second);
}

std::string_view TMediaTypes::Resolve(std::string_view tableType, std::string_view fileName) const {
  // The generic type is taken as the table having no entry, so the database never overrides a more
  // specific type from the table.
  if (tableType != kOctetStream) return tableType;
  std::string_view type = Lookup(FileExtension(fileName));
  return type.empty() ? kOctetStream : type;
}

bool IsUtf8Text(std::string_view bytes, bool cutShort) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return true;
  const auto first =
      std::find_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (first == bytes.end()) return false;
  const std::string_view rest = bytes.substr(static_cast<size_t>(first - bytes.begin()));
  const size_t valid = platform::ValidUtf8Length(rest);
  // If the probe ends on the first byte of a two-byte character (C3 of C3 A9), valid is one less
  // than rest.size(), and that last byte goes to the cut-sequence test only when cutShort is set.
  return valid == rest.size() || (cutShort && platform::IsCutUtf8Sequence(rest.substr(valid)));
}

bool TakesUtf8Charset(std::string_view type, int fd, int64_t size) {
  if (!type.starts_with("text/")) return false;
  char buf[kCharsetProbeBytes];
  // Compared as int64_t so that a large size is not narrowed first: 100 bytes ask for 100, 5 GB
  // for 4096.
  size_t want = size < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(size) : sizeof buf;
  // pread leaves the descriptor's offset where it was, so a later read through fd starts where it
  // would have without the probe.
  ssize_t got = want == 0 ? 0 : ::pread(fd, buf, want, 0);
  // A short read leaves the rest unseen, as a file longer than the probe does.
  return got > 0 && IsUtf8Text(std::string_view(buf, static_cast<size_t>(got)), got < size);
}

bool TakesUtf8Charset(std::string_view type, std::string_view contents) {
  if (!type.starts_with("text/")) return false;
  const std::string_view probe = contents.substr(0, kCharsetProbeBytes);
  return !probe.empty() && IsUtf8Text(probe, probe.size() < contents.size());
}

std::string WithCharset(std::string type, int fd, int64_t size) {
  if (TakesUtf8Charset(type, fd, size)) type += kUtf8Charset;
  return type;
}
