// The media server on the wire, in process: the descriptions and icons, the
// control URLs' answers to good and malformed SOAP (a table), the content
// directory's objects over a fixture with names that bite, the DLNA fields of
// file answers, subscriptions and their initial event, and the rules that keep
// every other request's answer as it was.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <utime.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/dlnafeatures.h"
#include "support/httpdates.h"
#include "support/serverfixture.h"
#include "support/wireanswer.h"
#include "upnp/soap.h"

using testsupport::RawClient;
using testsupport::TempDir;
using testsupport::TestServer;

namespace {

constexpr char kCds[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr char kCms[] = "urn:schemas-upnp-org:service:ConnectionManager:1";

// Sends one request on a connection of its own and reads one answer; whatever came after it stays
// in rest and is dropped, so tests that pipeline call ReadAnswer themselves. The last argument is
// true when the request starts with "HEAD ", whose answer has a Content-Length but no body to wait
// for.
testsupport::Answer Ask(int port, const std::string& request) {
  RawClient c;
  EXPECT_TRUE(c.Connect(port));
  EXPECT_TRUE(c.Send(request));
  std::string rest;
  testsupport::Answer a = testsupport::ReadAnswer(c, rest, request.rfind("HEAD ", 0) == 0);
  return a;
}

// The arguments go in as they are, without escaping, so that a row can plant an entity reference
// such as "&c;" or repeat an element. The XML declaration at the front is 21 characters long,
// which the DTD rows below rely on.
std::string Envelope(const std::string& service, const std::string& action, const std::string& args) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
         action + " xmlns:u=\"" + service + "\">" + args + "</u:" + action + "></s:Body></s:Envelope>";
}

// Content-Length is taken from the body's bytes, so a padded or broken body is still framed
// correctly and the answer is about its content. The SOAPACTION is given apart from the body so
// that the two can disagree.
std::string Post(const std::string& path, const std::string& soapAction, const std::string& body,
                 const std::string& type = "text/xml; charset=\"utf-8\"") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type + "\r\nSOAPACTION: \"" +
         soapAction + "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Index and count are strings so that a row can send what no unsigned 32-bit number holds, such as
// "-1" or "4294967296". A count of 0 asks for all the children from the starting index on.
std::string BrowseArgs(const std::string& id, const std::string& flag = "BrowseDirectChildren",
                       const std::string& start = "0", const std::string& count = "0") {
  return "<ObjectID>" + id + "</ObjectID><BrowseFlag>" + flag +
         "</BrowseFlag><Filter>*</Filter><StartingIndex>" + start + "</StartingIndex><RequestedCount>" + count +
         "</RequestedCount><SortCriteria></SortCriteria>";
}

std::string Browse(const std::string& args) {
  return Post("/.upnp/cds/control", std::string(kCds) + "#Browse", Envelope(kCds, "Browse", args));
}

// The text of an element of the answer (XML-escaped as it came).
std::string Element(const std::string& xml, const std::string& name) {
  const size_t open = xml.find("<" + name + ">");
  if (open == std::string::npos) return "<none>";
  // Skips the name and its two angle brackets. Without a closing tag the length below becomes huge
  // and substr stops at the end of the text.
  const size_t from = open + name.size() + 2;
  return xml.substr(from, xml.find("</" + name + ">", from) - from);
}

std::string Unescape(std::string text) {
  // The ampersand comes last so that exactly one layer is undone: "&amp;lt;" ends as "&lt;", not
  // as "<". Stepping past each replacement keeps "&amp;amp;" from shrinking twice.
  static const std::pair<std::string, std::string> refs[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [ref, ch] : refs)
    for (size_t at = 0; (at = text.find(ref, at)) != std::string::npos; at += ch.size()) text.replace(at, ref.size(), ch);
  return text;
}

std::string FaultCode(const std::string& body) { return Element(body, "errorCode"); }

// A JPEG's first bytes as far as its frame header: the size is all that is read of it.
std::string JpegHead(int width, int height) {
  std::string b = "\xFF\xD8\xFF\xE0";
  // The length is spelled out because the bytes contain zeros, at which a plain literal would end.
  // The same holds for the frame header's start below.
  b += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  b += std::string("\xFF\xC0\x00\x11\x08", 5);
  // A JPEG frame header gives the height before the width, high byte first: 1080 is stored as 04
  // 38 and 1920 as 07 80. The whole head comes to 4 + 16 + 5 + 4 + 12 = 41 bytes.
  b += static_cast<char>(height >> 8);
  b += static_cast<char>(height & 0xFF);
  b += static_cast<char>(width >> 8);
  b += static_cast<char>(width & 0xFF);
  b += std::string(12, '\x01');
  return b;
}

// Gives each test a share of its own and a server over it. The root is declared before the server,
// so it is made first and destroyed last. SetUp runs after both exist, so the files appear under a
// server that already has its root path.
class MediaServerWire : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name needs escaping in two ways: as XML text in the title, and percent-encoded in the ID
    // and the URL. The 3000 bytes come back as the size in the film's res.
    root.write("Films/Holiday & <Co>.mkv", std::string(3000, 'v'));
    root.write("Films/Holiday & <Co>.srt", "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
    root.write("Films/Holiday & <Co>.ru.srt", "1\n00:00:00,000 --> 00:00:01,000\nПривет\n");
    // This file and the next, with the hidden folder and the archive below, are there to be left
    // out of the listings.
    root.write("Films/notes.txt", "not media");
    root.write("Films/.secret.mkv", "hidden");
    // By plain byte order "song 10" would come before "song 9"; the pair shows whether numbers in
    // names are compared as numbers.
    root.write("\xD0\x9C\xD1\x83\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB0/song 10.mp3", std::string(500, 'a'));
    root.write("\xD0\x9C\xD1\x83\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB0/song 9.mp3", std::string(400, 'a'));
    // 41 bytes of head and 100 of padding make the 141 that the picture's item has to report.
    root.write("big.jpg", JpegHead(1920, 1080) + std::string(100, '\0'));
    root.write("small.jpg", JpegHead(640, 480));
    root.write(".hidden/inside.mp3", "x");
    root.write("archive.zip", "PK");
    // One known time for the dates the answers carry.
    const utimbuf t{1700000000, 1700000000};
    // 1700000000 is 2023-11-14T22:13:20 in UTC, the date expected in the picture's item.
    for (const char* name : {"Films/Holiday & <Co>.mkv", "big.jpg"}) ::utime(root.file(name).c_str(), &t);
  }
  TempDir root;
  TestServer<> server{[this](TServerHost& h) { h.RootPath = root.path(); }};
};

TEST_F(MediaServerWire, DescriptionsAndIcons) {
  const testsupport::Answer d = Ask(server.port(), "GET /.upnp/device.xml HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(d.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(d.Field("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_NE(d.body.find("<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"), std::string::npos);
  EXPECT_NE(d.body.find("<friendlyName>Ambrel on "), std::string::npos);
  // The UDN is compared with the host's own value because it is not a constant the test could
  // spell out.
  EXPECT_NE(d.body.find("<UDN>" + server.host().DeviceUUID + "</UDN>"), std::string::npos) << d.body;
  EXPECT_NE(d.body.find("<controlURL>/.upnp/cds/control</controlURL>"), std::string::npos);
  EXPECT_NE(d.body.find("<eventSubURL>/.upnp/cms/event</eventSubURL>"), std::string::npos);
  for (const auto& [path, size] : {std::pair{"/.upnp/icon-48.png", 48}, std::pair{"/.upnp/icon-120.png", 120}}) {
    SCOPED_TRACE(path);
    const testsupport::Answer a = Ask(server.port(), std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(a.Field("Content-Type"), "image/png");
    // Fatal, because the checks below index the body up to byte 23.
    ASSERT_GT(a.body.size(), 24u);
    EXPECT_EQ(a.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // IHDR: width and height, big-endian.
    EXPECT_EQ(static_cast<unsigned char>(a.body[19]), size);
    EXPECT_EQ(static_cast<unsigned char>(a.body[23]), size);
    EXPECT_NE(d.body.find("<width>" + std::to_string(size) + "</width>"), std::string::npos);
  }
  for (const char* path : {"/.upnp/cds.xml", "/.upnp/cms.xml"}) {
    const testsupport::Answer a = Ask(server.port(), std::string("HEAD ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(a.status, "HTTP/1.1 200 OK") << path;
    EXPECT_GT(std::stoi(a.Field("Content-Length")), 500) << path;
  }
}

// Malformed, hostile and wrong requests to the control URLs, and the answers
// around them that stay as they were.
TEST_F(MediaServerWire, ControlRequestsTable) {
  // The substr(21) cuts off Envelope's own XML declaration, as the DOCTYPE has to stand between
  // the one declaration and the root element. Entity c would expand to 6 * 6 * 10 = 360
  // characters, so the 400 expected here does not hang on the size of the body.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;\">]>" +
      Envelope(kCds, "Browse", BrowseArgs("&c;")).substr(21);
  const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
                               Envelope(kCds, "Browse", BrowseArgs("&e;")).substr(21);
  std::string huge = Envelope(kCds, "Browse", BrowseArgs("0"));
  // Pads with spaces between the envelope's tag and its body, where they change nothing in the
  // message, up to 65537 bytes in all.
  huge.insert(huge.find("<s:Body>"), std::string(64 * 1024 + 1 - huge.size(), ' '));
  std::string atLimit = huge;
  // The first pair of spaces lies in the padding, so removing one gives 65536 bytes, the largest
  // body still accepted. The two rows thus pin both sides of the limit.
  atLimit.erase(atLimit.find("  "), 1);
  // Each row is one request and the answer it must get. A 500 comes with a SOAP fault: 401 where
  // service, action or envelope do not match, 402 for bad arguments, 701 for an ID that names no
  // object on offer, 710 for the children of something that is no container. An ID counts only in
  // the exact spelling the server gives out, so a doubled or trailing slash is a 701 too. The
  // other refusals are plain HTTP answers, and their fault stays empty.
  const struct Row {
    const char* name;
    std::string request;
    // Without the "HTTP/1.1 " in front, which the loop adds.
    std::string status;
    std::string fault;  // the UPnP error code, or empty
  } rows[] = {
      {"a Browse of the root", Browse(BrowseArgs("0")), "200 OK", ""},
      {"a body of exactly 64 KiB", Post("/.upnp/cds/control", std::string(kCds) + "#Browse", atLimit), "200 OK", ""},
      {"a body of 64 KiB + 1", Post("/.upnp/cds/control", std::string(kCds) + "#Browse", huge), "413 Content Too Large",
       ""},
      {"entity expansion in a DTD", Post("/.upnp/cds/control", std::string(kCds) + "#Browse", laughs),
       "400 Bad Request", ""},
      {"an external entity", Post("/.upnp/cds/control", std::string(kCds) + "#Browse", external), "400 Bad Request",
       ""},
      {"an undeclared entity", Browse(BrowseArgs("&xxe;")), "400 Bad Request", ""},
      {"not XML", Post("/.upnp/cds/control", std::string(kCds) + "#Browse", "<s:Envelope"), "400 Bad Request", ""},
      {"another envelope namespace",
       Post("/.upnp/cds/control", std::string(kCds) + "#Browse",
            std::regex_replace(Envelope(kCds, "Browse", BrowseArgs("0")), std::regex("xmlsoap.org/soap/envelope/"),
                               "example.org/envelope/")),
       "500 Internal Server Error", "401"},
      {"the other service's action", Post("/.upnp/cds/control", std::string(kCms) + "#GetProtocolInfo",
                                          Envelope(kCms, "GetProtocolInfo", "")),
       "500 Internal Server Error", "401"},
      {"an unknown action", Post("/.upnp/cds/control", std::string(kCds) + "#Search", Envelope(kCds, "Search", "")),
       "500 Internal Server Error", "401"},
      {"SOAPACTION naming another action",
       Post("/.upnp/cds/control", std::string(kCds) + "#GetSystemUpdateID", Envelope(kCds, "Browse", BrowseArgs("0"))),
       "500 Internal Server Error", "401"},
      {"an argument twice", Browse(BrowseArgs("0") + "<ObjectID>0</ObjectID>"), "500 Internal Server Error", "402"},
      {"no ObjectID", Browse("<BrowseFlag>BrowseMetadata</BrowseFlag>"), "500 Internal Server Error", "402"},
      {"an unknown BrowseFlag", Browse(BrowseArgs("0", "BrowseAll")), "500 Internal Server Error", "402"},
      {"a negative StartingIndex", Browse(BrowseArgs("0", "BrowseDirectChildren", "-1")), "500 Internal Server Error",
       "402"},
      {"a RequestedCount past 32 bits", Browse(BrowseArgs("0", "BrowseDirectChildren", "0", "4294967296")),
       "500 Internal Server Error", "402"},
      {"the largest RequestedCount", Browse(BrowseArgs("0", "BrowseDirectChildren", "4294967295", "4294967295")),
       "200 OK", ""},
      {"an ID with ..", Browse(BrowseArgs("/Films/../..", "BrowseMetadata")), "500 Internal Server Error", "701"},
      {"an ID with %2e%2e", Browse(BrowseArgs("/%2e%2e/%2e%2e/etc/passwd", "BrowseMetadata")),
       "500 Internal Server Error", "701"},
      {"an ID spelled otherwise", Browse(BrowseArgs("/Films//Holiday%20%26%20%3CCo%3E.mkv", "BrowseMetadata")),
       "500 Internal Server Error", "701"},
      {"a folder's ID with its slash", Browse(BrowseArgs("/Films/")), "500 Internal Server Error", "701"},
      {"a hidden file", Browse(BrowseArgs("/Films/.secret.mkv", "BrowseMetadata")), "500 Internal Server Error", "701"},
      {"inside a hidden folder", Browse(BrowseArgs("/.hidden/inside.mp3", "BrowseMetadata")),
       "500 Internal Server Error", "701"},
      {"a file that is no media", Browse(BrowseArgs("/Films/notes.txt", "BrowseMetadata")),
       "500 Internal Server Error", "701"},
      {"the children of an item", Browse(BrowseArgs("/big.jpg")), "500 Internal Server Error", "710"},
      {"no Content-Length", "POST /.upnp/cds/control HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "411 Length Required", ""},
      {"another type", Post("/.upnp/cds/control", std::string(kCds) + "#Browse", Envelope(kCds, "Browse", "x"),
                            "application/json"),
       "415 Unsupported Media Type", ""},
      {"GET of a control URL", "GET /.upnp/cds/control HTTP/1.1\r\nHost: x\r\n\r\n", "405 Method not supported", ""},
      {"POST to a description", "POST /.upnp/device.xml HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
       "405 Method not supported", ""},
      {"an unknown path below /.upnp/", "GET /.upnp/other HTTP/1.1\r\nHost: x\r\n\r\n", "404 Not Found", ""},
      {"POST to a share file, as ever", "POST /big.jpg HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
       "405 Method not supported", ""},
      {"SUBSCRIBE to a share file, as ever", "SUBSCRIBE /big.jpg HTTP/1.1\r\nHost: x\r\n\r\n", "501 Unknown method",
       ""},
  };
  // The rows share one server, each on a new connection, so a row that upset it would also show in
  // the rows after it and in the Browse that follows the loop.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testsupport::Answer a = Ask(server.port(), row.request);
    EXPECT_EQ(a.status, "HTTP/1.1 " + row.status) << a.head << a.body.substr(0, 400);
    // An empty fault means that no error code is looked for, not that the body must be empty.
    if (!row.fault.empty()) {
      EXPECT_EQ(a.Field("Content-Type"), "text/xml; charset=utf-8");
      EXPECT_EQ(FaultCode(a.body), row.fault) << a.body;
    }
  }
  // The server is still whole after them all.
  EXPECT_EQ(Ask(server.port(), Browse(BrowseArgs("0"))).status, "HTTP/1.1 200 OK");
}

// Follows the content directory as a player would: the root, a folder, one item's metadata, then
// the file at the URL that the metadata gave. The IDs and URLs expected in each step are the ones
// the next step sends.
TEST_F(MediaServerWire, BrowseShowsTheListingsObjects) {
  const testsupport::Answer root = Ask(server.port(), Browse(BrowseArgs("0")));
  ASSERT_EQ(root.status, "HTTP/1.1 200 OK") << root.body;
  EXPECT_EQ(root.Field("EXT"), "");
  // The raw head is searched as well, to pin EXT as a field that is there with nothing after its
  // colon.
  EXPECT_NE(root.head.find("\r\nEXT:\r\n"), std::string::npos);
  // Result carries an XML document as escaped text. One Unescape gives back that document, whose
  // own titles remain escaped.
  const std::string didl = Unescape(Element(root.body, "Result"));
  // Matches the attributes in this order, id and then parentID, so an object written otherwise
  // would be missing from ids.
  const std::regex object(R"re(<(container|item) id="([^"]*)" parentID="([^"]*)")re");
  std::vector<std::string> ids;
  for (auto m = std::sregex_iterator(didl.begin(), didl.end(), object); m != std::sregex_iterator(); ++m)
    ids.push_back((*m)[1].str() + " " + (*m)[2].str() + " " + (*m)[3].str());
  // Folders first, then media in the listing's order; the archive, the hidden folder left out.
  EXPECT_EQ(ids, (std::vector<std::string>{"container /Films 0", "container /%D0%9C%D1%83%D0%B7%D1%8B%D0%BA%D0%B0 0",
                                           "item /big.jpg 0", "item /small.jpg 0"}))
      << didl;
  EXPECT_EQ(Element(root.body, "NumberReturned"), "4");
  EXPECT_EQ(Element(root.body, "TotalMatches"), "4");
  // Films holds five files, but the two subtitles, the text and the hidden film do not count. The
  // music folder has two songs, so this match cannot come from it.
  EXPECT_NE(didl.find("childCount=\"1\""), std::string::npos) << "the film alone in Films";
  EXPECT_NE(didl.find("<dc:title>Музыка</dc:title>"), std::string::npos);
  // The URLs carry the server's port although the Host field that Post sends names none.
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  // The picture's item, byte for byte: class, date, size, the profile by its pixel size, the file's URL.
  EXPECT_NE(didl.find("<item id=\"/big.jpg\" parentID=\"0\" restricted=\"1\"><dc:title>big</dc:title>"
                      "<upnp:class>object.item.imageItem.photo</upnp:class><dc:date>2023-11-14T22:13:20</dc:date>"
                      "<res size=\"141\" protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01;"
                      "DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000\">" +
                      origin + "/big.jpg</res></item>"),
            std::string::npos)
      << didl;
  // This one is small.jpg: 640 by 480 still falls under the small profile, while 1920 by 1080
  // above needs the large one.
  EXPECT_NE(didl.find("DLNA.ORG_PN=JPEG_SM;"), std::string::npos);

  // The film: title without its extension, escaped; its SubRip subtitles as captions.
  const testsupport::Answer films = Ask(server.port(), Browse(BrowseArgs("/Films")));
  // Unescaped once only, so the title below still has "&amp;" and "&lt;" in it, as the inner
  // document needs.
  const std::string f = Unescape(Element(films.body, "Result"));
  // The same percent-encoded text serves as the object's ID and as the path of its URL, so it is
  // used for the Browse, the expected address and the GET.
  const std::string id = "/Films/Holiday%20%26%20%3CCo%3E.mkv";
  EXPECT_NE(f.find("<item id=\"" + id + "\" parentID=\"/Films\""), std::string::npos) << f;
  EXPECT_NE(f.find("<dc:title>Holiday &amp; &lt;Co&gt;</dc:title>"), std::string::npos) << f;
  EXPECT_NE(f.find("<upnp:class>object.item.videoItem</upnp:class>"), std::string::npos);
  // Both the subtitle with the film's exact name and the one with a language part before its
  // extension belong to the film, and each is offered twice: as a res and as a caption.
  for (const char* srt : {"/Films/Holiday%20%26%20%3CCo%3E.srt", "/Films/Holiday%20%26%20%3CCo%3E.ru.srt"}) {
    EXPECT_NE(f.find("<res protocolInfo=\"http-get:*:text/srt:*\">" + origin + srt + "</res>"), std::string::npos) << f;
    EXPECT_NE(f.find("<sec:CaptionInfoEx sec:type=\"srt\">" + origin + srt + "</sec:CaptionInfoEx>"),
              std::string::npos);
  }
  EXPECT_EQ(Element(films.body, "TotalMatches"), "1") << "subtitles, text and hidden files are no items";

  // Its metadata by the ID it was given, and its res is the file.
  const testsupport::Answer meta = Ask(server.port(), Browse(BrowseArgs(id, "BrowseMetadata")));
  const std::string m = Unescape(Element(meta.body, "Result"));
  // The match holds iterators into m, not copies, so m has to stay alive and unchanged for as long
  // as res is read.
  const std::smatch res = [&] {
    std::smatch r;
    std::regex_search(m, r, std::regex("<res size=\"3000\" protocolInfo=\"http-get:\\*:video/x-matroska:([^\"]*)\">([^<]*)</res>"));
    return r;
  }();
  // The whole match and two groups make three. A failed search leaves the match empty, so this
  // stops the test before the groups are used.
  ASSERT_EQ(res.size(), 3u) << m;
  EXPECT_EQ(res[2].str(), origin + id);
  // Both ends of a byte range are included, so 10-19 asks for ten bytes.
  const testsupport::Answer file = Ask(server.port(), "GET " + id + " HTTP/1.1\r\nHost: x\r\nRange: bytes=10-19\r\n"
                                                                    "getcontentFeatures.dlna.org: 1\r\n\r\n");
  EXPECT_EQ(file.status, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(file.body, std::string(10, 'v'));
  // The field on the file's answer has to be the text that the Browse promised after the type,
  // character for character.
  EXPECT_EQ(file.Field("contentFeatures.dlna.org"), res[1].str());
  EXPECT_EQ(file.Field("transferMode.dlna.org"), "Streaming");

  // Paging in the natural order: "song 9" before "song 10".
  const std::string music = "/%D0%9C%D1%83%D0%B7%D1%8B%D0%BA%D0%B0";
  // The index counts from 0, so this asks for the second song alone. It is "song 10" only if the
  // numbers are compared as numbers. TotalMatches still counts the whole folder.
  const testsupport::Answer second = Ask(server.port(), Browse(BrowseArgs(music, "BrowseDirectChildren", "1", "1")));
  EXPECT_EQ(Element(second.body, "NumberReturned"), "1");
  EXPECT_EQ(Element(second.body, "TotalMatches"), "2");
  EXPECT_NE(Unescape(Element(second.body, "Result")).find("id=\"" + music + "/song%2010.mp3\""), std::string::npos);
  // An index past the end is not an error: the page is empty and the total remains 2.
  const testsupport::Answer past = Ask(server.port(), Browse(BrowseArgs(music, "BrowseDirectChildren", "5", "0")));
  EXPECT_EQ(Element(past.body, "NumberReturned"), "0");
  EXPECT_EQ(Element(past.body, "TotalMatches"), "2");
}

// Browses that read a large folder take turns, as listings do: pipelined on one
// connection and beside another, each is answered in order and whole.
TEST_F(MediaServerWire, BrowsesTakeTurnsAndEachIsAnsweredInOrder) {
  // The names run from t10000 to t12999. With five digits in each, byte order and natural order
  // agree, so the page starting at 1000 must begin with t11000.
  for (int i = 0; i < 3000; ++i) root.write("big/t" + std::to_string(10000 + i) + ".mp3", "a");
  auto page = [](int start) {
    return Browse(BrowseArgs("/big", "BrowseDirectChildren", std::to_string(start), "1000"));
  };
  RawClient a, b;
  ASSERT_TRUE(a.Connect(server.port()));
  ASSERT_TRUE(b.Connect(server.port()));
  // All four requests are sent before any answer is read, so the second and later ones are waiting
  // while the first folder is read. The picture at the end shows that a quick request does not
  // overtake the slow ones.
  ASSERT_TRUE(a.Send(page(0) + page(1000) + page(2000) + "GET /small.jpg HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(b.Send(page(2000)));
  // What was read past the end of one answer is kept here for the next call, so each connection
  // needs its own string, passed to every read on it.
  std::string restA, restB;
  for (int start : {0, 1000, 2000}) {
    SCOPED_TRACE(start);
    const testsupport::Answer got = testsupport::ReadAnswer(a, restA);
    ASSERT_EQ(got.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(Element(got.body, "NumberReturned"), "1000");
    EXPECT_EQ(Element(got.body, "TotalMatches"), "3000");
    // This body is searched without Unescape, hence the &quot; around the ID.
    EXPECT_NE(got.body.find("id=&quot;/big/t" + std::to_string(10000 + start) + ".mp3&quot;"), std::string::npos);
  }
  // The fourth answer on the connection is the picture's, so all three pages came before it.
  EXPECT_EQ(testsupport::ReadAnswer(a, restA).Field("Content-Type"), "image/jpeg");
  const testsupport::Answer other = testsupport::ReadAnswer(b, restB);
  EXPECT_EQ(Element(other.body, "NumberReturned"), "1000");
}

// The DLNA fields of a file answer: only when asked, only for media, equal to its protocolInfo's fourth field.
TEST_F(MediaServerWire, FileAnswersTellPlayersTheirFeatures) {
  root.write("a.mp3", std::string(100, 'a'));
  // The ask is a complete header line with its line end, or nothing at all. Empty features and
  // mode mean that the answer must give neither field: that is so without the request field, with
  // a value of 0, and for a file that is no media.
  const struct Row {
    const char* path;
    const char* ask;
    const char* features;
    const char* mode;
  } rows[] = {
      {"/a.mp3", "getcontentFeatures.dlna.org: 1\r\n",
       "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000", "Streaming"},
      {"/big.jpg", "getcontentFeatures.dlna.org: 1\r\n",
       "DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000",
       "Interactive"},
      {"/a.mp3", "", "", ""},
      {"/a.mp3", "getcontentFeatures.dlna.org: 0\r\n", "", ""},
      {"/Films/notes.txt", "getcontentFeatures.dlna.org: 1\r\n", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " " + row.ask);
    // HEAD is enough, as only the fields are compared. The last line end closes the head, with or
    // without an ask in front.
    const testsupport::Answer a =
        Ask(server.port(), std::string("HEAD ") + row.path + " HTTP/1.1\r\nHost: x\r\n" + row.ask + "\r\n");
    EXPECT_EQ(a.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.Field("contentFeatures.dlna.org"), row.features);
    EXPECT_EQ(a.Field("transferMode.dlna.org"), row.mode);
    EXPECT_EQ(a.head.find("TimeSeekRange"), std::string::npos);
  }
}

// Takes one subscription through its life: granted, told its first event, renewed, and ended. The
// server runs in this process, so the test waits through PumpUntil instead of blocking.
TEST_F(MediaServerWire, SubscriptionsAndTheInitialEvent) {
  // A callback of the test's own on loopback.
  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
  sockaddr_in address{};
  // The port is left at 0, so the system picks a free one. It is read back with getsockname and
  // goes into the callback's URL.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  const std::string callback = "<http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ev/cds>";

  // Every field passed in has to end with its own line end; the one added here closes the head.
  auto subscribe = [&](const std::string& fields) {
    return Ask(server.port(), "SUBSCRIBE /.upnp/cds/event HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n");
  };
  const testsupport::Answer granted = subscribe("CALLBACK: " + callback + "\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n");
  ASSERT_EQ(granted.status, "HTTP/1.1 200 OK");
  const std::string sid = granted.Field("SID");
  // The SID must be a random UUID: version digit 4, and 8, 9, a or b at the start of the fourth
  // group.
  EXPECT_TRUE(std::regex_match(sid, std::regex("uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << sid;
  EXPECT_EQ(granted.Field("TIMEOUT"), "Second-300");

  // The initial event comes to the callback.
  int peer = -1;
  // Accepting does not block, so until the server connects this gives -1 and the pumping goes on.
  // The descriptor that ends the wait is owned by event from then on.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return (peer = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK)) >= 0; }));
  platform::UniqueFd event(peer);
  std::string got;
  // The event may come in pieces, so they are gathered until the closing tag. If it never comes,
  // the expectations below fail and print what did arrive.
  testsupport::PumpUntil([&] {
    char buffer[4096];
    const ssize_t n = ::recv(event.get(), buffer, sizeof buffer, 0);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    return got.find("</e:propertyset>") != std::string::npos;
  });
  // The request line has to name the path of the callback, not the whole URL.
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "NOTIFY /ev/cds HTTP/1.1");
  EXPECT_NE(got.find("\r\nSID: " + sid + "\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\nSEQ: 0\r\n"), std::string::npos);
  EXPECT_NE(got.find("\r\nNTS: upnp:propchange\r\n"), std::string::npos);
  EXPECT_NE(got.find("<SystemUpdateID>"), std::string::npos) << got;
  ::send(event.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 38, MSG_NOSIGNAL);

  // The order of the rows matters, since they act on the one subscription granted above. It has to
  // survive the renewal that was refused for having a callback, and the first UNSUBSCRIBE ends it,
  // so the same request sent again finds nothing.
  const struct Row {
    const char* name;
    std::string method;
    std::string fields;
    std::string status;
  } rows[] = {
      {"a renewal", "SUBSCRIBE", "SID: " + sid + "\r\nTIMEOUT: Second-100000\r\n", "200 OK"},
      {"a renewal with a callback", "SUBSCRIBE", "SID: " + sid + "\r\nCALLBACK: " + callback + "\r\n", "400 Bad Request"},
      {"an unknown SID", "SUBSCRIBE", "SID: uuid:00000000-0000-4000-8000-000000000000\r\n", "412 Precondition Failed"},
      {"no NT", "SUBSCRIBE", "CALLBACK: " + callback + "\r\n", "412 Precondition Failed"},
      {"a callback that is no URL", "SUBSCRIBE", "CALLBACK: nowhere\r\nNT: upnp:event\r\n", "412 Precondition Failed"},
      {"a callback elsewhere than the subscriber", "SUBSCRIBE",
       "CALLBACK: <http://10.9.8.7:80/ev>\r\nNT: upnp:event\r\n", "412 Precondition Failed"},
      {"unsubscribed", "UNSUBSCRIBE", "SID: " + sid + "\r\n", "200 OK"},
      {"unsubscribed again", "UNSUBSCRIBE", "SID: " + sid + "\r\n", "412 Precondition Failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testsupport::Answer a =
        Ask(server.port(), row.method + " /.upnp/cds/event HTTP/1.1\r\nHost: x\r\n" + row.fields + "\r\n");
    EXPECT_EQ(a.status, "HTTP/1.1 " + row.status);
    // The 100000 seconds asked for are cut to 1800, while the 300 of the first request were
    // granted as they were.
    if (std::string(row.name) == "a renewal") EXPECT_EQ(a.Field("TIMEOUT"), "Second-1800") << "capped";
  }
  // Also shows that none of the refused requests left a subscription behind.
  EXPECT_EQ(server.host().MediaServer()->SubscriptionCount(), 0u);
}

// Off, or while the password is asked for: the paths are hidden names, not found as ever.
TEST_F(MediaServerWire, OffOrWithThePasswordNothingIsThere) {
  // The first round turns the service off with no password. The second turns it on together with
  // the password, so there the password alone is what keeps it from running.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "Dlna off" : "AuthOn");
    server.host().Dlna = round != 0;
    server.host().AuthOn = round != 0;
    // Called after both settings are in place, as the outcome depends on the two together.
    server.host().ApplyDlna();
    EXPECT_FALSE(server.host().SsdpRunning());
    const testsupport::Answer a = Ask(server.port(), "GET /.upnp/device.xml HTTP/1.1\r\nHost: x\r\n\r\n");
    // With the password on, a request without credentials gets 401, so it does not learn whether
    // the path exists.
    EXPECT_EQ(a.status, round == 0 ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 401 Unauthorized");
  }
}

TEST(JpegPixelSize, FrameHeaderAmongTheFirstBytes) {
  EXPECT_EQ(JpegPixelSize(JpegHead(800, 600))->width, 800);
  EXPECT_EQ(JpegPixelSize(JpegHead(800, 600))->height, 600);
  // A progressive frame, behind an EXIF block.
  std::string exif = "\xFF\xD8\xFF\xE1";
  // The segment's length, 0x2000, counts its own two bytes, hence two fewer of filling. A reader
  // has to skip the block by that length to reach the frame.
  exif += std::string("\x20\x00", 2) + std::string(0x2000 - 2, 'e');
  std::string progressive = JpegHead(5000, 10);
  // Turns the baseline frame marker C0 into C2, the progressive one; the layout after it is the
  // same.
  progressive[progressive.find("\xFF\xC0")+1] = '\xC2';
  // The substr(2) drops the second start-of-image marker, as the first already stands before the
  // EXIF block.
  EXPECT_EQ(JpegPixelSize(exif + progressive.substr(2))->width, 5000);
  // Only the width is too large here, 5000 against a height of 10, and one side is enough to leave
  // the picture without a profile.
  EXPECT_EQ(DlnaProfile("image/jpeg", "x.jpg", JpegPixelSize(exif + progressive.substr(2))), "") << "past 4096";
  // The cut at 26 bytes falls inside the size: 25 bytes lead up to it, so just the first byte of
  // the height is left. A width of 0 is refused like a missing header.
  for (const std::string& bad : {std::string(), std::string("\xFF\xD8"), JpegHead(800, 600).substr(0, 26),
                                 std::string("GIF89a"), JpegHead(0, 600)})
    EXPECT_FALSE(JpegPixelSize(bad)) << bad.size();
}

}  // namespace
