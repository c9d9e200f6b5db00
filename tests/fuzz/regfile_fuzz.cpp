// Any text through the settings file reader; what it accepts must format and
// read back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/regfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::RegDocument doc;
  int errorLine = 0;
  if (!platform::ParseRegFile(text, doc, &errorLine)) return 0;
  std::string once = platform::FormatRegFile(doc);
  platform::RegDocument again;
  if (!platform::ParseRegFile(once, again)) abort();
  if (platform::FormatRegFile(again) != once) abort();
  return 0;
}
