#include "doctree/catalogpage.h"

#include <algorithm>
#include <charconv>

#include "doctree/doctree.h"
#include "platform/filesystem.h"

namespace {

void AppendEscape(std::string& out, unsigned first, unsigned second) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char escape[6] = {'%', kHex[first >> 4], kHex[first & 0xF], '%', kHex[second >> 4], kHex[second & 0xF]};
  out.append(escape, sizeof escape);
}

bool IsHtmlSpecial(char c, bool singleQuote) {
  return c == '&' || c == '<' || c == '>' || c == '"' || (singleQuote && c == '\'');
}

// The URL path bytes of a path (see EncodeUrlPath), appended; with html they are
// also escaped as AppendHtmlEscaped escapes an attribute value. Both rules work
// byte by byte, so one pass gives what the two would give one after the other.
template <bool html>
void AppendUrlPath(std::string& out, std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    // Runs of bytes that stand for themselves are copied whole.
    size_t run = i;
    while (run < path.size() && static_cast<unsigned char>(path[run]) < 0x80 && path[run] != '\\' &&
           path[run] != ' ' && !(html && IsHtmlSpecial(path[run], false)))
      ++run;
    out.append(path.data() + i, run - i);
    if (run == path.size()) break;
    i = run;
    const char c = path[i];
    const unsigned b = static_cast<unsigned char>(c);
    if (c == '\\')
      out += '/';
    else if (c == ' ')
      out += "%20";
    else if (b < 0x80)
      AppendHtmlEscaped(out, path.substr(i, 1));  // "&", "<", ">" or the double quote
    else if (b >= 0xC0 && b <= 0xEF)
      AppendEscape(out, 0xD0, b - 0x30);
    else if (b >= 0xF0)
      AppendEscape(out, 0xD1, b - 0x70);
    else if (b == 0xB8)
      AppendEscape(out, 0xD1, 0x91);
    else
      AppendEscape(out, 0xD0, 0x81);
  }
}

void AppendSizeText(std::string& out, uint32_t high, uint32_t low) {
  char text[48];
  char* end = text;
  if (high != 0) {
    end = std::to_chars(end, text + sizeof text, high).ptr;
    static constexpr char kMiddle[] = " * 2^32 + ";
    end = std::copy(kMiddle, kMiddle + sizeof kMiddle - 1, end);
  }
  end = std::to_chars(end, text + sizeof text, low).ptr;
  out.append(text, end);
}

}  // namespace

std::string EncodeUrlPath(std::string_view path) {
  std::string url;
  url.reserve(path.size() * 2);
  AppendUrlPath<false>(url, path);
  return url;
}

void AppendHtmlEscaped(std::string& out, std::string_view text, bool singleQuote) {
  for (size_t at = 0; at < text.size();) {
    size_t mark = at;
    while (mark < text.size() && !IsHtmlSpecial(text[mark], singleQuote)) ++mark;
    out.append(text.data() + at, mark - at);
    if (mark == text.size()) break;
    switch (text[mark]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      default: out += "&quot;"; break;
    }
    at = mark + 1;
  }
}

std::string SizeText(uint32_t high, uint32_t low) {
  std::string text;
  AppendSizeText(text, high, low);
  return text;
}

std::string TDocTree::PathToUrl(const std::string& dirPath, const std::string& name) const {
  const std::string& root = config_.RootPath;
  std::string full;
  full.reserve(dirPath.size() + 1 + name.size());
  full += dirPath;
  full += '\\';
  full += name;
  // The root normally stands at the start; only otherwise is the whole path searched.
  if (full.compare(0, root.size(), root) != 0 && full.find(root) == std::string::npos) {
    log_.WriteLog("ERROR: " + LogSafe(full) + " doesnt contain root path");
    return "/ERROR/" + EncodeUrlPath(full);
  }
  // The root stands at the start of every path the listing hands in.
  return EncodeUrlPath(std::string_view(full).substr(root.size()));
}

std::string TDocTree::MakeCatalogPage(const std::string& dirPath) const {
  return MakeCatalogPage(dirPath, platform::DirectoryEntries::Read(dirPath));
}

std::string TDocTree::MakeCatalogPage(const std::string& dirPath,
                                      const std::shared_ptr<const platform::DirectoryEntries>& entries) const {
  const std::string& root = config_.RootPath;
  const std::string& css = config_.IndexCssURL;
  std::string page;
  page.reserve(4096);
  if (css.empty()) {
    page +=
        "<html><head><title>Catalog contents</title><style type=\"text/css\">\n"
        "td, th {text-align:center}\n"
        "td.fname {font-family:monospace}\n"
        "td.fsize {letter-spacing:2px; font-size:8pt}\n"
        "</style></head><body>\n";
  } else {
    page += "<html><head><title>Catalog contents</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"";
    page += css;
    page += "\">\n</head><body>\n";
  }
  page += "<h1>THE CATALOG</h1>\n<table width=100%><thead><th>File<th>Size</thead>\n";

  platform::FindSearch search;
  platform::WIN32_FIND_DATA entry;
  if (!search.First(entries, "*", entry)) {
    page += "<tr><td colspan=\"*\"><i>empty catalog</i></tr>";
  } else {
    // Below the root, the usual case, every link is the directory's part after the
    // root and the name, so the directory's part is encoded and escaped once and
    // each row appends its name straight into the page. Otherwise PathToUrl makes
    // each link (and logs each one that misses the root), as for any path.
    const bool belowRoot = dirPath.compare(0, root.size(), root) == 0;
    std::string dirLink;
    if (belowRoot) {
      AppendUrlPath<true>(dirLink, std::string_view(dirPath).substr(root.size()));
      dirLink += '/';
      page.reserve(page.size() + entries->Count() * (80 + dirLink.size()) + entries->NameBytes() * 2 + 64);
    }
    std::string link;
    do {
      const bool isDir = entry.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY;
      if (!belowRoot) link = PathToUrl(dirPath, entry.cFileName);
      if (entry.dwFileAttributes & (platform::FILE_ATTRIBUTE_HIDDEN | platform::FILE_ATTRIBUTE_SYSTEM)) continue;
      if (entry.cFileName == ".") continue;
      if (entry.cFileName == ".." && dirPath == root) continue;
      // Escaped, so a name cannot carry markup into the page or cut its own link short.
      page += "<tr><td class=\"fname\"><a href=\"";
      if (belowRoot) {
        page += dirLink;
        AppendUrlPath<true>(page, entry.cFileName);
      } else {
        AppendHtmlEscaped(page, link);
      }
      if (isDir) page += '/';
      page += "\">";
      AppendHtmlEscaped(page, entry.cFileName);
      page += "</a><td class=\"fsize\">";
      if (isDir)
        page += "/CATALOG/";
      else
        AppendSizeText(page, entry.nFileSizeHigh, entry.nFileSizeLow);
      page += "</tr>\n";
    } while (search.Next(entry));
    search.Close();
  }
  page += "</table>\n</body></html>";
  return page;
}
