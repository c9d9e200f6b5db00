/*
 * Checks UTF-8 byte by byte and repairs or converts text that is not valid. Utf8SequenceLength
 * decides on a single sequence, and the other checks are built on it. ShownUtf8 replaces what
 * fails, and LocaleToUtf8 passes its non-ASCII results through it, so they come out as valid
 * UTF-8.
 */
#include "sys/charset.h"

#include <iconv.h>
#include <langinfo.h>

namespace platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsAscii(unsigned char b) { return b < 0x80; }

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t at) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(at);
  if (IsAscii(b0)) return 1;
  // The lead byte's top bits give the length: 0xE2 >> 4 is 0xE, so 3. A continuation byte such as
  // 0x82 matches none and gives 0.
  const size_t len = (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + len > text.size()) return 0;
  char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  // The smallest code point that needs each length, indexed by length. C0 80 decodes to 0, below
  // kMin[2], and is refused as overlong.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

size_t ValidUtf8Length(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsAscii(static_cast<unsigned char>(text[at]))) ++at;
  for (size_t len; at < text.size() && (len = Utf8SequenceLength(text, at)) != 0;) at += len;
  return at;
}

bool IsCutUtf8Sequence(std::string_view tail) {
  if (tail.empty() || tail.size() > 3) return false;
  // Only the second byte's range is narrowed (overlong forms, surrogates, the
  // top of the code space), and each narrowed range holds 0x80 or 0xA0.
  for (char filler : {'\x80', '\xA0'}) {
    std::string whole(tail);
    whole.append(4 - tail.size(), filler);
    // E2 82 padded to E2 82 80 80 gives length 3, more than the 2 bytes present, so it was cut. A
    // lone "A" gives 1 and was not.
    if (Utf8SequenceLength(whole, 0) > tail.size()) return true;
  }
  return false;
}

void AppendShownUtf8(std::string& out, std::string_view text) {
  while (!text.empty()) {
    // Runs of valid sequences, the usual text, are copied whole.
    const size_t run = ValidUtf8Length(text);
    out.append(text.data(), run);
    if (run == text.size()) break;
    out += kReplacement;
    // Skips one bad byte only, so a cut E2 82 shows as two U+FFFD.
    text.remove_prefix(run + 1);
  }
}

std::string ShownUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendShownUtf8(out, text);
  return out;
}

std::string LocaleToUtf8(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && IsAscii(static_cast<unsigned char>(c));
  if (ascii) return std::string(text);
  const std::string codeset = nl_langinfo(CODESET);
  if (codeset == "UTF-8") return ShownUtf8(text);
  iconv_t cd = iconv_open("UTF-8", codeset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return ShownUtf8(text);
  std::string in(text), out(text.size() * 4 + 4, '\0');
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return ShownUtf8(out);
}

}  // namespace platform
