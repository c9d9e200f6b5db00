/*
 * Turns a Range value and a file size into the whole file, one part of it, or an unsatisfiable
 * request. ParseRange picks the single non-empty element of the list and splits it at its first
 * dash, and Digits reads the number on each side. Bad syntax falls back to the whole file instead
 * of an error.
 */
#include "http/ranges.h"

#include <limits>
#include <optional>

namespace {

constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();

// Decimal digits only; a number past int64 reads as the largest one, which is
// beyond the end of any file.
std::optional<int64_t> Digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tests before multiplying, so the sum cannot overflow. Once v is the largest value, further
    // digits keep it there.
    v = v > (kHuge - d) / 10 ? kHuge : v * 10 + d;
  }
  return v;
}

}  // namespace

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

TRangeRequest ParseRange(std::string_view value, int64_t size) {
  TRangeRequest whole;
  value = TrimOws(value);
  constexpr std::string_view kUnit = "bytes=";
  if (value.substr(0, kUnit.size()) != kUnit) return whole;
  value.remove_prefix(kUnit.size());

  // A list may hold empty elements; more than one range is answered whole.
  std::string_view range;
  int count = 0;
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string_view element = TrimOws(value.substr(0, comma));
    if (!element.empty()) {
      range = element;
      ++count;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (count != 1) return whole;

  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::optional<int64_t> from = Digits(range.substr(0, dash));
  const std::string_view toText = range.substr(dash + 1);
  const std::optional<int64_t> to = Digits(toText);
  TRangeRequest r;
  // No number before the dash: "-500" has its dash at 0, while "x-500" does not and is malformed.
  if (!from) {
    // The suffix "-n": the last n bytes.
    if (!to || dash != 0) return whole;
    if (*to == 0 || size == 0) {
      r.kind = TRangeRequest::Kind::Unsatisfiable;
      return r;
    }
    r.kind = TRangeRequest::Kind::Part;
    // For 1000 bytes "-500" gives 500 to 999; "-2000" asks for more than there is and starts at 0.
    r.first = *to >= size ? 0 : size - *to;
    r.last = size - 1;
    return r;
  }
  // Tested before the size, so a malformed "5-2" gives the whole file even when 5 is past the end.
  if (!toText.empty() && (!to || *to < *from)) return whole;
  if (*from >= size) {
    r.kind = TRangeRequest::Kind::Unsatisfiable;
    return r;
  }
  r.kind = TRangeRequest::Kind::Part;
  r.first = *from;
  // The last byte is inclusive: for 1000 bytes both "900-" and "900-5000" end at 999.
  r.last = toText.empty() || *to >= size ? size - 1 : *to;
  return r;
}
