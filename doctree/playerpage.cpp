/*
 * Builds two texts for media files out of a folder's entries: an HTML page that plays one file,
 * and an M3U playlist of the folder. Both start from the visible entries sorted by name, so tracks
 * and playlist items are picked in that order. The page names the file and its subtitles by bare
 * encoded names, which the browser resolves against the page's own address, while playlist items
 * get the folder's URL in front. Neither function keeps state between calls.
 */
#include "doctree/playerpage.h"

#include "doctree/catalogpage.h"
#include "doctree/folderentries.h"
#include "doctree/modernpage.h"
#include "doctree/subtitles.h"
#include "sys/charset.h"

#include <algorithm>

namespace {

constexpr std::string_view kPlayerStyle =
    "video,audio{display:block;width:100%;max-height:80vh;background:#000;border-radius:6px}audio{background:none}\n"
    ".bar{display:flex;flex-wrap:wrap;gap:4px 18px;margin-top:8px}.bar a{display:inline-flex;align-items:center;"
    "min-height:44px}\n";

// A tag that names a language ("ru", "eng") is the track's srclang.
bool IsLanguageTag(std::string_view tag) {
  // Two or three ASCII letters pass, so the caller can write the tag into an attribute unescaped;
  // "forced" or "pt-BR" fails and gets no srclang.
  if (tag.size() < 2 || tag.size() > 3) return false;
  for (char c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

}  // namespace

std::string MakePlayerPage(std::string_view filePath, std::string_view rootPath,
                           const std::shared_ptr<const platform::DirectoryEntries>& folder, int32_t language) {
  const size_t cut = filePath.rfind('\\');
  // Without a backslash the folder part is empty and the whole path is the name.
  const std::string_view dirPath = filePath.substr(0, cut == std::string_view::npos ? 0 : cut);
  const std::string_view name = cut == std::string_view::npos ? filePath : filePath.substr(cut + 1);
  std::vector<TFolderEntry> entries = VisibleEntries(folder);
  SortEntries(entries, TEntryOrder::Name, false, language);
  // Whatever is not audio gets the video element.
  const bool video = KindOfName(name) != TFileKind::Audio;

  std::string shown;
  AppendShownName(shown, name);
  std::string page;
  page.reserve(4096);
  AppendPageHead(page, shown, language);
  page += kPlayerStyle;
  page += "</style></head><body>\n";
  AppendCrumbs(page, dirPath, rootPath, true);
  page += "<h1>";
  page += shown;
  page += "</h1>\n";
  page += video ? "<video id=\"player\" controls playsinline preload=\"metadata\" src=\""
                : "<audio id=\"player\" controls preload=\"metadata\" src=\"";
  AppendUrlName(page, name);
  page += "\">\n";
  // The one shown first: in the interface language, else one without a tag.
  std::vector<std::string_view> subtitles = SubtitlesOf(name, entries);
  // With language 1, "film.en.srt" ranks 0, "film.srt" 1 and "film.ru.srt" 2, and they are listed
  // in that order.
  auto rank = [&](std::string_view subtitle) {
    const std::string_view tag = SubtitleTag(name, subtitle);
    if (language == 0 ? tag == "ru" || tag == "rus" : tag == "en" || tag == "eng") return 0;
    return tag.empty() ? 1 : 2;
  };
  // Stable, so subtitles of equal rank keep the name order of the entries.
  std::stable_sort(subtitles.begin(), subtitles.end(),
                   [&](std::string_view a, std::string_view b) { return rank(a) < rank(b); });
  bool first = true;
  for (std::string_view subtitle : subtitles) {
    const std::string_view tag = SubtitleTag(name, subtitle);
    page += "<track kind=\"subtitles\" src=\"";
    AppendUrlName(page, subtitle);
    page += "?vtt\" label=\"";
    AppendShownName(page, tag.empty() ? subtitle : tag);
    page += '"';
    if (IsLanguageTag(tag)) {
      page += " srclang=\"";
      page += tag;
      page += '"';
    }
    // One track carries the default mark: the first, which the sort made the best match.
    if (first) page += " default";
    first = false;
    page += ">\n";
  }
  page += video ? "</video>\n" : "</audio>\n";
  page += "<p class=\"bar\"><a href=\"";
  AppendUrlName(page, name);
  page += language == 0 ? "\" download>Скачать</a><a href=\"./\">К папке</a></p>\n"
                        : "\" download>Download</a><a href=\"./\">Back to the folder</a></p>\n";
  page += "</body></html>\n";
  return page;
}

std::string MakePlaylist(std::string_view dirPath, std::string_view rootPath,
                         const std::shared_ptr<const platform::DirectoryEntries>& entries, std::string_view origin,
                         int32_t language) {
  std::vector<TFolderEntry> files = VisibleEntries(entries);
  SortEntries(files, TEntryOrder::Name, false, language);
  std::string base(origin);
  // Lengths alone are compared, so dirPath must begin with rootPath. For root "C:\Docs" and folder
  // "C:\Docs\Music" the part encoded is "\Music"; for the root itself it is empty.
  base += EncodeUrlPath(dirPath.size() > rootPath.size() ? dirPath.substr(rootPath.size()) : "");
  base += '/';
  std::string list = "#EXTM3U\n";
  for (const TFolderEntry& e : files) {
    if (!IsMediaKind(e.kind)) continue;
    // A line end in a name would end the entry: it is shown as a space.
    std::string title = platform::ShownUtf8(e.name);
    for (char& c : title)
      if (c == '\r' || c == '\n') c = ' ';
    // A length of -1 tells players that the duration is not known.
    list += "#EXTINF:-1,";
    list += title;
    list += '\n';
    list += base;
    AppendUrlName(list, e.name);
    list += '\n';
  }
  return list;
}
