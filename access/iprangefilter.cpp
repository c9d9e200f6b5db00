// The banned-range test of a client address against one mask, and the
// suspicious-address log line.
#include "access/iprangefilter.h"

#include <cstdint>


namespace ipfilter {

namespace {

// An optional sign and decimal digits, nothing else, within 32 bits; anything
// else reads as 0 (so "010" is 10, and "*", "" and "10." are 0).
int32_t ReadNumber(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{INT32_MAX} + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int32_t>(value);
}

// A field ends at a dot, or at the last byte, which then belongs to the field
// even when it is a dot.
std::string_view FieldText(std::string_view text, size_t start, size_t pos) {
  size_t end = pos + 1 == text.size() ? text.size() : pos;
  return text.substr(start, end - start);
}

uint32_t PackAddress(const int32_t (&octets)[4]) {
  uint32_t a = 0;
  for (int32_t o : octets) a = a << 8 | (static_cast<uint32_t>(o) & 0xFF);
  return a;
}

}  // namespace

MaskMatch MatchIpMask(std::string_view address, std::string_view mask) {
  MaskMatch result;

  int32_t octet[4] = {0, 0, 0, 0};
  int k = 0;
  size_t s = 0;
  for (size_t i = 0; i < address.size() && k < 4; ++i) {
    if (address[i] != '.' && i + 1 != address.size()) continue;
    octet[k++] = ReadNumber(FieldText(address, s, i));
    s = i + 1;
  }
  result.shortAddress = k < 4;

  int32_t lower[4] = {0, 0, 0, 0};
  int32_t upper[4] = {0, 0, 0, 0};
  bool isRange[4] = {false, false, false, false};
  bool wildcard[4] = {false, false, false, false};
  // Fields 4 to 7 hold the end of an address range. One whose end address has
  // fewer than four fields ("1.2.3.4-1000") leaves the missing end octets at
  // 255, so the range runs to the top of what the given fields name.
  int32_t value[8] = {0, 0, 0, 0, 255, 255, 255, 255};
  bool addressRange = false;
  int limit = 4;
  k = 0;
  s = 0;
  const size_t m = mask.size();
  for (size_t p = 0; p < m; ++p) {
    if (mask[p] == '-' && k < 4) {
      // A hyphen in the fourth field with at least four characters after it
      // starts the end address of a range.
      if (k == 3) addressRange = p + 4 < m;
      lower[k] = ReadNumber(mask.substr(s, p - s));
      if (addressRange) {
        value[k] = lower[k];
        limit = 8;
        ++k;
      } else {
        isRange[k] = true;
      }
      s = p + 1;
    }
    if ((mask[p] == '.' || p + 1 == m) && k < limit) {
      std::string_view field = FieldText(mask, s, p);
      if (field.find('*') != std::string_view::npos) {
        value[k] = k < 4 ? 0 : 255;
        if (k < 4) wildcard[k] = true;
      } else {
        value[k] = ReadNumber(field);
        if (k < 4 && isRange[k]) upper[k] = value[k];
      }
      ++k;
      s = p + 1;
    }
  }
  for (; k < 4; ++k) wildcard[k] = true;

  if (addressRange) {
    uint32_t a = PackAddress(octet);
    uint32_t start = PackAddress({value[0], value[1], value[2], value[3]});
    uint32_t end = PackAddress({value[4], value[5], value[6], value[7]});
    result.inside = start <= a && a <= end;
    return result;
  }
  result.inside = true;
  for (int i = 0; i < 4; ++i) {
    bool passes = wildcard[i] ? true : isRange[i] ? lower[i] <= octet[i] && octet[i] <= upper[i] : octet[i] == value[i];
    result.inside = result.inside && passes;
  }
  return result;
}

}  // namespace ipfilter

bool TIpRangeFilter::TestWrongIP(const std::string& address, const std::string& mask) const {
  ipfilter::MaskMatch match = ipfilter::MatchIpMask(address, mask);
  if (match.shortAddress) log_.WriteLog(log_.NowString() + "Strange IP address discovered: " + address);
  return match.inside;
}

bool TIpRangeFilter::Refuses(const std::string& address) const {
  if (!config_.UseIPFiltering) return false;
  for (const std::string& mask : config_.WrongIPs) {
    if (TestWrongIP(address, mask)) return true;
  }
  return false;
}
