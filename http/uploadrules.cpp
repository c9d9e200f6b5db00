/*
 * Decides from a request's method and target whether it is an upload into the given folder,
 * reduces a sent name to one fit to store, and checks a body against the disk's free space. The
 * three checks share no state and do not call each other: the name AskedUpload returns is only
 * decoded, and still has to pass SafeUploadName.
 */
#include "http/uploadrules.h"

#include "sys/charset.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each "%" with two hex digits is the byte they give, as request paths are read.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it stays as sent, and decoded bytes are not scanned
    // again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The code point of the UTF-8 sequence of `length` bytes at text[at].
uint32_t CodePoint(std::string_view text, size_t at, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (length == 1) return byte(0);
  // The mask keeps the lead byte's payload bits: C2 85 gives 2, then 2 << 6 | 5 = 0x85.
  uint32_t cp = byte(0) & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return cp;
}

}  // namespace

TUploadAsk AskedUpload(const mParser& r, const TUploadPlace& place, const TDocTree& tree) {
  TUploadAsk ask;
  const bool put = r.Method == "PUT";
  if ((!put && r.Method != "POST") || r.Uri.empty() || r.Uri.front() != '/') return ask;
  const std::string_view path = std::string_view(r.Uri).substr(0, r.Uri.find('?'));
  // The folder a POST names, or the folder a PUT's name is in.
  std::string_view folder = path;
  std::string name;
  if (put) {
    const size_t slash = path.rfind('/');
    // Splitting before decoding keeps an escaped "/" inside the name, where the check below finds
    // it.
    folder = path.substr(0, slash + 1);
    name = PercentDecoded(path.substr(slash + 1));
    // An escaped "/" would name a file further below.
    if (name.empty() || name.find('/') != std::string::npos) return ask;
  }
  const bool here = place.insideRoot() ? tree.UrlToPath(std::string(folder)) == place.localPath
                                       : folder == "/";
  if (!here) return ask;
  ask.kind = put ? TUploadAsk::Kind::File : TUploadAsk::Kind::Form;
  ask.name = std::move(name);
  return ask;
}

TUploadName SafeUploadName(std::string_view sent) {
  TUploadName result;
  const size_t cut = sent.find_last_of("/\\");
  const std::string_view base = cut == std::string_view::npos ? sent : sent.substr(cut + 1);
  // The name is set only after the last check, so a refused result carries an empty one.
  auto refuse = [&](std::string why) {
    result.refusal = std::move(why);
    return result;
  };
  if (base.empty()) return refuse("the file has no name");
  if (base.size() > 255) return refuse("the name is longer than 255 bytes");
  // The loop below relies on this: its sequence lengths hold only for valid text.
  if (platform::ValidUtf8Length(base) != base.size()) return refuse("the name is not UTF-8");
  for (size_t at = 0; at < base.size();) {
    const size_t length = platform::Utf8SequenceLength(base, at);
    const uint32_t cp = CodePoint(base, at, length);
    // Code points are tested, not bytes, because 0x80 to 0x9F also occur as continuation bytes of
    // ordinary letters.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return refuse("the name holds a control character");
    at += length;
  }
  if (base.front() == '.') return refuse("the name is hidden (it begins with a dot)");
  if (base.find_first_of("*|") != std::string_view::npos) return refuse("the name holds \"*\" or \"|\"");
  result.name = base;
  return result;
}

bool RoomFor(int64_t length, int64_t freeBytes, int64_t totalBytes) {
  constexpr int64_t kMaxReserve = int64_t{256} << 20;
  // The cap takes over above 25 GiB; a 10 GiB disk keeps about 102 MiB.
  const int64_t reserve = std::min(totalBytes / 100, kMaxReserve);
  // With less free than the reserve the right side is negative, so even an empty body is refused.
  return length <= freeBytes - reserve;
}
