// Address and mask, split at the first line feed, through the range test.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzhost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  std::string address = cut == std::string::npos ? input : input.substr(0, cut);
  std::string mask = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  FuzzHost().TestWrongIP(address, mask);
  return 0;
}
