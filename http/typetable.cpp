// The extension table behind the Content-Type of every file sent, and its lookup.
#include "http/typetable.h"

namespace {

struct MimeEntry {
  const char* extensions;  // space-separated, lower case, without the dot
  const char* type;
};

// Order counts: lookups take the first entry that matches. A name without an extension matches the
// first entry listing two or more extensions, so putting such an entry ahead of the HTML one would
// change what those files are sent as.
constexpr MimeEntry kMimeEntries[] = {
    {"htm html shtm sht shtml dhtm dht dhtml xhtm xht xhtml phtm pht phtml", "text/html"},
    {"xml xsl", "text/xml"},
    {"txt ans rus nfo me log", "text/plain"},
    {"js", "text/javascript"},
    {"vbs", "text/vbscript"},
    {"gif", "image/gif"},
    {"jpg jpe jfif jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"tiff tif", "image/tiff"},
    {"xbm", "image/x-xbitmap"},
    {"art", "image/x-jg"},
    {"bmp", "image/bmp"},
    {"ivf", "video/x-ivf"},
    {"qt mov", "video/quicktime"},
    {"avi", "video/avi"},
    {"enc mpg m1v mpa mpe mpeg mpv2", "video/mpeg"},
    {"asf lsf asr asx lsx", "video/x-ms-asf"},
    {"vdo", "video/vdo"},
    {"aiff aif aifc", "audio/aiff"},
    {"au snd", "audio/basic"},
    {"wav", "audio/wav"},
    {"hta", "application/hta"},
    {"rar", "application/x-rar-compressed"},
    {"doc wiz dot", "application/msword"},
    {"xls xlb", "application/vnd.ms-excel"},
    {"ppt pps pwz ppa pot", "application/vnd.ms-powerpoint"},
    {"pdf", "application/pdf"},
    {"fdf", "application/vnd.fdf"},
    {"cab", "application/x-compressed"},
    {"iii", "application/x-iphone"},
    {"ins isp", "application/x-internet-signup"},
    {"mhtml mht eml nws", "message/rfc822"},
    {"pfx p12", "application/x-pkcs12"},
    {"prf", "application/pics-rules"},
    {"ra rm rmm ram", "audio/x-pn-realaudio"},
    {"rts", "application/x-rtsl"},
    {"spl swf", "application/futuresplash"},
    {"wrz vrml wrl", "model/vrml"},
    {"it xm s3m stm mod dsm med ult mm 669 mp3 mp2 mp1", "audio/mpeg"},
    {"m3u pls", "audio/x-mpegurl"},
    {"zip", "application/x-zip-compressed"},
    {"p10", "application/pkcs10"},
    {"cat", "application/vnd.ms-pki.seccat"},
    {"pko", "application/vnd.ms-pki.pko"},
    {"p7r", "application/x-pkcs7-certreqresp"},
    {"p7s", "application/pkcs7-signature"},
    {"exe", "application/x-msdownload"},
    {"crt der cer", "application/pkix-cert"},
    {"spc p7b", "application/x-pkcs7-certificates"},
    {"uls", "text/iuls"},
    {"p7m p7c", "application/pkcs7-mime"},
    {"stl", "application/vnd.ms-pki.stl"},
    {"crl", "application/pkix-crl"},
    {"wsc sct", "text/scriptlet"},
    {"323", "text/h323"},
    {"rmi mid midi", "audio/mid"},
    {"vcf", "text/x-vcard"},
    {"cdf", "application/x-cdf"},
    {"sst", "application/vnd.ms-pki.certstore"},
    {"htt", "text/webviewhtml"},
};

}  // namespace

// Each extension gets its own pair of semicolons, so "xml xsl" with "text/xml" becomes
// ";xml;;xsl;:text/xml". Lookups rely on this: a search for ";mp;" cannot hit ";mp3;", and
// neighbouring extensions leave the ";;" that names without an extension match.
void FillMimeTypes(std::vector<std::string>& table) {
  table.clear();
  table.reserve(std::size(kMimeEntries));
  for (const MimeEntry& e : kMimeEntries) {
    std::string entry;
    std::string_view rest = e.extensions;
    while (!rest.empty()) {
      size_t space = rest.find(' ');
      entry += ';';
      entry += rest.substr(0, space);
      entry += ';';
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    entry += ':';
    entry += e.type;
    table.push_back(std::move(entry));
  }
}

// "a.tar.gz" gives "gz" and ".profile" gives "profile". "name." gives an empty view, the same as
// no dot at all, and in "dir.d/readme" the slash ends the scan before the folder's dot is reached.
std::string_view FileExtension(std::string_view fileName) {
  // One pass from the end: find_last_of looks each byte up in the set of four.
  for (size_t i = fileName.size(); i-- > 0;) {
    const char c = fileName[i];
    if (c == '.') return fileName.substr(i + 1);
    if (c == '\\' || c == '/' || c == ':') break;
  }
  return {};
}

std::string_view LookupContentType(const std::vector<std::string>& table, std::string_view fileName) {
  // Without an extension the key is ";;", which the first entry holds between
  // two extensions: such files go out as HTML.
  std::string key = ";";
  // The extension goes in as written while the built-in entries are lower case, so "A.JPG" finds
  // nothing there and gets the generic type.
  key += FileExtension(fileName);
  key += ';';
  for (const std::string& entry : table) {
    if (entry.find(key) == std::string::npos) continue;
    size_t colon = entry.find(':');
    return colon == std::string::npos ? std::string_view() : std::string_view(entry).substr(colon + 1);
  }
  return "application/octet-stream";
}

// first_ holds views into the strings of table_, so it is filled only once table_ has its
// contents, and table_ must not change afterwards. A memberwise copy of the index would keep views
// into the source's strings.
TMimeIndex::TMimeIndex(std::vector<std::string> table) : table_(std::move(table)) {
  for (size_t i = 0; i < table_.size(); ++i) {
    const std::string_view entry = table_[i];
    size_t open = entry.find(';');
    while (open != std::string::npos) {
      size_t close = entry.find(';', open + 1);
      if (close == std::string::npos) break;
      // emplace keeps the lowest entry number for a repeated token, which matches the scan's first
      // hit.
      first_.emplace(entry.substr(open + 1, close - open - 1), i);
      // The closing semicolon also opens the next token, so ";htm;;html;" yields "htm", "" and
      // "html". The empty token lets a name without an extension find its entry, as the scan does.
      open = close;
    }
  }
}

// Gives what LookupContentType would give over table_. The scan is still needed for a name like
// "x.htm;;html", whose key ";htm;;html;" spans several tokens and so has no slot in the index.
std::string_view TMimeIndex::Lookup(std::string_view fileName) const {
  const std::string_view ext = FileExtension(fileName);
  // A key holding ";" can span tokens; only the scan answers that exactly.
  if (ext.find(';') != std::string::npos) return LookupContentType(table_, fileName);
  // Without ";" in it, ";ext;" occurs in an entry exactly where two neighbouring
  // semicolons enclose ext, which is what the index holds.
  auto it = first_.find(ext);
  if (it == first_.end()) return "application/octet-stream";
  const std::string_view entry = table_[it->second];
  size_t colon = entry.find(':');
  return colon == std::string::npos ? std::string_view() : entry.substr(colon + 1);
}
