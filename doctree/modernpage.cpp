/*
 * Builds the HTML listing of a folder as one string, along with the sizes, dates, titles and
 * breadcrumbs it is made of. MakeModernPage gets the visible entries sorted, chooses between a
 * table and a grid of tiles, and appends the parts in document order, the script last. The helpers
 * only append to the string they are given, so their call order is the order of the markup. Style,
 * symbols, rows and script are tied together by class names and ids ("v", "e", "q", "vw", "k0" to
 * "k6"), so a change to one of these must be made in each place.
 */
#include "doctree/modernpage.h"

#include <time.h>

#include <charconv>
#include <vector>

#include "doctree/catalogpage.h"

namespace {

// The fields are filled by position in kTexts, so a new text needs the same place in both
// languages. The texts go into markup and quoted attributes unescaped and must not contain quotes,
// "<" or "&".
struct TPageTexts {
  std::string_view name, size, date, filter, list, grid, sort, playAll, play, empty, previous, next, close;
};

constexpr TPageTexts kTexts[2] = {
    {"Имя", "Размер", "Изменён", "Найти по имени", "Список", "Плитка", "Порядок:", "Воспроизвести всё",
     "Воспроизвести", "Эта папка пуста.", "Назад", "Вперёд", "Закрыть"},
    {"Name", "Size", "Modified", "Filter by name", "List", "Grid", "Sort:", "Play all", "Play",
     "This folder is empty.", "Previous", "Next", "Close"},
};

// Any language other than 0 gets English, so the index stays within the two rows.
const TPageTexts& TextsOf(int32_t language) { return kTexts[language == 0 ? 0 : 1]; }

// Light and dark by the system's choice; rows and controls at least 44 CSS px,
// a finger's width.
constexpr std::string_view kBaseStyle =
    ":root{color-scheme:light dark;--bg:#fff;--fg:#1d1f23;--mute:#5f6670;--line:#e3e6ea;--hover:#f2f4f7;"
    "--link:#1750b8}\n"
    "@media (prefers-color-scheme:dark){:root{--bg:#15171b;--fg:#e7e8ea;--mute:#a1a7b0;--line:#2b2f36;"
    "--hover:#22262d;--link:#8ab4ff}}\n"
    "*{box-sizing:border-box}\n"
    "body{margin:0 auto;max-width:1100px;padding:8px 16px 32px;background:var(--bg);color:var(--fg);"
    "font:16px/1.4 system-ui,-apple-system,\"Segoe UI\",Roboto,\"DejaVu Sans\",sans-serif}\n"
    "a{color:var(--link);text-decoration:none}a:hover{text-decoration:underline}\n"
    "nav{font-size:15px;color:var(--mute);overflow-wrap:anywhere;padding-top:6px}"
    "nav a{display:inline-block;min-height:32px;line-height:32px}\n"
    "h1{font-size:24px;margin:4px 0 10px;overflow-wrap:anywhere}\n";

// The numbers in .k0 to .k6 are TFileKind values. The viewer needs its own [hidden] rule, since
// display:flex on #vw would otherwise override the attribute and keep it on screen; for the same
// reason the filter would stop hiding entries if a rule here set display on rows or list items.
constexpr std::string_view kListStyle =
    ".bar{display:flex;flex-wrap:wrap;gap:4px 18px;align-items:center;margin-bottom:8px}\n"
    ".bar a{display:inline-flex;align-items:center;min-height:44px}\n"
    "#q{flex:1 1 220px;min-height:44px;font:inherit;padding:0 12px;border:1px solid var(--line);"
    "border-radius:8px;background:var(--bg);color:var(--fg)}\n"
    "table{width:100%;border-collapse:collapse}\n"
    "th{text-align:left;font-weight:600;font-size:14px;color:var(--mute);border-bottom:1px solid var(--line)}\n"
    "th a{display:block;padding:12px 8px;color:inherit}th.s{text-align:right}\n"
    "td{height:44px;padding:4px 8px;border-bottom:1px solid var(--line)}\n"
    "tbody tr:hover{background:var(--hover)}\n"
    "td.n{overflow-wrap:anywhere}\n"
    "td.s,td.d{white-space:nowrap;color:var(--mute);font-size:14px}td.s{text-align:right}\n"
    "svg{width:24px;height:24px;vertical-align:middle;margin-right:10px;flex:none}\n"
    "a.p{margin-left:10px;padding:8px}\n"
    ".k0{color:#d99a1e}.k1{color:#d64545}.k2{color:#8e44ad}.k3{color:#23945a}.k4{color:#3a78d6}"
    ".k5{color:#a36a34}.k6{color:#8a9099}\n"
    "ul.g{list-style:none;padding:0;margin:0;display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));"
    "gap:12px}\n"
    "ul.g a{display:block;color:var(--fg)}\n"
    "ul.g img,ul.g svg{display:block;width:100%;height:auto;aspect-ratio:1;object-fit:cover;border-radius:6px;"
    "background:var(--hover);margin:0}\n"
    "ul.g svg{padding:22%}\n"
    "ul.g span{display:block;font-size:13px;padding:4px 2px;overflow-wrap:anywhere}\n"
    ".empty{color:var(--mute);padding:24px 8px}\n"
    "#vw{position:fixed;inset:0;background:rgba(0,0,0,.92);display:flex;align-items:center;justify-content:center;"
    "z-index:9;touch-action:pan-y}#vw[hidden]{display:none}\n"
    "#vw img{max-width:100%;max-height:100%;object-fit:contain}\n"
    "#vw button{position:absolute;border:0;background:none;color:#fff;font-size:40px;width:64px;height:64px;"
    "cursor:pointer}\n"
    "#vp{left:0;top:calc(50% - 32px)}#vn{right:0;top:calc(50% - 32px)}#vx{right:0;top:0}\n"
    "@media (max-width:600px){body{padding:4px 10px 24px}td{padding:4px 4px}td.d{white-space:normal;width:6em}"
    "ul.g{grid-template-columns:repeat(auto-fill,minmax(110px,1fr));gap:8px}}\n";

// One symbol per kind, used by each row (the order of TFileKind).
constexpr std::string_view kSymbols =
    "<svg hidden xmlns=\"http://www.w3.org/2000/svg\">"
    "<symbol id=\"k0\" viewBox=\"0 0 24 24\"><path fill=\"currentColor\" d=\"M2 6a2 2 0 0 1 2-2h5l2 2h9a2 2 0 0 1 2 "
    "2v10a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2z\"/></symbol>"
    "<symbol id=\"k1\" viewBox=\"0 0 24 24\"><rect fill=\"currentColor\" x=\"2\" y=\"4\" width=\"20\" height=\"16\" "
    "rx=\"2\"/><path fill=\"#fff\" d=\"M10 8.5v7l6-3.5z\"/></symbol>"
    "<symbol id=\"k2\" viewBox=\"0 0 24 24\"><path fill=\"currentColor\" d=\"M9 17.5a3 3 0 1 1-2-2.8V5.5l12-2.5v12a3 "
    "3 0 1 1-2-2.8V7.4L9 9z\"/></symbol>"
    "<symbol id=\"k3\" viewBox=\"0 0 24 24\"><rect fill=\"currentColor\" x=\"2\" y=\"4\" width=\"20\" height=\"16\" "
    "rx=\"2\"/><path fill=\"#fff\" d=\"M5 17l4-5 3 3.5 3-4 4 5.5z\"/><circle fill=\"#fff\" cx=\"8\" cy=\"8.5\" "
    "r=\"1.6\"/></symbol>"
    "<symbol id=\"k4\" viewBox=\"0 0 24 24\"><path fill=\"currentColor\" d=\"M6 2h8l6 6v13a1 1 0 0 1-1 1H5a1 1 0 0 "
    "1-1-1V3a1 1 0 0 1 1-1z\"/><path fill=\"#fff\" d=\"M7 12h10v1.6H7zm0 4h10v1.6H7zm0-8h5v1.6H7z\"/></symbol>"
    "<symbol id=\"k5\" viewBox=\"0 0 24 24\"><rect fill=\"currentColor\" x=\"4\" y=\"2\" width=\"16\" height=\"20\" "
    "rx=\"1\"/><path fill=\"#fff\" d=\"M11 2h2v2h-2zm0 4h2v2h-2zm0 4h2v2h-2zm-1 3h4v5h-4z\"/></symbol>"
    "<symbol id=\"k6\" viewBox=\"0 0 24 24\"><path fill=\"currentColor\" d=\"M6 2h8l6 6v13a1 1 0 0 1-1 1H5a1 1 0 0 "
    "1-1-1V3a1 1 0 0 1 1-1z\"/><path fill=\"#fff\" opacity=\".6\" d=\"M14 2v6h6z\"/></symbol>"
    "</svg>\n";

// The filter narrows the entries as one types; pictures open full size in the
// viewer, the next and previous by arrow keys, swipes or its buttons. Without
// scripts the box stays hidden and pictures open as links.
constexpr std::string_view kScript =
    "<script>(function(){\n"
    "var q=document.getElementById('q'),e=document.getElementById('e');\n"
    "if(q&&e){q.hidden=false;q.oninput=function(){var t=q.value.toLowerCase();"
    "for(var r of e.children)r.hidden=t!==''&&r.querySelector('a').textContent.toLowerCase().indexOf(t)<0;};}\n"
    "var vw=document.getElementById('vw');if(!vw)return;\n"
    "var pics=[].slice.call(document.querySelectorAll('a.v')),im=vw.querySelector('img'),list=[],at=0;\n"
    "function show(i){at=(i+list.length)%list.length;im.src=list[at].getAttribute('href');vw.hidden=false;}\n"
    "function hide(){vw.hidden=true;im.removeAttribute('src');}\n"
    "pics.forEach(function(a){a.onclick=function(ev){ev.preventDefault();"
    "list=pics.filter(function(p){return !p.closest('[hidden]');});show(list.indexOf(a));};});\n"
    "document.getElementById('vp').onclick=function(){show(at-1);};\n"
    "document.getElementById('vn').onclick=function(){show(at+1);};\n"
    "document.getElementById('vx').onclick=hide;\n"
    "document.addEventListener('keydown',function(ev){if(vw.hidden)return;"
    "if(ev.key==='ArrowLeft')show(at-1);else if(ev.key==='ArrowRight')show(at+1);else if(ev.key==='Escape')hide();});\n"
    "var x0=null;vw.addEventListener('touchstart',function(ev){x0=ev.touches[0].clientX;},{passive:true});\n"
    "vw.addEventListener('touchend',function(ev){if(x0===null)return;var dx=ev.changedTouches[0].clientX-x0;x0=null;"
    "if(Math.abs(dx)>40)show(at+(dx<0?1:-1));});\n"
    "})();</script>\n";

// Indexed by the value of TEntryOrder, so the words must follow the order of that enum.
constexpr std::string_view kOrderWords[] = {"name", "size", "date"};

// The largest 64-bit number has 20 digits, so the buffer always suffices and the error code of
// to_chars needs no check.
void AppendNumber(std::string& out, uint64_t n) {
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, n).ptr);
}

// Expects 0 to 99: 7 becomes "07". Higher digits would be dropped.
void AppendTwoDigits(std::string& out, int n) {
  out += static_cast<char>('0' + n / 10 % 10);
  out += static_cast<char>('0' + n % 10);
}

// "?sort=size&amp;order=desc", with "&amp;view=grid" when the view was asked for.
void AppendSortQuery(std::string& out, TEntryOrder order, bool descending, TListingOptions::View view) {
  out += "?sort=";
  out += kOrderWords[static_cast<int>(order)];
  out += descending ? "&amp;order=desc" : "&amp;order=asc";
  // The Default view adds nothing, so the page goes on choosing the view by the folder's contents
  // after a change of order.
  if (view == TListingOptions::View::List) out += "&amp;view=list";
  if (view == TListingOptions::View::Grid) out += "&amp;view=grid";
}

// The link of one column: the column shown turns its order round, another
// starts with its own default.
void AppendSortLink(std::string& page, const TListingOptions& o, TEntryOrder order, std::string_view text,
                    std::string_view cls) {
  const bool current = o.order == order;
  // On a page sorted by name ascending, the name link asks for "order=desc", while the size link
  // starts with "sort=size" and "order=desc" from DescendingByDefault.
  const bool descending = current ? !o.descending : DescendingByDefault(order);
  // An empty class means the link stands in the bar above the tiles, without a header cell. The
  // cell's end tag is left out, as HTML lets the next cell or the end of the head close it.
  const bool header = !cls.empty();
  if (header) {
    page += "<th class=\"";
    page += cls;
    page += '"';
    if (current) page += o.descending ? " aria-sort=\"descending\"" : " aria-sort=\"ascending\"";
    page += '>';
  }
  page += "<a href=\"";
  AppendSortQuery(page, order, descending, o.view);
  page += "\">";
  page += text;
  // The arrow and aria-sort tell the order the page has now, whereas the link leads to the
  // opposite one.
  if (current) page += o.descending ? " \xE2\x96\xBC" : " \xE2\x96\xB2";
  page += "</a>";
}

// The value of the kind becomes a single digit used for both the colour class and the symbol id:
// Video is 1 and gives "k1". This works only while the values stay below 10.
void AppendIcon(std::string& page, TFileKind kind) {
  const char k = static_cast<char>('0' + static_cast<int>(kind));
  page += "<svg class=\"k";
  page += k;
  page += "\"><use href=\"#k";
  page += k;
  page += "\"/></svg>";
}

// The relative link of an entry ("name", "name/" for a folder) and its text,
// which is the same name, as Kodi's HTTP sources ask.
void AppendEntryLink(std::string& page, const TFolderEntry& e, bool viewer) {
  // The class "v" is what the script collects for the picture viewer; a link without it opens
  // normally.
  page += viewer ? "<a class=\"v\" href=\"" : "<a href=\"";
  // Percent-encoding also covers quotes, "?", "#" and ":", so a name can neither end the attribute
  // nor start a query, and "a:b" is not read as a URL scheme.
  AppendUrlName(page, e.name);
  // With the slash, relative links on the folder's own page resolve inside that folder rather than
  // beside it.
  if (e.IsFolder()) page += '/';
  page += "\">";
  AppendShownName(page, e.name);
  if (e.IsFolder()) page += '/';
  page += "</a>";
}

// The name link has to be the first link of the row, because the filter compares the typed text
// with the first "a" it finds; the play link therefore comes after it.
void AppendRow(std::string& page, const TFolderEntry& e, const TPageTexts& t, int32_t language) {
  page += "<tr><td class=\"n\">";
  AppendIcon(page, e.kind);
  AppendEntryLink(page, e, e.kind == TFileKind::Picture);
  if (IsMediaKind(e.kind)) {
    page += "<a class=\"p\" href=\"";
    AppendUrlName(page, e.name);
    page += "?play\" title=\"";
    page += t.play;
    page += "\" aria-label=\"";
    page += t.play;
    page += "\">\xE2\x96\xB6</a>";
  }
  // A folder still gets a size cell, left empty, so that the date stays in its own column.
  if (e.IsFolder()) {
    page += "<td class=\"s\">";
  } else {
    page += "<td class=\"s\" title=\"";
    page += ExactBytes(e.size, language);
    page += "\">";
    page += HumanSize(e.size, language);
  }
  page += "<td class=\"d\">";
  page += LocalMinuteText(e.modified);
  page += "</tr>\n";
}

// A picture's tile loads "?thumb" for the image but links to the file itself, which is the address
// the viewer opens. The alt text is empty because the name follows in the span, where the filter
// reads it too.
void AppendTile(std::string& page, const TFolderEntry& e) {
  page += "<li>";
  if (e.kind == TFileKind::Picture) {
    page += "<a class=\"v\" href=\"";
    AppendUrlName(page, e.name);
    page += "\"><img src=\"";
    AppendUrlName(page, e.name);
    page += "?thumb\" loading=\"lazy\" alt=\"\" width=\"160\" height=\"160\"><span>";
    AppendShownName(page, e.name);
    page += "</span></a>";
    return;
  }
  page += "<a href=\"";
  AppendUrlName(page, e.name);
  if (e.IsFolder()) page += '/';
  page += "\">";
  AppendIcon(page, e.kind);
  page += "<span>";
  AppendShownName(page, e.name);
  if (e.IsFolder()) page += '/';
  page += "</span></a>";
}

// Asks for strictly more than half, with folders counted in the total: 3 of 5 qualifies, 2 of 4
// does not, and an empty folder gives false.
bool MostlyPictures(const std::vector<TFolderEntry>& entries) {
  size_t pictures = 0;
  for (const TFolderEntry& e : entries) pictures += e.kind == TFileKind::Picture;
  return pictures * 2 > entries.size();
}

void AppendDigitsGrouped(std::string& out, uint64_t n, std::string_view separator) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  const size_t count = static_cast<size_t>(end - digits);
  for (size_t i = 0; i < count; ++i) {
    // A separator goes in wherever the digits left are a multiple of three. For 1234567 that is
    // before the 2 and the 5, giving 1,234,567; the test of i keeps 123 from starting with one.
    if (i != 0 && (count - i) % 3 == 0) out += separator;
    out += digits[i];
  }
}

}  // namespace

// A first click on size or date thus shows the largest or newest on top, while names start from
// the beginning of the alphabet.
bool DescendingByDefault(TEntryOrder order) { return order != TEntryOrder::Name; }

std::string HumanSize(uint64_t bytes, int32_t language) {
  static constexpr std::string_view kUnits[2][5] = {{"Б", "КБ", "МБ", "ГБ", "ТБ"}, {"B", "KB", "MB", "GB", "TB"}};
  const auto& units = kUnits[language == 0 ? 0 : 1];
  std::string text;
  if (bytes < 1024) {
    AppendNumber(text, bytes);
    text += ' ';
    text += units[0];
    return text;
  }
  // Tenths of the unit, rounded; 1023.96 KB shows as 1.0 MB, not 1024.0 KB.
  size_t unit = 1;
  // Ten times the byte count can exceed 64 bits, so the product and the scale are computed in 128.
  unsigned __int128 scale = 1024;
  uint64_t tenths = 0;
  for (;; ++unit, scale *= 1024) {
    // Adding half the scale rounds to the nearest tenth: 1536 bytes give (15360 + 512) / 1024 =
    // 15, shown as 1.5 KB.
    tenths = static_cast<uint64_t>((static_cast<unsigned __int128>(bytes) * 10 + scale / 2) / scale);
    // 10240 tenths would read as 1024.0, so the next unit is tried. Terabytes are the last unit
    // and may exceed 1024, which also keeps the index inside kUnits.
    if (tenths < 10240 || unit == 4) break;
  }
  AppendNumber(text, tenths / 10);
  text += language == 0 ? ',' : '.';
  text += static_cast<char>('0' + tenths % 10);
  text += ' ';
  text += units[unit];
  return text;
}

std::string ExactBytes(uint64_t bytes, int32_t language) {
  std::string text;
  if (language == 0) {
    // The groups are parted by no-break spaces, so the number is not split across lines.
    AppendDigitsGrouped(text, bytes, "\xC2\xA0");
    const uint64_t last = bytes % 10, lastTwo = bytes % 100;
    // Russian uses the second form after 2, 3 and 4, except after 12 to 14: 3 and 22 take it, 13
    // and 112 do not.
    text += last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14) ? " байта" : " байт";
  } else {
    AppendDigitsGrouped(text, bytes, ",");
    text += bytes == 1 ? " byte" : " bytes";
  }
  return text;
}

std::string LocalMinuteText(int64_t unixSeconds) {
  // Zero stands for an unknown time, as in TFolderEntry, and leaves the date cell empty.
  if (unixSeconds == 0) return {};
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  // The reentrant call writes to our own buffer and uses the server's time zone, not the
  // visitor's. It returns null for a time whose year cannot be represented, which also gives an
  // empty text.
  if (!::localtime_r(&t, &local)) return {};
  std::string text;
  AppendNumber(text, static_cast<uint64_t>(local.tm_year + 1900));
  text += '-';
  // tm_mon counts from 0, so January needs the added one to read "01".
  AppendTwoDigits(text, local.tm_mon + 1);
  text += '-';
  AppendTwoDigits(text, local.tm_mday);
  text += ' ';
  AppendTwoDigits(text, local.tm_hour);
  text += ':';
  AppendTwoDigits(text, local.tm_min);
  return text;
}

std::string FolderTitle(std::string_view dirPath, std::string_view rootPath) {
  // A path no longer than the root is titled as the root itself. With the root "C:\srv\docs", the
  // folder "C:\srv\docs\music" is titled "music".
  std::string_view path = dirPath.size() > rootPath.size() ? dirPath : rootPath;
  // The root may be written with either separator; below it names are cut at backslashes.
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const size_t cut = path.find_last_of("\\/");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // A drive ("C:") is the file system's root.
  if (last.empty() || last.back() == ':') last = "/";
  std::string title;
  // The title leaves here already escaped, so callers put it into the page as it is; escaping it
  // again would show the character references.
  AppendShownName(title, last);
  return title;
}

// Takes a title that is already escaped, and leaves the style element open so that the caller can
// add its own rules. The caller must then close both the style and the head.
void AppendPageHead(std::string& page, std::string_view title, int32_t language) {
  page += language == 0 ? "<!doctype html>\n<html lang=\"ru\">" : "<!doctype html>\n<html lang=\"en\">";
  page +=
      "<head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n<title>";
  page += title;
  page += "</title>\n<style>\n";
  page += kBaseStyle;
}

void AppendCrumbs(std::string& page, std::string_view dirPath, std::string_view rootPath, bool linkLast) {
  page += "<nav><a href=\"/\">";
  page += FolderTitle(rootPath, rootPath);
  page += "</a>";
  // Only the lengths are compared, so dirPath must begin with rootPath. At the root the rest is
  // empty and just the root link is written; the test also keeps substr from throwing on a shorter
  // path.
  const std::string_view below = dirPath.size() > rootPath.size() ? dirPath.substr(rootPath.size()) : "";
  // Grows with each part, so that every crumb links to its own level: for "\a\b" it is "/a/" at
  // the first part and "/a/b/" at the second.
  std::string link = "/";
  for (size_t at = 0; at < below.size();) {
    // The backslash is optional at the start, as the root may end with a separator of its own and
    // leave "a\b" here.
    const size_t start = below[at] == '\\' ? at + 1 : at;
    const size_t end = std::min(below.find('\\', start), below.size());
    at = end;
    // Doubled or trailing backslashes give empty parts, which get no crumb. The loop still ends,
    // because the next round starts past the backslash it stopped at.
    if (end == start) continue;
    const std::string_view part = below.substr(start, end - start);
    AppendUrlName(link, part);
    link += '/';
    page += " / ";
    if (end == below.size() && !linkLast) {
      page += "<span aria-current=\"page\">";
      AppendShownName(page, part);
      page += "</span>";
    } else {
      page += "<a href=\"";
      page += link;
      page += "\">";
      AppendShownName(page, part);
      page += "</a>";
    }
  }
  page += "</nav>\n";
}

std::string MakeModernPage(std::string_view dirPath, std::string_view rootPath,
                           const std::shared_ptr<const platform::DirectoryEntries>& entries,
                           const TListingOptions& o) {
  const TPageTexts& t = TextsOf(o.language);
  std::vector<TFolderEntry> shown = VisibleEntries(entries);
  SortEntries(shown, o.order, o.descending, o.language);
  // A view asked for in the request wins; the contents decide only when none was given.
  const bool grid =
      o.view == TListingOptions::View::Grid || (o.view == TListingOptions::View::Default && MostlyPictures(shown));
  bool media = false;
  size_t nameBytes = 0;
  for (const TFolderEntry& e : shown) {
    media = media || IsMediaKind(e.kind);
    nameBytes += e.name.size();
  }

  std::string page;
  // A rough estimate to avoid repeated growth while appending. Each name is written more than once
  // and may expand when encoded; a low guess costs only a reallocation.
  page.reserve(8192 + shown.size() * 200 + nameBytes * 5 + o.afterEntries.size());
  const std::string title = FolderTitle(dirPath, rootPath);
  AppendPageHead(page, title, o.language);
  // Goes into the style element AppendPageHead left open, which the next line closes.
  page += kListStyle;
  page += "</style></head><body>\n";
  page += kSymbols;
  AppendCrumbs(page, dirPath, rootPath, false);
  page += "<h1>";
  page += title;
  page += "</h1>\n<div class=\"bar\">";
  // The box starts hidden and is revealed by the script, which is what makes it work. An empty
  // folder has nothing to filter and gets no box.
  if (!shown.empty()) {
    page += "<input id=\"q\" type=\"search\" hidden placeholder=\"";
    page += t.filter;
    page += "\" aria-label=\"";
    page += t.filter;
    page += "\">";
  }
  // The other view, keeping an order asked for.
  page += "<a href=\"?view=";
  page += grid ? "list" : "grid";
  // An order that was not asked for is left out of the link, so the other view opens with its
  // default order instead of a fixed one.
  if (o.orderAsked) {
    page += "&amp;sort=";
    page += kOrderWords[static_cast<int>(o.order)];
    page += o.descending ? "&amp;order=desc" : "&amp;order=asc";
  }
  page += "\">";
  page += grid ? t.list : t.grid;
  page += "</a>";
  if (media) {
    page += "<a href=\"?m3u\">";
    page += t.playAll;
    page += "</a>";
  }
  if (o.zipLink) {
    page += "<a href=\"?zip\">";
    page += ZipLinkText(o.language);
    page += "</a>";
  }
  page += "</div>\n";

  if (shown.empty()) {
    page += "<p class=\"empty\">";
    page += t.empty;
    page += "</p>\n";
  } else if (grid) {
    page += "<div class=\"bar\">";
    page += t.sort;
    // Tiles have no column headers, so the same sort links stand in a bar, with an empty class to
    // suppress the header cells.
    for (TEntryOrder order : {TEntryOrder::Name, TEntryOrder::Size, TEntryOrder::Date}) {
      const std::string_view text = order == TEntryOrder::Name ? t.name : order == TEntryOrder::Size ? t.size : t.date;
      AppendSortLink(page, o, order, text, {});
    }
    page += "</div>\n<ul class=\"g\" id=\"e\">\n";
    // The list, like the table body in the other branch, has the id "e", and the filter hides its
    // direct children. Anything else placed inside it would be filtered as an entry.
    for (const TFolderEntry& e : shown) {
      AppendTile(page, e);
      page += '\n';
    }
    page += "</ul>\n";
  } else {
    page += "<table><thead><tr>";
    AppendSortLink(page, o, TEntryOrder::Name, t.name, "n");
    AppendSortLink(page, o, TEntryOrder::Size, t.size, "s");
    AppendSortLink(page, o, TEntryOrder::Date, t.date, "d");
    page += "</thead>\n<tbody id=\"e\">\n";
    for (const TFolderEntry& e : shown) AppendRow(page, e, t, o.language);
    page += "</tbody></table>\n";
  }
  // Inserted as markup without escaping, so the caller must supply finished HTML.
  page += o.afterEntries;
  // The viewer's elements must precede the script, which runs as soon as it is parsed and looks up
  // the buttons and picture links at once.
  page += "<div id=\"vw\" hidden><img alt=\"\"><button id=\"vp\" aria-label=\"";
  page += t.previous;
  page += "\">\xE2\x80\xB9</button><button id=\"vn\" aria-label=\"";
  page += t.next;
  page += "\">\xE2\x80\xBA</button><button id=\"vx\" aria-label=\"";
  page += t.close;
  page += "\">\xC3\x97</button></div>\n";
  page += kScript;
  page += "</body></html>\n";
  return page;
}
