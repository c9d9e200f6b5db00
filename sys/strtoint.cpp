/*
 * Reads a number in one pass: blanks, sign, base prefix, then digits gathered as a 64-bit
 * magnitude that is checked against the limit after each digit.
 */
#include "sys/strtoint.h"

namespace platform {

namespace {
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 lies above both bases, so the caller's d >= base test refuses such a character.
  return 99;
}
}  // namespace

std::optional<int32_t> TryStrToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Refuses an empty text, a lone sign and a bare "$" or "0x".
  if (i == text.size()) return std::nullopt;
  // The magnitude is kept below 2^31 + 1, so it never overflows 64 bits.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int d = DigitValue(text[i]);
    if (d >= base) return std::nullopt;
    magnitude = magnitude * base + d;
    if (magnitude > limit) return std::nullopt;
  }
  // Negated while still 64 bits wide: "-2147483648" has magnitude 2^31, which int32_t cannot hold
  // as a positive number.
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) { return TryStrToInt(text).value_or(fallback); }

}  // namespace platform
