#include "doctree/urltopath.h"

#include "doctree/doctree.h"
#include "fs/filesystem.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool EndsWithCaseBlind(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  name.remove_prefix(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// A page the directory stands for: a file of its own, in sight, with a page's extension.
bool IsIndexPage(const platform::WIN32_FIND_DATA& entry) {
  using namespace platform;
  if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) return false;
  for (std::string_view extension : {".htm", ".html", ".shtml", ".xhtml"})
    if (EndsWithCaseBlind(entry.cFileName, extension)) return true;
  return false;
}

// A segment made only of dots, however it was written, is one dot, so no part
// of the path steps up out of the root; every other name keeps its dots
// ("a..b", "Wait..what.mp4").
void CollapseDotSegments(std::string& path, size_t from) {
  size_t out = from;
  size_t segment = from;
  for (size_t i = from; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\') {
      path[out++] = path[i];
      continue;
    }
    if (out - segment > 1 && path.find_first_not_of('.', segment) >= out) out = segment + 1;
    if (i < path.size()) path[out++] = '\\';
    segment = out;
  }
  path.resize(out);
}

}  // namespace

std::string MapUrlToPath(const std::string& rootPath, std::string_view url) {
  // The query is not part of the name.
  url = url.substr(0, url.find('?'));
  const size_t n = url.size();
  // Decoded straight after the root, in the one text the path needs.
  std::string path;
  path.reserve(rootPath.size() + 1 + n);
  path = rootPath;
  const size_t start = path.size();
  for (size_t i = 0; i < n; ++i) {
    char b = url[i];
    // A decoded byte counts exactly as a raw one: every rule below sees it.
    if (b == '%' && n - i >= 3) {
      const int high = HexValue(url[i + 1]), low = HexValue(url[i + 2]);
      if (high >= 0 && low >= 0) {
        b = static_cast<char>(high * 16 + low);
        i += 2;
      }
    }
    if (b == '/' || b == '*') b = '\\';
    if (b == '\\' && i + 1 >= n) continue;
    if (b == '|') continue;
    path += b;
  }
  CollapseDotSegments(path, start);
  // A leading separator keeps the root from being extended into a neighbour's name.
  if (path.size() > start && path[start] != '\\') path.insert(start, 1, '\\');
  return path;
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
  do {
    // The pattern alone also takes a folder, "index.htm.bak" and "index.html notes.txt".
    if (IsIndexPage(found)) {
      path += '\\';
      path += found.cFileName;
      return true;
    }
  } while (search.Next(found));
  return false;
}
