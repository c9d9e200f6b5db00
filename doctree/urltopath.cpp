#include "doctree/urltopath.h"

#include <cstdint>
#include <cstdio>

#include "doctree/doctree.h"
#include "platform/filesystem.h"

namespace {

// Two bytes read as scanf's "%x" reads them: leading blanks and a sign are
// accepted and reading stops at the first byte that is not a hex digit.
bool ReadHexPair(std::string_view url, size_t at, unsigned& value) {
  const char pair[3] = {url[at], url[at + 1], '\0'};
  return std::sscanf(pair, "%x", &value) == 1;
}

// The Windows-1251 byte of a Russian letter given as its two UTF-8 bytes; "%"
// for any other pair.
char LetterFromUtf8(unsigned first, unsigned second) {
  const uint64_t code = uint64_t{first} * 256 + second;
  if (code >= 0xD090 && code <= 0xD0BF) return static_cast<char>(second + 0x30);
  if (code >= 0xD180 && code <= 0xD18F) return static_cast<char>(second + 0x70);
  if (code == 0xD081) return '\xA8';
  if (code == 0xD191) return '\xB8';
  return '%';
}

}  // namespace

std::string MapUrlToPath(const std::string& rootPath, std::string_view url) {
  const size_t n = url.size();
  std::string decoded;
  decoded.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char c = url[i];
    char b = c;
    if (c == '%') {
      unsigned first = 0;
      if (n - i >= 3 && ReadHexPair(url, i + 1, first)) {
        i += 2;
        if (first == 0x20 || n - i < 4) {
          b = ' ';
        } else {
          ++i;  // the byte between the two escapes, normally the second "%", unread
          unsigned second = 0;
          if (ReadHexPair(url, i + 1, second)) {
            i += 2;
            b = LetterFromUtf8(first, second);
          }
        }
      }
    } else if (c == '/' || c == '*') {
      b = '\\';
    }
    if (b == '\\' && i + 1 >= n) continue;
    if (b == '|') continue;
    // Never two dots together, so no part of the path can step up out of the root.
    if (b == '.' && !decoded.empty() && decoded.back() == '.') continue;
    decoded += b;
  }
  // A leading separator keeps the root from being extended into a neighbour's name.
  if (!decoded.empty() && decoded[0] != '\\') return rootPath + '\\' + decoded;
  return rootPath + decoded;
}

std::string TDocTree::UrlToPath(const std::string& url) const { return MapUrlToPath(config_.RootPath, url); }

bool TDocTree::FindIndexFile(std::string& path) const {
  return FindIndexFile(path, platform::DirectoryEntries::Read(path));
}

bool TDocTree::FindIndexFile(std::string& path,
                             const std::shared_ptr<const platform::DirectoryEntries>& entries) const {
  platform::FindSearch search;
  platform::WIN32_FIND_DATA found;
  if (!search.First(entries, "index.*htm*", found)) return false;
  path += '\\';
  path += found.cFileName;
  search.Close();
  return true;
}
