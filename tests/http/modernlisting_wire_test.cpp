// The modern listing on the wire: ListingStyle picks the page, every row's link
// text equals its relative link (Kodi's rule) and that link serves the entry,
// the sort queries order the rows; the player page, a SubRip subtitle as
// WebVTT and the folder's playlist, head and body.
#include <sys/stat.h>
#include <utime.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/httpdates.h"
#include "support/serverfixture.h"

using testsupport::RawClient;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

// A reply that has no blank line goes whole into head and leaves body empty, so the failing check
// prints what came.
struct Reply {
  std::string head;  // up to and with the blank line, dates masked
  std::string body;
};

// One request on a connection of its own. The added Connection: close makes the server end the
// stream, which is what ReadUntilClose waits for. Each line in fields must bring its own CRLF,
// since the Connection line is joined straight on. The checks are EXPECT because ASSERT can't be
// used in a function that returns a value, so after a failed connect the rest still runs.
Reply Ask(int port, const std::string& target, const std::string& fields = "Host: 127.0.0.1\r\n",
          const std::string& method = "GET") {
  RawClient c;
  EXPECT_TRUE(c.Connect(port));
  EXPECT_TRUE(c.Send(method + " " + target + " HTTP/1.1\r\n" + fields + "Connection: close\r\n\r\n"));
  // The mask goes on before the split, so a whole head can be compared as one string with kAnyDate
  // in place of the date.
  const std::string got = testsupport::MaskDates(c.ReadUntilClose());
  const size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return {got, {}};
  return {got.substr(0, end + 4), got.substr(end + 4)};
}

// &amp; comes last so that it can't make a new reference for the others to take: "&amp;lt;" ends
// as the text "&lt;", where the other order would give "<". Each replacement shortens the text, so
// the inner loop ends.
std::string Unescape(std::string text) {
  static const std::pair<std::string, std::string> refs[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [ref, ch] : refs)
    for (size_t at; (at = text.find(ref)) != std::string::npos;) text.replace(at, ref.size(), ch);
  return text;
}

// Turns %XX into the byte itself, so "%D0%92" gives the two UTF-8 bytes of one Cyrillic letter. A
// '%' with fewer than two characters after it is copied as it is, and a '+' stays a plus. If no
// hex digit follows the '%', std::stoi throws and the test fails.
std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The rows' name links: {href, text as shown}.
std::vector<std::pair<std::string, std::string>> RowLinks(const std::string& page) {
  // Group 1 is the href and group 2 the shown text, both still escaped. A raw '<' in a name or a
  // raw quote in an href breaks the match, so that row goes missing and the count or order checks
  // notice it.
  static const std::regex row(R"re(<tr><td class="n"><svg[^>]*><use[^>]*/></svg><a (?:class="v" )?href="([^"]*)">([^<]*)</a>)re");
  std::vector<std::pair<std::string, std::string>> links;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it)
    links.emplace_back((*it)[1], (*it)[2]);
  return links;
}

std::vector<std::string> RowNames(const std::string& page) {
  std::vector<std::string> names;
  for (const auto& [href, text] : RowLinks(page)) names.push_back(Unescape(text));
  return names;
}

// Spelled as bytes, so the name on disk is UTF-8 whatever the compiler's source charset.
// kVideoLink holds the same ten bytes percent-encoded, with a slash at both ends so that an href
// or a query can be appended directly.
const std::string kVideo = "\xD0\x92\xD0\xB8\xD0\xB4\xD0\xB5\xD0\xBE";  // "Видео"
const std::string kVideoLink = "/%D0%92%D0%B8%D0%B4%D0%B5%D0%BE/";

// root is declared before server because the server's setup reads root.path(), and members are
// destroyed in reverse order, so the server goes before its folder. Both exist before SetUp runs,
// so the files appear under a server already made.
class ModernListingWire : public ::testing::Test {
 protected:
  // Sizes and times are picked for the sort test: the seven sizes all differ (film.srt has 42
  // bytes, film.ru.srt 35), while the two subtitles share the time 2000 to make a tie.
  void SetUp() override {
    ASSERT_EQ(::mkdir(root.file(kVideo).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(root.file(kVideo + "/Сезон 1").c_str(), 0755), 0);
    Put(kVideo + "/film.webm", std::string(3000, 'v'), 3000);
    // "Привет" in Windows-1251.
    Put(kVideo + "/film.srt", "1\r\n00:00:01,000 --> 00:00:02,500\r\n\xcf\xf0\xe8\xe2\xe5\xf2\r\n", 2000);
    Put(kVideo + "/film.ru.srt", "1\n00:00:01,000 --> 00:00:02,000\nru\n", 2000);
    // This name and the next carry the characters that need escaping in HTML, in a URL or in both.
    Put(kVideo + "/a&b <c> 'd\".mp4", std::string(100, 'm'), 5000);
    Put(kVideo + "/50% #1?.txt", "text", 1000);
    // With 10 and 9, plain text order and number order disagree, so the name sort shows which one
    // is used.
    Put(kVideo + "/Фото 10.jpg", std::string(20, 'p'), 4000);
    Put(kVideo + "/Фото 9.jpg", std::string(10, 'p'), 6000);
    Put("notes.txt", "plain notes\n", 1000);
  }
  // The time is set after the write, since writing would move it to the present. The function
  // returns void because ASSERT needs that, and a failed ASSERT leaves only Put, not SetUp.
  void Put(const std::string& name, const std::string& contents, time_t when) {
    const std::string path = root.write(name, contents);
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  }
  TempDir root;
  TestServer<> server{[this](TServerHost& h) {
    h.RootPath = root.path();
    h.ListingStyle = 1;
    h.LogConnects = false;
    h.LogSessions = false;
  }};
};

// Style 7 stands for a value that names no page: it gets the same one as 0.
TEST_F(ModernListingWire, ListingStylePicksThePage) {
  const struct {
    int32_t style;
    const char* starts;
  } cases[] = {{0, "<html><head><title>Catalog contents</title>"}, {1, "<!doctype html>\n<html lang=\"en\">"},
               {7, "<html><head><title>Catalog contents</title>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    // Set while the server runs, so the page has to follow the value at the time of the request.
    server.host().ListingStyle = c.style;
    const Reply r = Ask(server.port(), "/");
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(r.head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_TRUE(r.body.starts_with(c.starts)) << r.body.substr(0, 80);
  }
}

TEST_F(ModernListingWire, EveryRowLinksByItsTextAndTheLinkServesTheEntry) {
  const Reply page = Ask(server.port(), kVideoLink);
  const auto links = RowLinks(page.body);
  // Seven files and the one subfolder.
  ASSERT_EQ(links.size(), 8u) << page.body;
  for (const auto& [href, text] : links) {
    SCOPED_TRACE(href);
    EXPECT_EQ(Decode(href), Unescape(text));
    // A file's href may hold none of these characters raw, and a folder's only the slash at its
    // very end. A slash any earlier would be found first and give a smaller index.
    EXPECT_EQ(href.find_first_of("/?#\"<>&' ", 0), href.back() == '/' ? href.size() - 1 : std::string::npos);
    const Reply entry = Ask(server.port(), kVideoLink + href);
    EXPECT_EQ(entry.head.substr(0, entry.head.find("\r\n")), "HTTP/1.1 200 OK");
    // A folder answers with its own listing, so only its status is checked.
    if (href.back() != '/') EXPECT_EQ(entry.body, root.read(kVideo + "/" + Unescape(text)));
  }
}

// Size and date run downwards unless order=asc is given, while name runs upwards. On equal dates
// the name decides, still upwards: film.ru.srt stands before film.srt under ?sort=date. The last
// query shows that the order of the words is free and that view=list doesn't disturb the sort.
TEST_F(ModernListingWire, SortQueriesOrderTheRows) {
  const std::string folder = "Сезон 1/";
  const struct {
    const char* query;
    std::vector<std::string> files;
  } cases[] = {
      {"", {"50% #1?.txt", "a&b <c> 'd\".mp4", "film.ru.srt", "film.srt", "film.webm", "Фото 9.jpg", "Фото 10.jpg"}},
      {"?sort=size", {"film.webm", "a&b <c> 'd\".mp4", "film.srt", "film.ru.srt", "Фото 10.jpg", "Фото 9.jpg",
                      "50% #1?.txt"}},
      {"?sort=size&order=asc", {"50% #1?.txt", "Фото 9.jpg", "Фото 10.jpg", "film.ru.srt", "film.srt",
                                "a&b <c> 'd\".mp4", "film.webm"}},
      {"?sort=date", {"Фото 9.jpg", "a&b <c> 'd\".mp4", "Фото 10.jpg", "film.webm", "film.ru.srt", "film.srt",
                      "50% #1?.txt"}},
      {"?order=desc&sort=name&view=list",
       {"Фото 10.jpg", "Фото 9.jpg", "film.webm", "film.srt", "film.ru.srt", "a&b <c> 'd\".mp4", "50% #1?.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // The folder leads in each of the orders, the descending ones too.
    std::vector<std::string> want{folder};
    want.insert(want.end(), c.files.begin(), c.files.end());
    EXPECT_EQ(RowNames(Ask(server.port(), kVideoLink + c.query).body), want);
  }
}

TEST_F(ModernListingWire, MediaAnswers) {
  // The cue number is dropped, the comma in the times becomes a dot, CRLF becomes LF and the
  // Windows-1251 bytes come out as UTF-8. Content-Length must therefore count the converted text,
  // not the file.
  const std::string vtt = "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nПривет\n\n";
  const Reply subtitle = Ask(server.port(), kVideoLink + "film.srt?vtt");
  EXPECT_EQ(subtitle.head, "HTTP/1.1 200 OK\r\nDate: " + std::string(testsupport::kAnyDate) +
                               "\r\nContent-Type: text/vtt; charset=utf-8\r\nCache-Control: no-store\r\n"
                               "Connection: close\r\nContent-Length: " + std::to_string(vtt.size()) + "\r\n\r\n");
  EXPECT_EQ(subtitle.body, vtt);
  const Reply head = Ask(server.port(), kVideoLink + "film.srt?vtt", "Host: 127.0.0.1\r\n", "HEAD");
  // HEAD gives the same fields, Content-Length included, and no body.
  EXPECT_EQ(head.head, subtitle.head);
  EXPECT_EQ(head.body, "");

  const Reply player = Ask(server.port(), kVideoLink + "film.webm?play");
  EXPECT_NE(player.head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  // The subtitle with exactly the film's name comes first, is the default and is labelled by its
  // file name. For film.ru.srt the part between the film's name and .srt becomes both label and
  // language.
  EXPECT_NE(player.body.find("<video id=\"player\" controls playsinline preload=\"metadata\" src=\"film.webm\">\n"
                             "<track kind=\"subtitles\" src=\"film.srt?vtt\" label=\"film.srt\" default>\n"
                             "<track kind=\"subtitles\" src=\"film.ru.srt?vtt\" label=\"ru\" srclang=\"ru\">\n"
                             "</video>"),
            std::string::npos)
      << player.body;

  // Only the two videos are listed, in name order. ORIGIN is a mark that the loop below replaces
  // for each host.
  const std::string list = "#EXTM3U\n#EXTINF:-1,a&b <c> 'd\".mp4\nORIGIN" + kVideoLink +
                           "a%26b%20%3Cc%3E%20%27d%22.mp4\n#EXTINF:-1,film.webm\nORIGIN" + kVideoLink + "film.webm\n";
  // A Host value with a quote in it is not used for links: the origin is then empty and each link
  // starts at the slash.
  const struct {
    const char* host;
    const char* origin;
  } hosts[] = {{"Host: media.lan:8080\r\n", "http://media.lan:8080"}, {"Host: a\"b\r\n", ""}};
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.host);
    const Reply playlist = Ask(server.port(), kVideoLink + "?m3u", h.host);
    std::string want = list;
    for (size_t at; (at = want.find("ORIGIN")) != std::string::npos;) want.replace(at, 6, h.origin);
    EXPECT_EQ(playlist.body, want);
    // The plain filename has one underscore for each of the five letters, not for each of the ten
    // bytes. The true name travels in filename*.
    EXPECT_NE(playlist.head.find("\r\nContent-Type: audio/x-mpegurl; charset=utf-8\r\nContent-Disposition: attachment; "
                                 "filename=\"_____.m3u8\"; filename*=UTF-8''%D0%92%D0%B8%D0%B4%D0%B5%D0%BE.m3u8\r\n"),
              std::string::npos)
        << playlist.head;
  }

  // The words ask nothing of the wrong kind of file: it goes as it is.
  for (const char* target : {"/notes.txt?play", "/notes.txt?vtt"}) {
    SCOPED_TRACE(target);
    const Reply plain = Ask(server.port(), target);
    EXPECT_NE(plain.head.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << plain.head;
    EXPECT_EQ(plain.body, "plain notes\n");
  }
}

}  // namespace
