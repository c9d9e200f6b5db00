// The catalog page: its exact bytes for a small fixture, the links and sizes of
// its rows, and links that map back to the entries they list.
#include "doctree/catalogpage.h"

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doctree/urltopath.h"
#include "doctreefixture.h"

namespace {

const std::string kStyleHead =
    "<html><head><title>Catalog contents</title><style type=\"text/css\">\n"
    "td, th {text-align:center}\n"
    "td.fname {font-family:monospace}\n"
    "td.fsize {letter-spacing:2px; font-size:8pt}\n"
    "</style></head><body>\n";
const std::string kTableStart = "<h1>THE CATALOG</h1>\n<table width=100%><thead><th>File<th>Size</thead>\n";
const std::string kEnd = "</table>\n</body></html>";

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

// Names of the kinds the link encoding is meant for: ASCII other than "%", "|",
// "*", "\" and "/", spaces and Russian letters, with no two dots together and
// no leading dot (that would make the entry hidden).
std::string RandomName(std::mt19937& rng) {
  static const std::string alphabet = [] {
    std::string a;
    for (int c = 0x20; c < 0x7F; ++c)
      if (c != '%' && c != '|' && c != '*' && c != '\\' && c != '/') a += static_cast<char>(c);
    for (int c = 0xC0; c <= 0xFF; ++c) a += static_cast<char>(c);
    a += "\xA8\xB8    ";
    return a;
  }();
  std::uniform_int_distribution<size_t> len(1, 24), pick(0, alphabet.size() - 1);
  std::string name;
  for (size_t n = len(rng); name.size() < n;) {
    char c = alphabet[pick(rng)];
    if (c == '.' && (name.empty() || name.back() == '.')) continue;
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
      {"ASCII marks kept", "\\50%?#&\"'<>.txt", "/50%?#&\"'<>.txt"},
      {"first and last of A to p", "\\\xC0\xEF", "/%D0%90%D0%BF"},
      {"first and last of r to ya", "\\\xF0\xFF", "/%D1%80%D1%8F"},
      {"Photo", "\\\xD4\xEE\xF2\xEE", "/%D0%A4%D0%BE%D1%82%D0%BE"},
      {"capital Yo", "\\\xA8", "/%D0%81"},
      {"small yo", "\\\xB8", "/%D1%91"},
      {"number sign written as Yo", "\\\xB9", "/%D0%81"},
      {"other high bytes written as Yo", "\\\x80\xBF", "/%D0%81%D0%81"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeUrlPath(c.path), c.url) << c.name;
}

TEST(SizeText, Halves) {
  EXPECT_EQ(SizeText(0, 0), "0");
  EXPECT_EQ(SizeText(0, 4294967295u), "4294967295");
  EXPECT_EQ(SizeText(1, 0), "1 * 2^32 + 0");
  EXPECT_EQ(SizeText(1, 1073741824u), "1 * 2^32 + 1073741824");
}

// Every link the encoder makes for such names maps back to the path it names.
TEST(EncodeUrlPath, RoundTripsThroughTheMapping) {
  const std::string root = "C:\\srv";
  std::mt19937 rng(20261220);
  for (int i = 0; i < 20000; ++i) {
    std::string below;
    for (int depth = 1 + i % 3; depth > 0; --depth) below += "\\" + RandomName(rng);
    const std::string url = EncodeUrlPath(below);
    ASSERT_EQ(MapUrlToPath(root, url), root + below) << url;
    ASSERT_EQ(MapUrlToPath(root, url + "/"), root + below) << url;
  }
}

TEST_F(DocTreeFixture, PageBytesOfTheRootAndBelow) {
  MakeFile("50%.txt", 3);
  MakeFile("a b.txt", 10);
  MakeDir("docs");
  MakeDir("\xD4\xEE\xF2\xEE");
  MakeFile(".hidden", 1);
  MakeDir(".hiddendir");
  MakeFile("x&<>\"y.txt");
  MakeFile("\xB9.txt");

  // Rows follow case-blind name order: the letters Ef (U+0424) before the number sign (U+2116).
  const std::string rootRows = Row("/50%.txt", "50%.txt", "3") + Row("/a%20b.txt", "a b.txt", "10") +
                               Row("/docs/", "docs", "/CATALOG/") +
                               Row("/x&amp;&lt;&gt;&quot;y.txt", "x&amp;&lt;&gt;&quot;y.txt", "0") +
                               Row("/%D0%A4%D0%BE%D1%82%D0%BE/", "\xD4\xEE\xF2\xEE", "/CATALOG/") +
                               Row("/%D0%81.txt", "\xB9.txt", "0");
  EXPECT_EQ(tree_.MakeCatalogPage(Path("")), kStyleHead + kTableStart + rootRows + kEnd);

  config_.IndexCssURL = "http://example.com/s.css";
  const std::string cssHead =
      "<html><head><title>Catalog contents</title>\n<link rel=\"stylesheet\" type=\"text/css\" "
      "href=\"http://example.com/s.css\">\n</head><body>\n";
  EXPECT_EQ(tree_.MakeCatalogPage(Path("")), cssHead + kTableStart + rootRows + kEnd);
  EXPECT_EQ(tree_.MakeCatalogPage(Path("docs")), cssHead + kTableStart + Row("/docs/../", "..", "/CATALOG/") + kEnd);
}

TEST_F(DocTreeFixture, ParentRowOnlyBelowTheRoot) {
  MakeDir("\xD4\xEE\xF2\xEE");
  MakeDir("\xD4\xEE\xF2\xEE\\2026");
  const std::string head = kStyleHead + kTableStart;
  // An empty root shows no rows and no empty-catalog row.
  config_.RootPath = Path("\xD4\xEE\xF2\xEE\\2026");
  EXPECT_EQ(tree_.MakeCatalogPage(config_.RootPath), head + kEnd);
  config_.RootPath = basePath_ + "/root";
  EXPECT_EQ(tree_.MakeCatalogPage(Path("\xD4\xEE\xF2\xEE")),
            head + Row("/%D0%A4%D0%BE%D1%82%D0%BE/../", "..", "/CATALOG/") +
                Row("/%D0%A4%D0%BE%D1%82%D0%BE/2026/", "2026", "/CATALOG/") + kEnd);
  EXPECT_EQ(tree_.MakeCatalogPage(Path("\xD4\xEE\xF2\xEE\\2026")),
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
  EXPECT_EQ(tree_.PathToUrl("D:\\x", "a b"), "/ERROR/D:/x/a%20b");
  std::ifstream log(programDir_.path() + "/ambrel.log", std::ios::binary);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("ERROR: D:\\x\\a b doesnt contain root path\n"), std::string::npos);
}

// Following any link of a listing reaches the entry it lists.
TEST_F(DocTreeFixture, ListedLinksMapBackToTheirEntries) {
  const std::string dir = "\xCF\xE0\xEF\xEA\xE0 1";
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
    const std::string name = HtmlUnescape(row.name);
    if (name == "..") continue;
    listed.insert(name);
    const std::string mapped = tree_.UrlToPath(HtmlUnescape(row.href));
    EXPECT_EQ(mapped, Path(dir + "\\" + name)) << row.href;
    EXPECT_TRUE(platform::FileExists(mapped) || platform::DirectoryExists(mapped)) << row.href;
  }
  EXPECT_EQ(listed, made);
}

// Names outside the kinds the pair is meant for are listed, but their links map
// to other paths, so following one finds nothing there.
TEST_F(DocTreeFixture, NamesWhoseLinksMissThem) {
  // Linux names, as another program may have made them.
  const std::string names[] = {"a|b", "a*b", "a..b", "a\\b", "50%20.txt", "%D0%90", "%41bcd", "\xE2\x84\x96 1",
                               "\xC2\xABq\xC2\xBB", "\xD1\x96", "caf\xC3\xA9", "bad\xFF"};
  for (const std::string& name : names) {
    platform::UniqueFd fd(::open((basePath_ + "/root/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd) << name;
  }
  const auto rows = Rows(tree_.MakeCatalogPage(Path("")));
  ASSERT_EQ(rows.size(), std::size(names));
  for (const auto& row : rows) EXPECT_FALSE(platform::FileExists(tree_.UrlToPath(HtmlUnescape(row.href)))) << row.href;
}

// The rows a listing builds in place are the rows PathToUrl and the escaper make
// one entry at a time, for names of every byte and a directory whose own path
// needs encoding and escaping.
TEST_F(DocTreeFixture, RowsAreWhatPathToUrlAndTheEscaperGive) {
  const std::string dir = "a&\"<b> c\xC0\xB9";
  MakeDir(dir);
  std::set<std::string> names;
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == '/' || b == '\\' || b == '.' || b == 0x98) continue;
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
    AppendHtmlEscaped(out, text);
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
