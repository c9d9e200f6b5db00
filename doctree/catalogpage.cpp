#include "doctree/catalogpage.h"

#include <algorithm>
#include <charconv>

#include "host/serverhost.h"
#include "platform/filesystem.h"

namespace {

void AppendEscape(std::string& out, unsigned first, unsigned second) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[first >> 4];
  out += kHex[first & 0xF];
  out += '%';
  out += kHex[second >> 4];
  out += kHex[second & 0xF];
}

}  // namespace

std::string EncodeUrlPath(std::string_view path) {
  std::string url;
  url.reserve(path.size() * 2);
  for (size_t i = 0; i < path.size(); ++i) {
    // Runs of bytes that stand for themselves are copied whole.
    size_t run = i;
    while (run < path.size() && static_cast<unsigned char>(path[run]) < 0x80 && path[run] != '\\' && path[run] != ' ')
      ++run;
    url.append(path.data() + i, run - i);
    if (run == path.size()) break;
    i = run;
    const char c = path[i];
    const unsigned b = static_cast<unsigned char>(c);
    if (c == '\\')
      url += '/';
    else if (c == ' ')
      url += "%20";
    else if (b < 0x80)
      url += c;
    else if (b >= 0xC0 && b <= 0xEF)
      AppendEscape(url, 0xD0, b - 0x30);
    else if (b >= 0xF0)
      AppendEscape(url, 0xD1, b - 0x70);
    else if (b == 0xB8)
      AppendEscape(url, 0xD1, 0x91);
    else
      AppendEscape(url, 0xD0, 0x81);
  }
  return url;
}

void AppendHtmlEscaped(std::string& out, std::string_view text, bool singleQuote) {
  const char* special = singleQuote ? "&<>\"'" : "&<>\"";
  for (size_t at = 0; at < text.size();) {
    const size_t mark = text.find_first_of(special, at);
    out.append(text.substr(at, mark == std::string_view::npos ? std::string_view::npos : mark - at));
    if (mark == std::string_view::npos) break;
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
  char text[48];
  char* end = text;
  if (high != 0) {
    end = std::to_chars(end, text + sizeof text, high).ptr;
    static constexpr char kMiddle[] = " * 2^32 + ";
    end = std::copy(kMiddle, kMiddle + sizeof kMiddle - 1, end);
  }
  end = std::to_chars(end, text + sizeof text, low).ptr;
  return std::string(text, end);
}

std::string TServerHost::PathToUrl(const std::string& dirPath, const std::string& name) {
  std::string full;
  full.reserve(dirPath.size() + 1 + name.size());
  full += dirPath;
  full += '\\';
  full += name;
  // The root normally stands at the start; only otherwise is the whole path searched.
  if (full.compare(0, RootPath.size(), RootPath) != 0 && full.find(RootPath) == std::string::npos) {
    WriteLog("ERROR: " + full + " doesnt contain root path");
    return "/ERROR/" + EncodeUrlPath(full);
  }
  // The root stands at the start of every path the listing hands in.
  return EncodeUrlPath(std::string_view(full).substr(RootPath.size()));
}

std::string TServerHost::MakeCatalogPage(const std::string& dirPath) {
  return MakeCatalogPage(dirPath, platform::DirectoryEntries::Read(dirPath));
}

std::string TServerHost::MakeCatalogPage(const std::string& dirPath,
                                         const std::shared_ptr<const platform::DirectoryEntries>& entries) {
  std::string page;
  page.reserve(4096);
  if (IndexCssURL.empty()) {
    page +=
        "<html><head><title>Catalog contents</title><style type=\"text/css\">\n"
        "td, th {text-align:center}\n"
        "td.fname {font-family:monospace}\n"
        "td.fsize {letter-spacing:2px; font-size:8pt}\n"
        "</style></head><body>\n";
  } else {
    page += "<html><head><title>Catalog contents</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"";
    page += IndexCssURL;
    page += "\">\n</head><body>\n";
  }
  page += "<h1>THE CATALOG</h1>\n<table width=100%><thead><th>File<th>Size</thead>\n";

  platform::FindSearch search;
  platform::WIN32_FIND_DATA entry;
  if (!search.First(entries, "*", entry)) {
    page += "<tr><td colspan=\"*\"><i>empty catalog</i></tr>";
  } else {
    do {
      std::string link = PathToUrl(dirPath, entry.cFileName);
      std::string size;
      if (entry.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) {
        size = "/CATALOG/";
        link += '/';
      } else {
        size = SizeText(entry.nFileSizeHigh, entry.nFileSizeLow);
      }
      if (entry.dwFileAttributes & (platform::FILE_ATTRIBUTE_HIDDEN | platform::FILE_ATTRIBUTE_SYSTEM)) continue;
      if (entry.cFileName == ".") continue;
      if (entry.cFileName == ".." && dirPath == RootPath) continue;
      // Escaped, so a name cannot carry markup into the page or cut its own link short.
      page += "<tr><td class=\"fname\"><a href=\"";
      AppendHtmlEscaped(page, link);
      page += "\">";
      AppendHtmlEscaped(page, entry.cFileName);
      page += "</a><td class=\"fsize\">";
      page += size;
      page += "</tr>\n";
    } while (search.Next(entry));
    search.Close();
  }
  page += "</table>\n</body></html>";
  return page;
}
