#include "doctree/catalogpage.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "doctree/doctree.h"
#include "doctree/uploadplace.h"
#include "sys/charset.h"
#include "fs/filesystem.h"

namespace {

// Phones lay the page out at their own width rather than a desktop's.
constexpr std::string_view kHeadStart =
    "<html><head><title>Catalog contents</title>"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";

bool IsHtmlSpecial(char c, bool singleQuote) {
  return c == '&' || c == '<' || c == '>' || c == '"' || (singleQuote && c == '\'');
}

// The bytes a link carries as themselves; every other one is written as "%XX".
constexpr auto kUnreserved = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
  return table;
}();

// The link bytes of a name, appended; with separators a backslash is the "/"
// between folders, else it is a byte of the name like any other. The result is
// plain ASCII with nothing markup would read, so it goes into an attribute as it is.
void AppendUrlPath(std::string& out, std::string_view path, bool separators) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < path.size(); ++i) {
    // Runs of bytes that stand for themselves are copied whole.
    size_t run = i;
    while (run < path.size() && kUnreserved[static_cast<unsigned char>(path[run])]) ++run;
    out.append(path.data() + i, run - i);
    if (run == path.size()) break;
    i = run;
    const auto b = static_cast<unsigned char>(path[i]);
    if (separators && b == '\\') {
      out += '/';
    } else {
      const char escape[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
      out.append(escape, sizeof escape);
    }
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
  url.reserve(path.size() * 3);
  AppendUrlPath(url, path, true);
  return url;
}

void AppendUrlName(std::string& out, std::string_view name) { AppendUrlPath(out, name, false); }

void AppendShownName(std::string& out, std::string_view name) {
  if (platform::ValidUtf8Length(name) == name.size())
    AppendHtmlEscaped(out, name);
  else
    AppendHtmlEscaped(out, platform::ShownUtf8(name));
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
  std::string link;
  link.reserve(full.size() * 3 + 8);
  // The root normally stands at the start; only otherwise is the whole path searched.
  if (full.compare(0, root.size(), root) != 0 && full.find(root) == std::string::npos) {
    log_.WriteLog("ERROR: " + LogSafe(full) + " doesnt contain root path");
    link = "/ERROR/";
    AppendUrlPath(link, dirPath, true);
  } else if (dirPath.size() < root.size()) {
    // The root ends inside the name: what follows it is all the link there is.
    AppendUrlPath(link, std::string_view(full).substr(root.size()), true);
    return link;
  } else {
    // The root stands at the start of every path the listing hands in.
    AppendUrlPath(link, std::string_view(dirPath).substr(root.size()), true);
  }
  link += '/';
  AppendUrlPath(link, name, false);
  return link;
}

std::string_view ZipLinkText(int32_t language) {
  return language == 0 ? "Скачать эту папку (.zip)" : "Download this folder (.zip)";
}

std::string ZipLinkParagraph(int32_t language) {
  return "<p><a href=\"?zip\">" + std::string(ZipLinkText(language)) + "</a></p>\n";
}

std::string TDocTree::UploadForm(const std::string& dirPath) const {
  const std::optional<TUploadPlace> place = FindUploadPlace(config_);
  if (!place || dirPath != (place->insideRoot() ? place->localPath : config_.RootPath)) return std::string();
  return UploadFormBlock(place->url, config_.Language);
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
    page += kHeadStart;
    page +=
        "<style type=\"text/css\">\n"
        "td, th {text-align:center}\n"
        "td.fname {font-family:monospace}\n"
        "td.fsize {letter-spacing:2px; font-size:8pt}\n"
        "</style></head><body>\n";
  } else {
    page += kHeadStart;
    page += "\n<link rel=\"stylesheet\" type=\"text/css\" href=\"";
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
      AppendUrlPath(dirLink, std::string_view(dirPath).substr(root.size()), true);
      dirLink += '/';
      page.reserve(page.size() + entries->Count() * (80 + dirLink.size()) + entries->NameBytes() * 4 + 64);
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
        AppendUrlPath(page, entry.cFileName, false);
      } else {
        page += link;
      }
      if (isDir) page += '/';
      page += "\">";
      AppendShownName(page, entry.cFileName);
      page += "</a><td class=\"fsize\">";
      if (isDir)
        page += "/CATALOG/";
      else
        AppendSizeText(page, entry.nFileSizeHigh, entry.nFileSizeLow);
      page += "</tr>\n";
    } while (search.Next(entry));
    search.Close();
  }
  page += "</table>\n";
  if (config_.ZipFolders) page += ZipLinkParagraph(config_.Language);
  if (!config_.UploadDir.empty()) page += UploadForm(dirPath);
  page += "</body></html>";
  return page;
}
