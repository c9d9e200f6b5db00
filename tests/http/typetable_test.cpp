// The content-type table and its lookup by file name.
#include "http/typetable.h"

#include <gtest/gtest.h>

#include <map>

TEST(MimeTypes, SixtyEntriesEachExtensionOnce) {
  std::vector<std::string> table;
  FillMimeTypes(table);
  ASSERT_EQ(table.size(), 60u);
  EXPECT_EQ(table[0], ";htm;;html;;shtm;;sht;;shtml;;dhtm;;dht;;dhtml;;xhtm;;xht;;xhtml;;phtm;;pht;;phtml;:text/html");
  EXPECT_EQ(table[3], ";js;:text/javascript");
  EXPECT_EQ(table[6], ";jpg;;jpe;;jfif;;jpeg;:image/jpeg");
  EXPECT_EQ(table[38], ";it;;xm;;s3m;;stm;;mod;;dsm;;med;;ult;;mm;;669;;mp3;;mp2;;mp1;:audio/mpeg");
  EXPECT_EQ(table[59], ";htt;:text/webviewhtml");
  std::map<std::string, int> seen;
  for (const std::string& entry : table) {
    size_t colon = entry.find(':');
    ASSERT_NE(colon, std::string::npos) << entry;
    ASSERT_EQ(entry.front(), ';') << entry;
    ASSERT_EQ(entry[colon - 1], ';') << entry;
    std::string list = entry.substr(1, colon - 2);
    for (size_t start = 0;;) {
      size_t end = list.find(";;", start);
      ++seen[list.substr(start, end - start)];
      if (end == std::string::npos) break;
      start = end + 2;
    }
  }
  EXPECT_EQ(seen.size(), 135u);
  for (const auto& [ext, n] : seen) EXPECT_EQ(n, 1) << ext;
}

TEST(GetContentType, LookupRules) {
  std::vector<std::string> table;
  FillMimeTypes(table);
  struct Row {
    const char* name;
    const char* type;
  } rows[] = {
      {"index.html", "text/html"},
      {"C:\\www\\photo.jpeg", "image/jpeg"},
      {"song.mp3", "audio/mpeg"},
      {"notes.rus", "text/plain"},
      {"a.669", "audio/mpeg"},
      {"cert.cer", "application/pkix-cert"},
      {"page.htt", "text/webviewhtml"},
      {"page.ht", "application/octet-stream"},   // a key matches only a whole extension
      {"x.mpv", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"photo.JPG", "application/octet-stream"},  // letter case counts
      {"PAGE.HTM", "application/octet-stream"},
      {"README", "text/html"},                    // no extension: ";;" is in the first entry
      {"name.", "text/html"},
      {"", "text/html"},
      {"C:\\old.files\\data", "text/html"},       // the dot belongs to the directory
      {"/srv/old.files/data", "text/html"},
      {"C:.txt", "text/plain"},
      {"D:data", "text/html"},
      {".js", "text/javascript"},
  };
  for (const Row& r : rows) EXPECT_EQ(LookupContentType(table, r.name), r.type) << r.name;
  EXPECT_EQ(LookupContentType({}, "index.html"), "application/octet-stream");
}

// The index must answer exactly as the scan, odd names and odd tables included.
TEST(MimeTypes, IndexAnswersAsTheScan) {
  std::vector<std::string> entries;
  FillMimeTypes(entries);
  const char* names[] = {"a.htm",  "a.HTM",    "a.bin",  "noext", "a.",      "dir.d\\file", "c:x.y:z", "a.b.mp3",
                         "a.;;",   "a.htm;;html", "a.x;", "a.txt/", ".jpeg", "a.323",      "a.jpg;jpe", "a.gif;"};
  const TMimeIndex index(entries);
  for (const char* n : names) EXPECT_EQ(index.Lookup(n), LookupContentType(entries, n)) << n;
  // Another table, with entries without a type or a closing semicolon, is taken as the scan takes it.
  entries.insert(entries.begin(), ";bin;:application/x-test");
  entries.push_back(";zz");
  entries.push_back(";yy;");
  const TMimeIndex edited(entries);
  for (const char* n : {"a.bin", "a.zz", "a.yy", "a.htm"}) EXPECT_EQ(edited.Lookup(n), LookupContentType(entries, n)) << n;
  EXPECT_EQ(edited.Lookup("a.bin"), "application/x-test");
  // The index keeps its own copy: the table may change or go after it is made.
  entries.front() = ";bin;:application/x-tEst";
  EXPECT_EQ(edited.Lookup("a.bin"), "application/x-test");
  entries.clear();
  EXPECT_EQ(edited.Lookup("a.htm"), "text/html");
  EXPECT_EQ(TMimeIndex({}).Lookup("a.htm"), "application/octet-stream");
}
