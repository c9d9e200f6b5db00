// The catalog page: its exact bytes for a small fixture, the links and sizes of
// its rows, and links that map back to the entries they list.
#include "doctree/catalogpage.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doctree/urltopath.h"
#include "sys/charset.h"
#include "doctreefixture.h"

namespace {

const std::string kViewport = "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
const std::string kStyleHead =
    "<html><head><title>Catalog contents</title>" + kViewport + "<style type=\"text/css\">\n"
    "td, th {text-align:center}\n"
    "td.fname {font-family:monospace}\n"
    "td.fsize {letter-spacing:2px; font-size:8pt}\n"
    "</style></head><body>\n";
const std::string kTableStart = "<h1>THE CATALOG</h1>\n<table width=100%><thead><th>File<th>Size</thead>\n";
// Folders are offered as .zip downloads unless the option is off.
const std::string kEnd = "</table>\n<p><a href=\"?zip\">Download this folder (.zip)</a></p>\n</body></html>";

std::string Row(const std::string& href, const std::string& name, const std::string& size) {
  return "<tr><td class=\"fname\"><a href=\"" + href + "\">" + name + "</a><td class=\"fsize\">" + size + "</tr>\n";
}

std::string HtmlUnescape(std::string text) {
  const std::pair<const char*, const char*> refs[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [ref, ch] : refs) {
      if (text.compare(i, std::char_traits<char>::length(ref), ref) == 0) {
        out += ch;
        i += std::char_traits<char>::length(ref);
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

struct ListedRow {
  std::string href, name, size;  // as the page holds them
};

std::vector<ListedRow> Rows(const std::string& page) {
  static const std::string open = "<tr><td class=\"fname\"><a href=\"", mid = "\">", sizeAt = "</a><td class=\"fsize\">";
  std::vector<ListedRow> rows;
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
    at += open.size();
    size_t q = page.find(mid, at), s = page.find(sizeAt, q), e = page.find("</tr>\n", s);
    rows.push_back({page.substr(at, q - at), page.substr(q + mid.size(), s - q - mid.size()),
                    page.substr(s + sizeAt.size(), e - s - sizeAt.size())});
    at = e;
  }
  return rows;
}

// Names of every kind a link reaches: any byte but NUL, "|", "*", "\" and "/"
// (so also "%", "?", "#", control bytes and bytes that are not UTF-8), whole
// UTF-8 letters and spaces, with no two dots together and no leading dot (that
// would make the entry hidden).
std::string RandomName(std::mt19937& rng) {
  static const std::string alphabet = [] {
    std::string a;
    for (int c = 0x01; c <= 0xFF; ++c)
      if (c != '|' && c != '*' && c != '\\' && c != '/') a += static_cast<char>(c);
    a += "%%%??##    ";
    return a;
  }();
  static const std::string letters[] = {"\xD0\x81", "\xD1\x97", "\xC3\xA9", "\xE5\xAE\xB6", "\xF0\x9F\x98\x80"};
  std::uniform_int_distribution<size_t> len(1, 24), pick(0, alphabet.size() - 1);
  std::string name;
  for (size_t n = len(rng); name.size() < n;) {
    const char c = alphabet[pick(rng)];
    if (c == '.' && (name.empty() || name.back() == '.')) continue;
    if (c == '~')
      name += letters[pick(rng) % std::size(letters)];
    else
      name += c;
  }
  return name;
}

}  // namespace

TEST(EncodeUrlPath, Table) {
  struct Case {
    const char* name;
    std::string path, url;
  } cases[] = {
      {"separators and a space", "\\a b\\c", "/a%20b/c"},
      {"unreserved bytes kept", "\\AZaz09-._~", "/AZaz09-._~"},
      {"ASCII marks escaped", "\\50%?#&\"'<>", "/50%25%3F%23%26%22%27%3C%3E"},
      {"marks homes use", "\\+;,=@$!()[]{}^`", "/%2B%3B%2C%3D%40%24%21%28%29%5B%5D%7B%7D%5E%60"},
      {"percent before hex digits", "\\%41%D0", "/%2541%25D0"},
      {"control bytes and DEL", std::string("\\\x01\x1F\x7F", 4), "/%01%1F%7F"},
      {"Russian letters", "\\" "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE", "/%D0%A4%D0%BE%D1%82%D0%BE"},
      {"capital Yo and small yo", "\\\xD0\x81\xD1\x91", "/%D0%81%D1%91"},
      {"Ukrainian letters", "\\\xD1\x97\xD1\x94\xD2\x91", "/%D1%97%D1%94%D2%91"},
      {"number sign", "\\\xE2\x84\x96", "/%E2%84%96"},
      {"CJK", "\\\xE5\xAE\xB6", "/%E5%AE%B6"},
      {"emoji", "\\\xF0\x9F\x98\x80", "/%F0%9F%98%80"},
      {"bytes that are not UTF-8", "\\\x80\xBF\xFF", "/%80%BF%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeUrlPath(c.path), c.url) << c.name;
}

TEST(SizeText, Halves) {
  EXPECT_EQ(SizeText(0, 0), "0");
  EXPECT_EQ(SizeText(0, 4294967295u), "4294967295");
  EXPECT_EQ(SizeText(1, 0), "1 * 2^32 + 0");
  EXPECT_EQ(SizeText(1, 1073741824u), "1 * 2^32 + 1073741824");
}

// Every link the encoder makes for such names is plain ASCII and maps back to
// the path it names, followed by a slash or a query or not.
TEST(EncodeUrlPath, RoundTripsThroughTheMapping) {
  const std::string root = "C:\\srv";
  std::mt19937 rng(20261220);
  for (int i = 0; i < 20000; ++i) {
    std::string below;
    for (int depth = 1 + i % 3; depth > 0; --depth) below += "\\" + RandomName(rng);
    const std::string url = EncodeUrlPath(below);
    for (char c : url) ASSERT_TRUE(c > 0x20 && c < 0x7F && c != '"' && c != '&' && c != '<' && c != '>') << url;
    ASSERT_EQ(MapUrlToPath(root, url), root + below) << url;
    ASSERT_EQ(MapUrlToPath(root, url + "/"), root + below) << url;
    ASSERT_EQ(MapUrlToPath(root, url + "?v=2/.."), root + below) << url;
  }
}

TEST_F(DocTreeFixture, PageBytesOfTheRootAndBelow) {
  MakeFile("50%.txt", 3);
  MakeFile("a b.txt", 10);
  MakeDir("docs");
  MakeDir("\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE");
  MakeFile(".hidden", 1);
  MakeDir(".hiddendir");
  MakeFile("x&<>\"y.txt");
  MakeFile("\xE2\x84\x96.txt");
  MakeFile("bad\xFF.txt", 2);

  // Rows follow case-blind name order: the letters Ef (U+0424) before the number sign (U+2116).
  const std::string rootRows = Row("/50%25.txt", "50%.txt", "3") + Row("/a%20b.txt", "a b.txt", "10") +
                               Row("/bad%FF.txt", "bad\xEF\xBF\xBD.txt", "2") + Row("/docs/", "docs", "/CATALOG/") +
                               Row("/x%26%3C%3E%22y.txt", "x&amp;&lt;&gt;&quot;y.txt", "0") +
                               Row("/%D0%A4%D0%BE%D1%82%D0%BE/", "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE", "/CATALOG/") +
                               Row("/%E2%84%96.txt", "\xE2\x84\x96.txt", "0");
  EXPECT_EQ(tree_.MakeCatalogPage(Path("")), kStyleHead + kTableStart + rootRows + kEnd);

  config_.IndexCssURL = "http://example.com/s.css";
  const std::string cssHead =
      "<html><head><title>Catalog contents</title>" + kViewport + "\n<link rel=\"stylesheet\" type=\"text/css\" "
      "href=\"http://example.com/s.css\">\n</head><body>\n";
  EXPECT_EQ(tree_.MakeCatalogPage(Path("")), cssHead + kTableStart + rootRows + kEnd);
  EXPECT_EQ(tree_.MakeCatalogPage(Path("docs")), cssHead + kTableStart + Row("/docs/../", "..", "/CATALOG/") + kEnd);

  // The archive's link speaks the interface language, and goes with the option.
  config_.Language = 0;
  EXPECT_EQ(tree_.MakeCatalogPage(Path("docs")), cssHead + kTableStart + Row("/docs/../", "..", "/CATALOG/") +
                                                     "</table>\n<p><a href=\"?zip\">Скачать эту папку (.zip)</a></p>\n"
                                                     "</body></html>");
  config_.ZipFolders = false;
  EXPECT_EQ(tree_.MakeCatalogPage(Path("docs")),
            cssHead + kTableStart + Row("/docs/../", "..", "/CATALOG/") + "</table>\n</body></html>");
}

TEST_F(DocTreeFixture, ParentRowOnlyBelowTheRoot) {
  MakeDir("\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE");
  MakeDir("\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE\\2026");
  const std::string head = kStyleHead + kTableStart;
  // An empty root shows no rows and no empty-catalog row.
  config_.RootPath = Path("\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE\\2026");
  EXPECT_EQ(tree_.MakeCatalogPage(config_.RootPath), head + kEnd);
  config_.RootPath = basePath_ + "/root";
  EXPECT_EQ(tree_.MakeCatalogPage(Path("\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE")),
            head + Row("/%D0%A4%D0%BE%D1%82%D0%BE/../", "..", "/CATALOG/") +
                Row("/%D0%A4%D0%BE%D1%82%D0%BE/2026/", "2026", "/CATALOG/") + kEnd);
  EXPECT_EQ(tree_.MakeCatalogPage(Path("\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE\\2026")),
            head + Row("/%D0%A4%D0%BE%D1%82%D0%BE/2026/../", "..", "/CATALOG/") + kEnd);
  // The comparison with the root is exact: the root's path with a final separator is below it.
  EXPECT_EQ(Rows(tree_.MakeCatalogPage(tree_.UrlToPath("//"))).front().name, "..");
}

TEST_F(DocTreeFixture, DirectoriesThatCannotBeReadGiveTheEmptyCatalogRow) {
  MakeFile("file");
  const std::string page = kStyleHead + kTableStart + "<tr><td colspan=\"*\"><i>empty catalog</i></tr>" + kEnd;
  EXPECT_EQ(tree_.MakeCatalogPage(Path("missing")), page);
  EXPECT_EQ(tree_.MakeCatalogPage(Path("file")), page);
}

TEST_F(DocTreeFixture, SizesAroundFourGigabytes) {
  MakeFile("max32", 4294967295LL);
  MakeFile("two32", 4294967296LL);
  const auto rows = Rows(tree_.MakeCatalogPage(Path("")));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size, "4294967295");
  EXPECT_EQ(rows[1].size, "1 * 2^32 + 0");
}

TEST_F(DocTreeFixture, LinkOutsideTheRootIsAnErrorLink) {
  config_.RootPath = "C:\\srv";
  EXPECT_EQ(tree_.PathToUrl("D:\\x", "a b"), "/ERROR/D%3A/x/a%20b");
  std::ifstream log(programDir_.path() + "/ambrel.log", std::ios::binary);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("ERROR: D:\\x\\a b doesnt contain root path\n"), std::string::npos);
}

// Following any link of a listing reaches the entry it lists.
TEST_F(DocTreeFixture, ListedLinksMapBackToTheirEntries) {
  const std::string dir = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0 1";
  MakeDir(dir);
  std::mt19937 rng(4);
  std::set<std::string> made;
  while (made.size() < 300) {
    std::string name = RandomName(rng);
    if (made.insert(name).second) {
      if (made.size() % 5 == 0)
        MakeDir(dir + "\\" + name);
      else
        MakeFile(dir + "\\" + name);
    }
  }
  std::set<std::string> listed;
  for (const auto& row : Rows(tree_.MakeCatalogPage(Path(dir)))) {
    if (row.name == "..") continue;
    // The link names the entry; the shown name is its text, U+FFFD for bytes that are not UTF-8.
    const std::string mapped = tree_.UrlToPath(row.href);
    ASSERT_EQ(mapped.compare(0, Path(dir).size() + 1, Path(dir) + "\\"), 0) << row.href;
    const std::string name = mapped.substr(Path(dir).size() + 1);
    listed.insert(name);
    EXPECT_EQ(HtmlUnescape(row.name), platform::ShownUtf8(name)) << row.href;
    EXPECT_TRUE(platform::FileExists(mapped) || platform::DirectoryExists(mapped)) << row.href;
  }
  EXPECT_EQ(listed, made);
}

// Names of every kind homes hold are listed with links that reach them, dots
// together included; only names holding "|", "*" or "\" are listed with links
// that the path rules fold elsewhere, so following one finds nothing there.
TEST_F(DocTreeFixture, NamesReachedAndNamesMissed) {
  // Linux names, as another program may have made them.
  const std::string reached[] = {"50%20.txt", "%D0%90", "%41bcd", "a?b", "a#b", "\xE2\x84\x96 1", "\xC2\xABq\xC2\xBB",
                                 "\xD1\x96", "caf\xC3\xA9", "bad\xFF", "\xE5\xAE\xB6", "\xF0\x9F\x98\x80",
                                 "Case", "CASE", "case", "a..b", "x..", "\xD0\x9B\xD0\xB5\xD1\x82\xD0\xBE... 2023.jpg",
                                 "Wait..what.mp4"};
  const std::string missed[] = {"a|b", "a*b", "a\\b"};
  std::vector<std::string> all(std::begin(reached), std::end(reached));
  all.insert(all.end(), std::begin(missed), std::end(missed));
  for (const std::string& name : all) {
    platform::UniqueFd fd(::open((basePath_ + "/root/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd) << name;
  }
  const auto rows = Rows(tree_.MakeCatalogPage(Path("")));
  ASSERT_EQ(rows.size(), all.size());
  std::set<std::string> reachedNames;
  size_t misses = 0;
  for (const auto& row : rows) {
    const std::string mapped = tree_.UrlToPath(row.href);
    if (platform::FileExists(mapped))
      reachedNames.insert(mapped.substr(config_.RootPath.size() + 1));
    else
      ++misses;
  }
  EXPECT_EQ(reachedNames, std::set<std::string>(std::begin(reached), std::end(reached)));
  EXPECT_EQ(misses, std::size(missed));
}

// The rows a listing builds in place are the rows PathToUrl and the escaper make
// one entry at a time, for names of every byte and a directory whose own path
// needs encoding and escaping.
TEST_F(DocTreeFixture, RowsAreWhatPathToUrlAndTheEscaperGive) {
  const std::string dir = "a&\"<b> c\xC0\xB9\xD1\x97";
  MakeDir(dir);
  std::set<std::string> names;
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == '/' || b == '\\' || b == '.') continue;
    names.insert("n" + std::string(1, static_cast<char>(b)) + "x");
  }
  names.insert("sub dir&");
  for (const std::string& name : names) {
    if (name == "sub dir&")
      MakeDir(dir + "\\" + name);
    else
      MakeFile(dir + "\\" + name, name.size());
  }
  std::string expected;
  auto link = [&](const std::string& name, bool isDir) {
    std::string escaped;
    AppendHtmlEscaped(escaped, tree_.PathToUrl(Path(dir), name) + (isDir ? "/" : ""));
    return escaped;
  };
  auto escaped = [](const std::string& text) {
    std::string out;
    AppendHtmlEscaped(out, platform::ShownUtf8(text));
    return out;
  };
  expected += Row(link("..", true), "..", "/CATALOG/");
  platform::FindSearch search;
  platform::WIN32_FIND_DATA data;
  ASSERT_TRUE(search.First(Path(dir) + "\\*", data));
  std::vector<std::string> order;
  while (search.Next(data))
    if (data.cFileName != "..") order.push_back(data.cFileName);
  ASSERT_EQ(order.size(), names.size());
  for (const std::string& name : order) {
    const bool isDir = name == "sub dir&";
    expected += Row(link(name, isDir), escaped(name), isDir ? "/CATALOG/" : std::to_string(name.size()));
  }
  EXPECT_EQ(tree_.MakeCatalogPage(Path(dir)), kStyleHead + kTableStart + expected + kEnd);
}

// A directory outside the root lists error links, and every entry read, shown or
// not, logs that it misses the root.
TEST_F(DocTreeFixture, ListingOutsideTheRootGivesErrorLinks) {
  MakeDir("out");
  MakeFile("out\\a b");
  MakeFile("out\\.hidden");
  const std::string dirPath = Path("out");
  config_.RootPath = Path("elsewhere");
  EXPECT_EQ(tree_.MakeCatalogPage(dirPath),
            kStyleHead + kTableStart + Row("/ERROR/" + EncodeUrlPath(dirPath + "\\..") + "/", "..", "/CATALOG/") +
                Row("/ERROR/" + EncodeUrlPath(dirPath + "\\a b"), "a b", "0") + kEnd);
  std::ifstream log(programDir_.path() + "/ambrel.log", std::ios::binary);
  std::stringstream text;
  text << log.rdbuf();
  for (const char* name : {".", "..", ".hidden", "a b"})
    EXPECT_NE(text.str().find("ERROR: " + dirPath + "\\" + name + " doesnt contain root path\n"), std::string::npos)
        << name;
}
