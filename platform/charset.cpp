/*
 * Converts text between Windows-1251 and UTF-8, character by character apart from ASCII runs,
 * which are copied as they are. Both directions share one pair of lookup tables, filled through
 * iconv on first use and only read afterwards. Text in another locale charset is first turned into
 * UTF-8 by iconv and then takes the same path as UTF-8 input.
 */
#include "platform/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <array>
#include <cerrno>
#include <unordered_map>

namespace platform {

namespace {

// The 256 code points of Windows-1251, asked of iconv once; 0xFFFD marks the one
// byte (0x98) that the code page leaves undefined.
struct Cp1251Tables {
  std::array<char32_t, 256> toUnicode{};
  std::unordered_map<char32_t, unsigned char> fromUnicode;

  Cp1251Tables() {
    iconv_t cd = iconv_open("UTF-32LE", "WINDOWS-1251");
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      unsigned char out[4] = {};
      char* inp = &in;
      size_t inLeft = 1;
      char* outp = reinterpret_cast<char*>(out);
      size_t outLeft = sizeof out;
      char32_t cp = 0xFFFD;
      if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &inp, &inLeft, &outp, &outLeft) != size_t(-1) &&
          outLeft == 0) {
        // Naming UTF-32LE fixes the byte order and adds no byte order mark, so one character fills
        // exactly four bytes. Byte 0xC0 yields 10 04 00 00, which is 0x10 + 0x04 * 256 = U+0410.
        cp = char32_t(out[0]) | char32_t(out[1]) << 8 | char32_t(out[2]) << 16 | char32_t(out[3]) << 24;
      } else if (b < 0x80) {
        // Without iconv ASCII still maps to itself, while the upper half stays 0xFFFD and is
        // converted to "?".
        cp = char32_t(b);
      }
      toUnicode[b] = cp;
      if (cp != 0xFFFD) fromUnicode.emplace(cp, static_cast<unsigned char>(b));
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

const Cp1251Tables& Tables() {
  static const Cp1251Tables tables;
  return tables;
}

// The caller must pass at most 0x10FFFF; nothing is checked here. U+0410 takes two bytes: 0xC0 |
// 0x10 = 0xD0, then 0x80 | 0x10 = 0x90.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when it is not valid UTF-8.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, this rejects overlong forms: C0 80 decodes to 0, below the 0x80 that a
  // two-byte sequence must reach.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view text) {
  std::string out;
  AppendCp1251AsUtf8(out, text);
  return out;
}

// The text must not point into out, as the reserve may move its storage. Twice the length is only
// an estimate: the euro sign takes three bytes.
void AppendCp1251AsUtf8(std::string& out, std::string_view text) {
  const auto& t = Tables();
  out.reserve(out.size() + text.size() * 2);
  size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII, the usual path, are copied whole.
    size_t run = i;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    out.append(text.data() + i, run - i);
    if (run == text.size()) break;
    unsigned char b = static_cast<unsigned char>(text[run]);
    AppendUtf8(out, t.toUnicode[b] == 0xFFFD ? U'?' : t.toUnicode[b]);
    i = run + 1;
  }
}

std::string Utf8ToCp1251(std::string_view text) {
  const auto& t = Tables();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      size_t run = i + 1;
      while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    char32_t cp = 0;
    size_t len = DecodeUtf8(text, i, cp);
    if (len == 0) {
      out += '?';
      ++i;
      continue;
    }
    auto it = t.fromUnicode.find(cp);
    out += it == t.fromUnicode.end() ? '?' : static_cast<char>(it->second);
    i += len;
  }
  return out;
}

std::string LocaleToCp1251(std::string_view text) {
  bool ascii = true;
  for (unsigned char b : text) ascii = ascii && b < 0x80;
  if (ascii) return std::string(text);
  std::string codeset = nl_langinfo(CODESET);
  if (codeset == "UTF-8") return Utf8ToCp1251(text);
  iconv_t cd = iconv_open("UTF-8", codeset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string in(text), out(text.size() * 4 + 4, '\0');
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  // What iconv left unused is cut off: four bytes of input get 20 bytes of room, and if 12 remain
  // the result is 8 bytes long.
  out.resize(out.size() - outLeft);
  return Utf8ToCp1251(out);
}

}  // namespace platform
