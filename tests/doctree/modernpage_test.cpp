// The modern listing: names escaped and linked as Kodi reads them, the orders
// of its sort links, sizes and dates as people read them, the language, the
// grid of a folder of pictures; and the subtitles, player and playlist of media.
#include "doctree/modernpage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doctree/playerpage.h"
#include "doctree/subtitles.h"
#include "doctreefixture.h"
#include "support/scopedenv.h"

namespace {

// Reads the text once from left to right and never looks again at what it has put out, so
// "&amp;lt;" gives "&lt;" and not "<". An ampersand that starts none of the five references is
// copied as it is.
std::string HtmlUnescape(const std::string& text) {
  static const std::pair<std::string_view, std::string_view> refs[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [ref, ch] : refs) {
      // compare() stops at the end of the text, so a reference cut short there simply does not
      // match.
      if (text.compare(i, ref.size(), ref) == 0) {
        out += ch;
        i += ref.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Works on bytes, not characters: "%D0%A4" becomes the two bytes of one Cyrillic letter. A percent
// sign without two hex digits after it stays, and so does a plus sign.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The casts to unsigned char are needed because isxdigit is undefined for negative values,
    // which bytes of UTF-8 can be where char is signed.
    if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop's own step then passes the percent sign's place, three
      // characters in all.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Link {
  std::string href, text;  // as the page holds them
};

// The entries' own links (the rows of the list, or the tiles of the grid), in page order.
std::vector<Link> EntryLinks(const std::string& page) {
  // Both views mark the container of the entries with the same id, so one search finds the start
  // in either. Links before it, such as breadcrumbs and sort links, are left out.
  const size_t start = page.find("id=\"e\"");
  // A page with a table body is cut at its end, another at the end of the grid's list. The search
  // begins at the container, so a list closed earlier in the page cannot end the part too soon.
  const size_t end = page.find(page.find("<tbody") != std::string::npos ? "</tbody>" : "</ul>", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  const std::string part = page.substr(start, end - start);
  // Group 1 is the href up to its closing quote, group 2 the text up to the next tag. The optional
  // pieces let one pattern take a row or a tile, with an icon, a thumbnail or neither. It is tied
  // to the exact order of tags and attributes, so a change of markup shows up as missing links.
  static const std::regex row(R"re((?:<tr><td class="n">|<li>)(?:<svg[^>]*><use[^>]*/></svg>)?<a (?:class="v" )?href="([^"]*)">(?:<img[^>]*>|<svg[^>]*><use[^>]*/></svg>)?(?:<span>)?([^<]*))re");
  std::vector<Link> links;
  // The iterator refers to the characters of the part rather than copying them, so that string has
  // to live until the loop ends.
  for (auto it = std::sregex_iterator(part.begin(), part.end(), row); it != std::sregex_iterator(); ++it)
    links.push_back({(*it)[1], (*it)[2]});
  return links;
}

// Unescapes the texts so that tests can compare them with plain names; a folder keeps its closing
// slash.
std::vector<std::string> Texts(const std::vector<Link>& links) {
  std::vector<std::string> texts;
  for (const Link& l : links) texts.push_back(HtmlUnescape(l.text));
  return texts;
}

// Makes pages straight from a folder on disk, with no server between. The helpers that use ASSERT
// return void, as those macros require.
class ModernPage : public DocTreeFixture {
 protected:
  // Reads the folder anew at each call, so entries made between two calls appear in the second
  // page. Default options stand for a request that asks for nothing special.
  std::string Page(const std::string& below, const TListingOptions& o = {}) {
    return MakeModernPage(Path(below), config_.RootPath, platform::DirectoryEntries::Read(Path(below)), o);
  }
  // Sets the access and the modification time alike, to the whole second. Call it after the file
  // has been made, since setting the size there changes the modification time again.
  void SetTime(const std::string& below, int64_t unixSeconds) const {
    const timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, platform::ToLinuxPath(Path(below)).c_str(), times, 0), 0);
  }
  void WriteFile(const std::string& below, const std::string& bytes) const {
    platform::UniqueFd fd(
        ::open(platform::ToLinuxPath(Path(below)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    // A short write counts as a failure too, so a test does not go on with half a file.
    ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

// Each name's text is the name escaped, its link the name's bytes as %XX
// relative to the folder, and the text is what the link decodes to (Kodi keeps
// a link only so); no name's markup reaches the page.
TEST_F(ModernPage, NamesAreEscapedAndEachLinkDecodesToItsText) {
  // The expected link and text are both written out, so the encoder and the escaper are checked
  // apart from the round trip below. The colon in the last name must be encoded, or a browser
  // could take what stands before it for a scheme.
  const struct {
    const char* name;
    const char* href;
    const char* text;
  } cases[] = {
      {"Фото", "%D0%A4%D0%BE%D1%82%D0%BE/", "Фото/"},
      {"日本語.txt", "%E6%97%A5%E6%9C%AC%E8%AA%9E.txt", "日本語.txt"},
      {"\xF0\x9F\x98\x80 smile.mp3", "%F0%9F%98%80%20smile.mp3", "\xF0\x9F\x98\x80 smile.mp3"},
      {"<script>alert(1)<script>.txt", "%3Cscript%3Ealert%281%29%3Cscript%3E.txt",
       "&lt;script&gt;alert(1)&lt;script&gt;.txt"},
      {"say \"hi\" it's.txt", "say%20%22hi%22%20it%27s.txt", "say &quot;hi&quot; it's.txt"},
      {"50% off.txt", "50%25%20off.txt", "50% off.txt"},
      {"#1 & more.txt", "%231%20%26%20more.txt", "#1 &amp; more.txt"},
      {"why?.txt", "why%3F.txt", "why?.txt"},
      {"javascript:alert(1)", "javascript%3Aalert%281%29", "javascript:alert(1)"},
  };
  for (const auto& c : cases) {
    // The closing slash of the expected link tells a folder from a file.
    if (std::string(c.href).back() == '/')
      MakeDir(c.name);
    else
      MakeFile(c.name, 3);
  }
  const std::string page = Page("");
  // The page has a script of its own, so the search is for the tag together with the text that
  // only the fixture's name puts after it.
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  const std::vector<Link> links = EntryLinks(page);
  // The count must be equal, so that an entry the pattern failed to read cannot slip past the loop
  // over the links.
  ASSERT_EQ(links.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(page.find(std::string("<a href=\"") + c.href + "\">" + c.text + "</a>"), std::string::npos);
  }
  // A folder fits the same rule, since its slash stands both in the link and in the text.
  for (const Link& l : links) EXPECT_EQ(PercentDecode(l.href), HtmlUnescape(l.text)) << l.href;
}

TEST_F(ModernPage, SortLinksOrderFoldersFirstThenByTheColumn) {
  MakeDir("b");
  MakeDir("A");
  // Sizes and dates are chosen so that the files come in a different order for each column:
  // upwards by size notes.txt is first, by date img_2.jpg. A sort by the wrong column therefore
  // cannot pass.
  MakeFile("IMG_10.jpg", 300);
  MakeFile("IMG_9.jpg", 100);
  MakeFile("img_2.jpg", 200);
  MakeFile("notes.txt", 50);
  // The times are set once all entries exist, as making them would stamp them with the present
  // time.
  SetTime("A", 1000);
  SetTime("b", 2000);
  SetTime("IMG_10.jpg", 4000);
  SetTime("IMG_9.jpg", 5000);
  SetTime("img_2.jpg", 3000);
  SetTime("notes.txt", 6000);
  using V = TListingOptions::View;
  const struct {
    const char* what;
    TEntryOrder order;
    bool descending;
    // Folders stay before files even when the order is turned round. By size they keep to their
    // names in both directions, by date they follow their own times.
    std::vector<std::string> want;
  } cases[] = {
      {"names, numbers as numbers", TEntryOrder::Name, false,
       {"A/", "b/", "img_2.jpg", "IMG_9.jpg", "IMG_10.jpg", "notes.txt"}},
      {"names backwards", TEntryOrder::Name, true, {"b/", "A/", "notes.txt", "IMG_10.jpg", "IMG_9.jpg", "img_2.jpg"}},
      {"largest first, folders by name", TEntryOrder::Size, true,
       {"A/", "b/", "IMG_10.jpg", "img_2.jpg", "IMG_9.jpg", "notes.txt"}},
      {"smallest first", TEntryOrder::Size, false, {"A/", "b/", "notes.txt", "IMG_9.jpg", "img_2.jpg", "IMG_10.jpg"}},
      {"newest first", TEntryOrder::Date, true, {"b/", "A/", "notes.txt", "IMG_9.jpg", "IMG_10.jpg", "img_2.jpg"}},
      {"oldest first", TEntryOrder::Date, false, {"A/", "b/", "img_2.jpg", "IMG_10.jpg", "IMG_9.jpg", "notes.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TListingOptions o;
    o.order = c.order;
    o.descending = c.descending;
    // The list is asked for outright, so the share of pictures cannot turn the page into a grid,
    // and the sort links have to carry the view along.
    o.view = V::List;
    const std::string page = Page("", o);
    EXPECT_EQ(Texts(EntryLinks(page)), c.want);
    // The column shown turns round; the others start with their own default.
    const char* words[] = {"name", "size", "date"};
    for (TEntryOrder column : {TEntryOrder::Name, TEntryOrder::Size, TEntryOrder::Date}) {
      // With size shown largest first, the size link asks for ascending, the name link for
      // ascending and the date link for descending.
      const bool desc = column == c.order ? !c.descending : column != TEntryOrder::Name;
      // The enum's value picks the word, so Name, Size and Date must keep the values 0, 1 and 2.
      // The ampersands are looked for in escaped form, as they stand inside an attribute.
      const std::string link = std::string("href=\"?sort=") + words[static_cast<int>(column)] +
                               (desc ? "&amp;order=desc" : "&amp;order=asc") + "&amp;view=list\"";
      EXPECT_NE(page.find(link), std::string::npos) << link;
    }
  }
}

TEST_F(ModernPage, SizesAndDatesReadAsPeopleReadThem) {
  const struct {
    uint64_t bytes;
    // A unit is 1024 of the one before. 1048575 bytes are 1023.999 KB, which would round to
    // 1024.0, so the next unit is expected: 1.0 MB. Terabytes are the largest unit, hence 3072.0
    // TB.
    const char* english;
    const char* russian;
    const char* exactEnglish;
    // The Russian noun follows the last digits: 1023 ends in 3 and takes "байта", 1536 takes
    // "байт", and 12 takes "байт" although it ends in 2. Groups are parted by a no-break space,
    // its literal closed before the digits because a hex escape would swallow them.
    const char* exactRussian;
  } cases[] = {
      {0, "0 B", "0 Б", "0 bytes", "0 байт"},
      {1, "1 B", "1 Б", "1 byte", "1 байт"},
      {1023, "1023 B", "1023 Б", "1,023 bytes", "1\xC2\xA0" "023 байта"},
      {1024, "1.0 KB", "1,0 КБ", "1,024 bytes", "1\xC2\xA0" "024 байта"},
      {1536, "1.5 KB", "1,5 КБ", "1,536 bytes", "1\xC2\xA0" "536 байт"},
      {1048575, "1.0 MB", "1,0 МБ", "1,048,575 bytes", "1\xC2\xA0" "048\xC2\xA0" "575 байт"},
      {10854703, "10.4 MB", "10,4 МБ", "10,854,703 bytes", "10\xC2\xA0" "854\xC2\xA0" "703 байта"},
      {5ull << 30, "5.0 GB", "5,0 ГБ", "5,368,709,120 bytes", "5\xC2\xA0" "368\xC2\xA0" "709\xC2\xA0" "120 байт"},
      {3ull << 50, "3072.0 TB", "3072,0 ТБ", "3,377,699,720,527,872 bytes",
       "3\xC2\xA0" "377\xC2\xA0" "699\xC2\xA0" "720\xC2\xA0" "527\xC2\xA0" "872 байта"},
      {12, "12 B", "12 Б", "12 bytes", "12 байт"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Language 1 is English and 0 Russian; it decides the decimal sign as well as the words.
    EXPECT_EQ(HumanSize(c.bytes, 1), c.english);
    EXPECT_EQ(HumanSize(c.bytes, 0), c.russian);
    EXPECT_EQ(ExactBytes(c.bytes, 1), c.exactEnglish);
    EXPECT_EQ(ExactBytes(c.bytes, 0), c.exactRussian);
  }
  // The row carries both, and the local date to the minute.
  testsupport::ScopedEnv tz("TZ", "Europe/Moscow");
  ::tzset();
  // The file is given its length without any bytes being written.
  MakeFile("big.bin", 10854703);
  SetTime("big.bin", 1700000000);  // 2023-11-14 22:13:20 UTC, 01:13 in Moscow
  // The chosen moment falls on different days in UTC and in Moscow, so a date made without the
  // time zone would be wrong by a day, not just by hours.
  const std::string page = Page("");
  EXPECT_NE(page.find("<td class=\"s\" title=\"10,854,703 bytes\">10.4 MB<td class=\"d\">2023-11-15 01:13</tr>"),
            std::string::npos)
      << page.substr(page.find("<tbody"));
}

TEST_F(ModernPage, SpeaksTheInterfaceLanguage) {
  MakeDir("Папка");
  MakeFile("Папка\\film.mkv", 1);
  const struct {
    int language;
    std::vector<std::string> texts;
  } cases[] = {
      {0, {"<html lang=\"ru\">", ">Имя", ">Размер", ">Изменён", "Найти по имени", "Скачать эту папку (.zip)",
           "Воспроизвести всё", "<h1>Папка</h1>", "Эта папка пуста."}},
      {1, {"<html lang=\"en\">", ">Name", ">Size", ">Modified", "Filter by name", "Download this folder (.zip)",
           "Play all", "<h1>Папка</h1>", "This folder is empty."}},
  };
  // An empty folder is needed for the message about emptiness, which a folder with a film cannot
  // show.
  MakeDir("Папка\\пусто");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    TListingOptions o;
    o.language = c.language;
    o.zipLink = true;
    // The two pages are searched as one text: the heading and the playing of all come from the
    // first, the message about emptiness from the second.
    const std::string page = Page("Папка", o) + Page("Папка\\пусто", o);
    for (const std::string& text : c.texts) EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // The archive link appears only on request; with default options there is no trace of it.
  TListingOptions noZip;
  EXPECT_EQ(Page("Папка", noZip).find("?zip"), std::string::npos);
}

TEST_F(ModernPage, BreadcrumbsLeadFromTheRoot) {
  MakeDir("a b");
  MakeDir("a b\\Фото");
  const std::string page = Page("a b\\Фото");
  // The root is shown by the last part of its path, here "root", and not by the whole path.
  const std::string rootName = config_.RootPath.substr(config_.RootPath.rfind('/') + 1);
  // Each link is absolute and ends in a slash, so it works from any depth. The folder being shown
  // is plain text, marked as the current page.
  EXPECT_NE(page.find("<nav><a href=\"/\">" + rootName +
                      "</a> / <a href=\"/a%20b/\">a b</a> / <span aria-current=\"page\">Фото</span></nav>"),
            std::string::npos);
  EXPECT_NE(page.find("<title>Фото</title>"), std::string::npos);
  EXPECT_NE(Page("").find("<title>" + rootName + "</title>"), std::string::npos);
}

TEST_F(ModernPage, AFolderOfPicturesIsAGridOfThumbnails) {
  MakeFile("a.jpg", 10);
  MakeFile("b b.PNG", 10);
  MakeFile("notes.txt", 10);
  // Two of three files are pictures, more than half, so the grid is chosen without being asked
  // for. The upper-case extension counts as a picture too.
  const std::string grid = Page("");
  EXPECT_NE(grid.find("<ul class=\"g\" id=\"e\">"), std::string::npos);
  EXPECT_NE(grid.find("<a class=\"v\" href=\"b%20b.PNG\"><img src=\"b%20b.PNG?thumb\" loading=\"lazy\""),
            std::string::npos);
  // The grid leaves nothing out: the text file has a tile as well.
  EXPECT_EQ(Texts(EntryLinks(grid)), (std::vector<std::string>{"a.jpg", "b b.PNG", "notes.txt"}));
  EXPECT_NE(grid.find("href=\"?view=list\""), std::string::npos);
  TListingOptions list;
  // An explicit view wins over the choice by content, and the list asks for no thumbnails.
  list.view = TListingOptions::View::List;
  const std::string rows = Page("", list);
  EXPECT_EQ(rows.find("?thumb"), std::string::npos);
  EXPECT_NE(rows.find("<tbody id=\"e\">"), std::string::npos);
  // Now two of four are pictures, exactly half, which is not enough.
  MakeFile("more.txt", 1);
  EXPECT_EQ(Page("").find("<ul class=\"g\""), std::string::npos) << "half pictures is no grid";
}

TEST_F(ModernPage, AnUpperBlockGoesAfterTheEntries) {
  MakeFile("a.txt");
  TListingOptions o;
  o.afterEntries = "<form id=\"up\"></form>\n";
  const std::string page = Page("", o);
  const size_t form = page.find(o.afterEntries);
  // Has to stop the test here: npos is greater than any position, so a missing block would pass
  // the next check.
  ASSERT_NE(form, std::string::npos);
  EXPECT_GT(form, page.find("</table>"));
  EXPECT_LT(form, page.find("<script>"));
}

TEST(Subtitles, SubRipBecomesWebVtt) {
  const struct {
    const char* what;
    std::string srt;
    std::string vtt;
  } cases[] = {
      {"counters dropped, comma to dot", "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nTwo\nlines\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello\n\n00:00:03.000 --> 00:00:04.000\nTwo\nlines\n\n"},
      {"CR LF, a byte order mark, short hours and milliseconds",
       "\xEF\xBB\xBF" "1\r\n0:00:01,5 --> 0:00:02,25 X1:10 X2:20\r\n<i>Hi</i>\r\n\r\n",
       "WEBVTT\n\n00:00:01.500 --> 00:00:02.250\n<i>Hi</i>\n\n"},
      {"font tags dropped, an arrow in the text broken", "1\n00:00:01,000 --> 00:00:02,000\n<font color=\"red\">a --> b</font>\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\na --&gt; b\n\n"},
      {"a block without a readable time passed over",
       "1\n00:00:xx,000 --> 00:00:02,000\nlost\n\n2\n00:00:05,000 --> 00:00:06,000\nkept\n",
       "WEBVTT\n\n00:00:05.000 --> 00:00:06.000\nkept\n\n"},
      {"Windows-1251", "1\n00:00:01,000 --> 00:00:02,000\n\xcf\xf0\xe8\xe2\xe5\xf2\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nПривет\n\n"},
      {"UTF-8 stays", "1\n00:00:01,000 --> 00:00:02,000\nПривет\n", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nПривет\n\n"},
      {"nothing", "", "WEBVTT\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag says that the input is SubRip. Short fractions are filled on the right, so ",5" is
    // 500 milliseconds and ",25" is 250. An arrow inside the text is escaped because WebVTT reads
    // it as part of a timing line. The bytes of the Windows-1251 case are not valid UTF-8, which
    // sets them apart from the case after it.
    EXPECT_EQ(SubtitleAsVtt(c.srt, true), c.vtt);
  }
  // Input that is WebVTT already keeps its cues and its times without hours; only the line ends
  // and the encoding change.
  EXPECT_EQ(SubtitleAsVtt("WEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\n\xcf\xf0\xe8\xe2\xe5\xf2\r\n", false),
            "WEBVTT\n\n00:01.000 --> 00:02.000\nПривет\n");
}

TEST_F(ModernPage, ThePlayerOffersEverySubtitleOfTheSameBase) {
  // Only the base name itself, or the base with one tag, is matched: "film2" is another base and
  // "en.forced" has two parts, so neither is offered.
  for (const char* name : {"film.webm", "film.srt", "film.ru.srt", "film.VTT", "film2.srt", "other.srt",
                           "film.en.forced.srt", "film.txt", "song.mp3"})
    MakeFile(name, 1);
  // A folder whose name merely begins like a subtitle must not become a track.
  MakeDir("film.srt.d");
  const auto folder = platform::DirectoryEntries::Read(Path(""));
  // The one shown first speaks the interface language, else has no tag.
  const struct {
    int language;
    const char* tracks;
  } cases[] = {
      {1,
       "<track kind=\"subtitles\" src=\"film.srt?vtt\" label=\"film.srt\" default>\n"
       "<track kind=\"subtitles\" src=\"film.VTT?vtt\" label=\"film.VTT\">\n"
       "<track kind=\"subtitles\" src=\"film.ru.srt?vtt\" label=\"ru\" srclang=\"ru\">\n"},
      {0,
       "<track kind=\"subtitles\" src=\"film.ru.srt?vtt\" label=\"ru\" srclang=\"ru\" default>\n"
       "<track kind=\"subtitles\" src=\"film.srt?vtt\" label=\"film.srt\">\n"
       "<track kind=\"subtitles\" src=\"film.VTT?vtt\" label=\"film.VTT\">\n"},
  };
  for (const auto& c : cases) {
    // No track is tagged "en", so in English the untagged film.srt leads; in Russian the "ru"
    // track moves to the front. Just the first track is the default.
    const std::string page = MakePlayerPage(Path("film.webm"), config_.RootPath, folder, c.language);
    EXPECT_NE(page.find(std::string("<video id=\"player\" controls playsinline preload=\"metadata\" src=\"film.webm\">\n") +
                        c.tracks + "</video>"),
              std::string::npos)
        << page;
  }
  // The folder holds no subtitle with the base "song", so the audio element must be empty although
  // the film's subtitles lie beside it.
  const std::string song = MakePlayerPage(Path("song.mp3"), config_.RootPath, folder, 0);
  EXPECT_NE(song.find("<audio id=\"player\" controls preload=\"metadata\" src=\"song.mp3\">\n</audio>"),
            std::string::npos);
  EXPECT_NE(song.find("Скачать"), std::string::npos);
}

TEST_F(ModernPage, ThePlaylistListsTheFolderMediaByAbsoluteUrls) {
  MakeDir("Кино");
  // One name holds a line break, which would split an entry of the playlist in two. It is expected
  // as a space in the title and as %0A in the address.
  for (const char* name : {"Кино\\Part 10.mkv", "Кино\\Part 9.mkv", "Кино\\song.flac", "Кино\\notes.txt",
                           "Кино\\new\nline.mp3"})
    MakeFile(name, 1);
  // A folder named like a film must not be listed as media.
  MakeDir("Кино\\more.mp4");
  const auto entries = platform::DirectoryEntries::Read(Path("Кино"));
  // Entries come in the order of the listing, with case ignored and numbers compared as numbers,
  // so Part 9 is before Part 10. The length -1 means unknown. Titles stay in plain UTF-8, while
  // the path in each address is percent-encoded from the root down.
  EXPECT_EQ(MakePlaylist(Path("Кино"), config_.RootPath, entries, "http://192.168.1.5:8080", 1),
            "#EXTM3U\n"
            "#EXTINF:-1,new line.mp3\nhttp://192.168.1.5:8080/%D0%9A%D0%B8%D0%BD%D0%BE/new%0Aline.mp3\n"
            "#EXTINF:-1,Part 9.mkv\nhttp://192.168.1.5:8080/%D0%9A%D0%B8%D0%BD%D0%BE/Part%209.mkv\n"
            "#EXTINF:-1,Part 10.mkv\nhttp://192.168.1.5:8080/%D0%9A%D0%B8%D0%BD%D0%BE/Part%2010.mkv\n"
            "#EXTINF:-1,song.flac\nhttp://192.168.1.5:8080/%D0%9A%D0%B8%D0%BD%D0%BE/song.flac\n");
}

}  // namespace
