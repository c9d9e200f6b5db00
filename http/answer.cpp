#include "http/answer.h"

#include <algorithm>
#include <charconv>

#include "core/version.h"
#include "doctree/catalogpage.h"
#include "doctree/folderentries.h"
#include "doctree/subtitles.h"
#include "http/query.h"
#include "http/ranges.h"
#include "sys/charset.h"
#include "http/validators.h"

namespace {

// Every status line the server writes. A status the parser chose keeps the
// reason "Error" unless a later rule replaces both.
struct StatusLine {
  int status;  // 0: the one already in the answer
  std::string_view reason;
};
constexpr StatusLine kOk{200, "OK"};
constexpr StatusLine kParserChosen{0, "Error"};
constexpr StatusLine kBadVersion{400, "Bad HTTP version in request"};
constexpr StatusLine kTooBigVersion{505, "Too big HTTP version in request"};
constexpr StatusLine kRedirect{301, "Redirect"};
constexpr StatusLine kNotFound{404, "Not Found"};
constexpr StatusLine kForbidden{403, "Forbidden"};
constexpr StatusLine kServerError{500, "Internal Server Error"};
constexpr StatusLine kMethodNotSupported{405, "Method not supported"};
constexpr StatusLine kUnknownMethod{501, "Unknown method"};
constexpr StatusLine kTooBigEntity{413, "Too big request entity"};
constexpr StatusLine kPartialContent{206, "Partial Content"};
constexpr StatusLine kNotModified{304, "Not Modified"};
constexpr StatusLine kRangeNotSatisfiable{416, "Range Not Satisfiable"};
constexpr StatusLine kPreconditionFailed{412, "Precondition Failed"};
constexpr StatusLine kBadTarget{400, "Error"};
constexpr StatusLine kUriTooLong{414, "URI Too Long"};
constexpr StatusLine kFieldsTooLarge{431, "Request Header Fields Too Large"};
constexpr StatusLine kUnauthorized{401, "Unauthorized"};
constexpr StatusLine kTooManyRequests{429, "Too Many Requests"};
constexpr StatusLine kServiceUnavailable{503, "Service Unavailable"};

constexpr std::string_view kAllowLine = "Allow: OPTIONS, HEAD, GET\r\n";

void Set(TAnswer& a, const StatusLine& line) {
  if (line.status != 0) a.status = line.status;
  a.reason = line.reason;
}

// An explanation page: its status only where none has been chosen.
void Explain(TAnswer& a, const StatusLine& line, std::string text) {
  a.text = std::move(text);
  if (a.status == 200) Set(a, line);
}

// The bytes of a URI's host and port (RFC 3986 §3.2.2: registered names, IP
// literals, percent escapes) and nothing else.
bool IsHostText(std::string_view text) {
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && std::string_view("-._~!$&'()*+,;=:%[]").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The authority of an absolute-form target: what follows its "scheme://".
std::string_view AuthorityOf(const std::string& origin) {
  return std::string_view(origin).substr(std::min(origin.find("//") + 2, origin.size()));
}

// A target this server does not take (RFC 9112 §3.2): neither a path nor an
// absolute URI with a host ("*" only for OPTIONS), one with userinfo ("@" is
// no byte of a host), or a request with two Host fields (RFC 9112 §3.2).
bool TargetRefused(const mParser& r) {
  // CONNECT's host:port is left to the method's own answer.
  if (r.Uri.empty() || r.Uri.front() != '/')
    return !(r.Uri == "*" && r.Method == "OPTIONS") && r.Method != "CONNECT";
  if (!r.Origin.empty()) {
    const std::string_view authority = AuthorityOf(r.Origin);
    if (authority.empty() || !IsHostText(authority)) return true;
  }
  return HeaderCount(&r, "Host") > 1;
}

// The status of a request that names nothing to answer with, before any rule
// but the version's: a head too large to read, a target refused; or null.
const StatusLine* Refusal(const mParser& r) {
  if (r.Status == 414) return &kUriTooLong;
  if (r.Status == 431) return &kFieldsTooLarge;
  return TargetRefused(r) ? &kBadTarget : nullptr;
}

// The redirect of a directory named without its final slash.
void Redirect(TAnswer& a, const mParser& r) {
  // An absolute target's own authority wins over Host (RFC 9112 §3.2.2).
  // Without either the path alone is a target clients can follow; so it is for
  // a Host holding bytes no host and port may (control bytes, spaces, quotes),
  // which would otherwise be echoed into the Location field and the page.
  const std::string origin = OriginOf(r);
  // The slash ends the path, before any query.
  const size_t query = std::min(r.Uri.find('?'), r.Uri.size());
  const std::string path = r.Uri.substr(0, query) + "/" + r.Uri.substr(query);
  const std::string target = origin + path;
  a.fields += "Location: " + target + "\r\n";
  Set(a, kRedirect);
  a.contentType = "text/html";
  // The page's href is single-quoted, so the quote is escaped too.
  std::string shown;
  AppendHtmlEscaped(shown, target, true);
  a.text = "<html><head><title>Redirect</title></head><body>Redirecting to <a href='" + shown + "'>" + shown +
           "</a></body></html>";
}

// A decimal number appended in place, without a text of its own.
void AppendNumber(std::string& text, int64_t n) {
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

void AppendField(std::string& head, std::string_view name, std::string_view value) {
  head += name;
  head += ": ";
  head += value;
  head += "\r\n";
}

// A 412 when the client's condition on the file fails (If-Match first, else
// If-Unmodified-Since; RFC 9110 §13.1.1, §13.1.4); true when it is answered so.
bool AnswerPreconditionFailed(TAnswer& a, const mParser& r, const std::string& tag, platform::FileTime written) {
  const std::string match = GetHeader(&r, "If-Match");
  if (match.empty() ? !ModifiedSince(GetHeader(&r, "If-Unmodified-Since"), written) : MatchHolds(match, tag))
    return false;
  Set(a, kPreconditionFailed);
  a.body = TAnswer::Body::Text;
  a.file = {};
  a.contentType = "text/plain";
  a.text = "SORRY.\n\nThe file is not the version the request names.";
  AppendField(a.fields, "ETag", tag);
  return true;
}

// A 304 when the client's copy is still current (If-None-Match first, else
// If-Modified-Since); true when it is answered so.
bool AnswerNotModified(TAnswer& a, const mParser& r, const std::string& tag, platform::FileTime written) {
  const std::string noneMatch = GetHeader(&r, "If-None-Match");
  const std::string since = noneMatch.empty() ? GetHeader(&r, "If-Modified-Since") : std::string();
  if (noneMatch.empty() ? since.empty() || !NotModifiedSince(since, written) : !NoneMatchHolds(noneMatch, tag))
    return false;
  Set(a, kNotModified);
  a.bodyless = true;
  a.body = TAnswer::Body::Text;
  a.file = {};
  AppendField(a.fields, "ETag", tag);
  return true;
}

// The conditions of a file answer in RFC 9110 §13.2.2 order, all before any range.
bool AnswerConditions(TAnswer& a, const mParser& r, const std::string& tag, platform::FileTime written) {
  return AnswerPreconditionFailed(a, r, tag, written) || AnswerNotModified(a, r, tag, written);
}

const std::string& TagOf(TAnswer& a, int64_t modifiedNs, int64_t size, int64_t nowNs) {
  if (a.tag.empty() || a.tagModifiedNs != modifiedNs || a.tagSize != size) {
    a.tag = EntityTag(modifiedNs, size, nowNs);
    a.tagModifiedNs = modifiedNs;
    a.tagSize = size;
  }
  return a.tag;
}

// The file answer of the target's own stat, before anything is opened.
void DecideFile(TAnswer& a, const mParser& r, const TTarget& target, int64_t nowNs) {
  a.body = TAnswer::Body::File;
  // Room for every line a file answer may have (validators, range,
  // Last-Modified, Cache-Control, Connection, Server): one allocation instead of one per line.
  a.fields.reserve(256);
  // A copy the client holds still current, or a condition that fails, needs
  // no bytes: the stat decides, nothing is opened.
  const platform::FileFacts& facts = target.facts;
  a.conditionsDecided = facts.lastWrite && facts.identity && a.status == 200 && r.ContentLength <= kMaxBodyBytes;
  if (a.conditionsDecided)
    AnswerConditions(a, r, TagOf(a, facts.identity->modifiedNs, facts.size, nowNs), *facts.lastWrite);
}

// A picture's thumbnail instead of its bytes, as the query asks: its
// validators are the picture's, its tag told from the picture's own by a "t",
// and they decide a 304 or a 412 here, before anything is decoded. False: the
// file itself (not a picture, or a file found by no stat of its own).
bool DecideThumbnail(TAnswer& a, const mParser& r, const TTarget& target, int64_t nowNs) {
  const platform::FileFacts& facts = target.facts;
  const std::string_view path = target.localPath;
  if (ParseQuery(r.Uri).ask != TQuery::Ask::Thumb || !facts.identity || !facts.lastWrite ||
      !IsPictureName(path.substr(path.rfind('\\') + 1)))
    return false;
  a.body = TAnswer::Body::Thumbnail;
  a.contentType = "image/jpeg";
  a.tag = EntityTag(facts.identity->modifiedNs, facts.size, nowNs);
  a.tag.insert(a.tag.find('"') + 1, "t");
  a.conditionsDecided = a.status == 200 && r.ContentLength <= kMaxBodyBytes;
  if (a.conditionsDecided) AnswerConditions(a, r, a.tag, *facts.lastWrite);
  return true;
}

// Whether the answer carries the file or stands for it (a 304): caches may
// keep such a one but must ask again before each use; nothing else is kept.
bool StandsForFile(const TAnswer& a) {
  return a.status == 304 ||
         ((a.status == 200 || a.status == 206) && (a.body == TAnswer::Body::File || a.body == TAnswer::Body::Thumbnail));
}

// A folder's archive: its length known before the first byte, so a browser
// shows progress; made as it goes, so no range of it can be sent.
void DecideArchive(TAnswer& a, const TTarget& target) {
  a.body = TAnswer::Body::Archive;
  a.archive = target.archive;
  a.archiveName = target.archiveName;
  a.contentType = "application/zip";
  AppendField(a.fields, "Content-Disposition", AttachmentDisposition(target.archiveName));
  a.fields += "Accept-Ranges: none\r\n";
}

// A page made of a media file instead of its bytes, as the query asks: the
// player of a video or audio file, a subtitle as WebVTT. False: the file itself.
bool DecideMediaPage(TAnswer& a, const mParser& r, const TTarget& target) {
  const std::string_view path = target.localPath;
  const std::string_view name = path.substr(path.rfind('\\') + 1);
  const TQuery::Ask ask = ParseQuery(r.Uri).ask;
  if (ask == TQuery::Ask::Play && IsMediaKind(KindOfName(name))) {
    a.body = TAnswer::Body::Player;
    a.contentType = "text/html; charset=utf-8";
    return true;
  }
  if (ask == TQuery::Ask::Vtt && IsSubtitleName(name) && target.facts.size <= kMaxSubtitleBytes) {
    a.body = TAnswer::Body::Subtitle;
    a.contentType = "text/vtt; charset=utf-8";
    return true;
  }
  return false;
}

// The answer of a target the file system resolved.
void DecideTarget(TAnswer& a, const mParser& r, const TTarget& target, int64_t nowNs) {
  switch (target.kind) {
    case TTarget::Kind::UnreadDirectory:  // read before the answer is decided, so never left so
    case TTarget::Kind::Missing:
      Explain(a, kNotFound, NotFoundText(r.Uri));
      break;
    case TTarget::Kind::Refused:
      Explain(a, kForbidden, "SORRY.\n\nAccess to requested resource is denied.");
      break;
    case TTarget::Kind::Redirect:
      Redirect(a, r);
      break;
    case TTarget::Kind::Listing:
      a.body = TAnswer::Body::Listing;
      a.contentType = "text/html; charset=utf-8";
      if (ParseQuery(r.Uri).ask == TQuery::Ask::M3u) {
        a.body = TAnswer::Body::Playlist;
        a.contentType = "audio/x-mpegurl; charset=utf-8";
      }
      break;
    case TTarget::Kind::NoIndex:
      Explain(a, kForbidden, r.Uri + "\nSORRY.\n\nThis catalog doesnt have an index.");
      break;
    case TTarget::Kind::File:
      if (!DecideThumbnail(a, r, target, nowNs) && !DecideMediaPage(a, r, target)) DecideFile(a, r, target, nowNs);
      break;
    case TTarget::Kind::Archive:
      DecideArchive(a, target);
      break;
  }
}

// The answer of a request its password does not let in, whatever the parser
// chose: nothing of the target goes with it.
void Refuse(TAnswer& a, const TPasswordVerdict& password) {
  a.contentType = "text/plain";
  if (password.kind == TPasswordVerdict::Kind::Blocked) {
    Set(a, kTooManyRequests);
    const std::string seconds = std::to_string(password.retryAfter);
    AppendField(a.fields, "Retry-After", seconds);
    a.text = "SORRY.\n\nToo many wrong passwords from this address: try again in " + seconds + " s.";
    return;
  }
  Set(a, kUnauthorized);
  a.fields += "WWW-Authenticate: Basic realm=\"Ambrel\", charset=\"UTF-8\"\r\n";
  a.text = "SORRY.\n\nThis computer asks for a password.";
}

// The answer of a request that names no file-system target, by its method.
void DecideMethod(TAnswer& a, const std::string& method) {
  if (method == "OPTIONS") {
    a.fields = kAllowLine;
  } else if (method == "POST" || method == "PUT" || method == "DELETE" || method == "TRACE" ||
             method == "CONNECT") {
    Set(a, kMethodNotSupported);
    a.fields = kAllowLine;
    a.text = "SORRY. Method '" + method + "' is not supported by the server.";
  } else {
    Set(a, kUnknownMethod);
  }
}

}  // namespace

std::string NotFoundText(const std::string& uri) {
  return uri + "\nSORRY.\n\nThe resource with given name doesnt exist.";
}

bool AsksForArchive(const mParser& r, const TTarget& target, bool zipFolders, bool listings) {
  // A hidden folder shows its index page and nothing else; unlisted folders are not archived either.
  return zipFolders && listings && target.kind == TTarget::Kind::UnreadDirectory &&
         !(target.facts.attributes & platform::FILE_ATTRIBUTE_HIDDEN) && (r.Method == "GET" || r.Method == "HEAD") &&
         ParseQuery(r.Uri).ask == TQuery::Ask::Zip;
}

std::string ArchiveName(const std::string& folderPath, const std::string& rootPath, const std::string& computerName) {
  std::string_view folder = folderPath;
  while (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
  std::string name;
  if (folder.size() <= rootPath.size() || folder.find('\\') == std::string_view::npos)
    name = computerName.empty() ? "Ambrel" : platform::ShownUtf8(computerName);
  else
    name = platform::ShownUtf8(folder.substr(folder.rfind('\\') + 1));
  return name + ".zip";
}

std::string AttachmentDisposition(std::string_view name) {
  // The fallback: printable ASCII, each other character (a whole UTF-8
  // sequence) and each byte a quoted string or a browser would read as more
  // than itself as "_".
  std::string value = "attachment; filename=\"";
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
      value += '_';
    } else {
      value += c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '%' ? '_' : static_cast<char>(c);
    }
  }
  value += "\"; filename*=UTF-8''";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool attrChar = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (attrChar) {
      value += static_cast<char>(c);
    } else {
      value += '%';
      value += kHex[c >> 4];
      value += kHex[c & 15];
    }
  }
  return value;
}

std::string OriginOf(const mParser& r) {
  if (!r.Origin.empty()) return r.Origin;
  const std::string host = GetHeader(&r, "Host");
  return !host.empty() && IsHostText(host) ? "http://" + host : std::string();
}

int64_t TAnswer::BodyLength() const {
  if (body == Body::Archive) return static_cast<int64_t>(archive->TotalLength());
  if (body != Body::File) return static_cast<int64_t>(text.size());
  return partLength < 0 ? file.size : partLength;
}

bool AsksForTarget(const mParser& r) {
  return r.HttpVersion >= 0 && r.HttpVersion <= 1 && (r.Method == "GET" || r.Method == "HEAD") && !Refusal(r);
}

bool MayUpload(const mParser& r) { return r.HttpVersion >= 0 && r.HttpVersion <= 1 && !Refusal(r); }

bool PasswordGuards(const mParser& r) {
  return r.HttpVersion >= 0 && r.HttpVersion <= 1 && !Refusal(r) && r.ContentLength <= kMaxBodyBytes;
}

TAnswer DecideAnswer(const mParser& r, const TTarget* target, int64_t nowNs, const TPasswordVerdict& password) {
  TAnswer a;
  // The parser may have decided already that the connection ends here.
  a.close = r.CloseConnection;
  if (r.Status != 0) {
    a.status = r.Status;
    Set(a, kParserChosen);
  }
  const StatusLine* refused = Refusal(r);
  if (r.HttpVersion < 0) {
    a.close = true;
    Set(a, kBadVersion);
  } else if (r.HttpVersion > 1) {
    Set(a, kTooBigVersion);
    a.text = "WRONG PROTOCOL VERSION\nServer supports only HTTP/1.1 and earlier";
  } else if (refused) {
    Set(a, *refused);
  } else if (password.kind != TPasswordVerdict::Kind::Pass && PasswordGuards(r)) {
    Refuse(a, password);
  } else if (target) {
    DecideTarget(a, r, *target, nowNs);
  } else {
    DecideMethod(a, r.Method);
  }
  if (HeaderListHas(&r, "Connection", "close")) a.close = true;
  if (r.ContentLength > kMaxBodyBytes && !refused) {
    a.close = true;
    Set(a, kTooBigEntity);
    // The answer is about the body sent, not the target: no file goes with it.
    if (a.body == TAnswer::Body::File || a.body == TAnswer::Body::Archive || a.body == TAnswer::Body::Thumbnail) {
      a.body = TAnswer::Body::Text;
      a.file = {};
      a.archive.reset();
    }
  }
  return a;
}

void DecideThumbnailBody(TAnswer& a, const TThumbnail* made) {
  if (!made) {
    a.body = TAnswer::Body::Text;
    Set(a, kServiceUnavailable);
    a.contentType = "text/plain";
    a.fields += "Retry-After: 1\r\n";
    a.text = "SORRY.\n\nToo many pictures wait for their thumbnails: try again in a second.";
    return;
  }
  if (!made->Made()) {
    a.body = TAnswer::Body::Text;
    a.contentType = "image/svg+xml";
    a.text = kPictureIconSvg;
    return;
  }
  a.text = made->jpeg;
  AppendField(a.fields, "ETag", a.tag);
}

void DecideOpenFailed(TAnswer& a) {
  a.body = TAnswer::Body::Text;
  a.file = {};
  Explain(a, kServerError, "INTERNAL SERVER ERROR");
}

void DecideFilePart(TAnswer& a, const mParser& r, int64_t nowNs) {
  // A status already chosen (by the parser) sends the file as it is.
  if (a.body != TAnswer::Body::File || a.status != 200) return;
  const int64_t size = a.file.size;
  const std::optional<platform::FileTime>& written = a.file.lastWrite;
  static const std::string kNoTag;
  const std::string& tag = written ? TagOf(a, a.file.modifiedNs, size, nowNs) : kNoTag;
  if (written && !a.conditionsDecided && AnswerConditions(a, r, tag, *written)) return;
  const std::string range = GetHeader(&r, "Range");
  const std::string ifRange = range.empty() ? std::string() : GetHeader(&r, "If-Range");
  TRangeRequest part;
  if (!range.empty() && (ifRange.empty() || (written && IfRangeHolds(ifRange, tag, *written))))
    part = ParseRange(range, size);
  if (part.kind == TRangeRequest::Kind::Part) {
    Set(a, kPartialContent);
    a.partOffset = part.first;
    a.partLength = part.last - part.first + 1;
    a.fields += "Content-Range: bytes ";
    AppendNumber(a.fields, part.first);
    a.fields += '-';
    AppendNumber(a.fields, part.last);
    a.fields += '/';
    AppendNumber(a.fields, size);
    a.fields += "\r\n";
  } else if (part.kind == TRangeRequest::Kind::Unsatisfiable) {
    Set(a, kRangeNotSatisfiable);
    a.body = TAnswer::Body::Text;
    a.file = {};
    a.contentType = "text/plain";
    a.text = "SORRY.\n\nThe requested range is not satisfiable.";
    a.fields += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
  }
  a.fields += "Accept-Ranges: bytes\r\n";
  if (!tag.empty()) AppendField(a.fields, "ETag", tag);
}

void FinishAnswer(TAnswer& a, const mParser& r, std::string_view lastModified, bool sendServer) {
  // One allocation for the usual lines.
  a.fields.reserve(a.fields.size() + 128);
  if (!lastModified.empty()) AppendField(a.fields, "Last-Modified", lastModified);
  // A cache may keep a file, but asks at each use whether it changed; a proxy
  // that served it stale for minutes is the reason. Nothing else is kept.
  a.fields += StandsForFile(a) ? "Cache-Control: no-cache\r\n" : "Cache-Control: no-store\r\n";
  if (r.HttpVersion < 1) {
    a.minor = 0;
    if (!HeaderListHas(&r, "Connection", "keep-alive") || HeaderListHas(&r, "Connection", "close")) a.close = true;
  } else if (a.close) {
    a.fields += "Connection: close\r\n";
  }
  if (sendServer) {
    a.fields += "Server: Ambrel/";
    a.fields += kVersionText;
    a.fields += "\r\n";
  }
}

std::string WriteHead(const TAnswer& a, std::string_view date, bool withBody) {
  // Numbers by to_chars: snprintf was a visible share of a small answer's time.
  char statusNumber[16];
  char* statusEnd = std::to_chars(statusNumber, statusNumber + sizeof statusNumber, a.status).ptr;
  char lengthNumber[24];
  char* lengthEnd = std::to_chars(lengthNumber, lengthNumber + sizeof lengthNumber, a.BodyLength()).ptr;
  std::string head;
  head.reserve(128 + a.reason.size() + a.contentType.size() + a.fields.size() + (withBody ? a.text.size() : 0));
  head += a.minor == 1 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head.append(statusNumber, statusEnd);
  head += ' ';
  head += a.reason;
  head += "\r\n";
  AppendField(head, "Date", date);
  if (!a.bodyless) {
    head += "Content-Type: ";
    head += a.contentType;
    if (a.utf8) head += "; charset=utf-8";
    head += "\r\n";
  }
  head += a.fields;
  if (!a.bodyless) AppendField(head, "Content-Length", std::string_view(lengthNumber, lengthEnd - lengthNumber));
  head += "\r\n";
  if (withBody) head += a.text;
  return head;
}
