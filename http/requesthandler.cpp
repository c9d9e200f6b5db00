#include "http/requesthandler.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

#include "core/version.h"
#include "doctree/catalogpage.h"
#include "http/httpdate.h"
#include "http/ranges.h"
#include "http/requestparser.h"
#include "http/target.h"
#include "http/validators.h"
#include "platform/clientsocket.h"
#include "platform/filestream.h"

namespace {

// Every status line the server writes. A status the parser chose keeps the
// reason "Error" unless a later rule replaces both.
enum class Reply {
  Ok,
  ParserChosen,
  BadVersion,
  TooBigVersion,
  Redirect,
  NotFound,
  Forbidden,
  ServerError,
  MethodNotSupported,
  UnknownMethod,
  TooBigEntity,
  PartialContent,
  NotModified,
  RangeNotSatisfiable,
};
struct StatusLine {
  int status;  // 0: the one already in the session
  std::string_view reason;
};
constexpr StatusLine kStatusLines[] = {
    {200, "OK"},
    {0, "Error"},
    {400, "Bad HTTP version in request"},
    {505, "Too big HTTP version in request"},
    {301, "Redirect"},
    {404, "Not Found"},
    {403, "Forbidden"},
    {500, "Internal Server Error"},
    {405, "Method not supported"},
    {501, "Unknown method"},
    {413, "Too big request entity"},
    {206, "Partial Content"},
    {304, "Not Modified"},
    {416, "Range Not Satisfiable"},
};

const char kAllowLine[] = "Allow: OPTIONS, HEAD, GET\r\n";
// Bodies up to this size ride in the head's text; larger ones are queued as they are.
constexpr size_t kSeparateBodyBytes = 16 * 1024;

// The answer as it is built up: status, head fields and one body source.
struct Answer {
  std::string_view reason;
  // A literal's, the table's or the database's text; "; charset=utf-8" follows where utf8 says.
  std::string_view contentType = "text/plain";
  bool utf8 = false;
  std::string extraHeaders;
  std::string body;
  std::optional<platform::TFileStream> file;
  // Or the file's bytes as kept in memory, of the version the stat found.
  platform::TSmallFileCache::TContents kept;
  int64_t fileSize = 0;
  std::optional<platform::FileTime> fileWritten;
  // The part of the file sent, all of it unless a range was asked for.
  int64_t partOffset = 0;
  int64_t partLength = -1;
  // A 304: no type, no length, no body.
  bool bodyless = false;
  // The conditions were decided on the path's stat already.
  bool conditionsChecked = false;
  // The entity tag made for that stat, and what it was made of.
  std::string tag;
  platform::FileTime tagWritten = 0;
  int64_t tagSize = -1;

  bool HasFile() const { return file || kept; }
  void DropFile() {
    file.reset();
    kept.reset();
  }
  void Set(mParser* p, Reply reply) {
    const StatusLine& line = kStatusLines[static_cast<int>(reply)];
    if (line.status != 0) p->Status = line.status == 200 ? 0 : line.status;
    reason = line.reason;
  }
  // An explanation page: its status only where the parser has not chosen one.
  void Explain(mParser* p, Reply reply, std::string text) {
    body = std::move(text);
    if (p->Status == 0) Set(p, reply);
  }
};

std::string NotFoundText(const std::string& uri) {
  return uri + "\nSORRY.\n\nThe resource with given name doesnt exist.";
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

// The redirect of a directory named without its final slash.
void Redirect(mParser* p, Answer& a) {
  // Without a Host header the path alone is a target clients can follow; so it
  // is for one holding bytes no host and port may (control bytes, spaces,
  // quotes), which would otherwise be echoed into the Location field and the page.
  std::string host = GetHeader(p, "Host");
  if (!IsHostText(host)) host.clear();
  // The slash ends the path, before any query.
  const size_t query = std::min(p->Uri.find('?'), p->Uri.size());
  const std::string path = p->Uri.substr(0, query) + "/" + p->Uri.substr(query);
  const std::string target = host.empty() ? path : "http://" + host + path;
  a.extraHeaders += "Location: " + target + "\r\n";
  a.Set(p, Reply::Redirect);
  a.contentType = "text/html";
  // The page's href is single-quoted, so the quote is escaped too.
  std::string shown;
  AppendHtmlEscaped(shown, target, true);
  a.body = "<html><head><title>Redirect</title></head><body>Redirecting to <a href='" + shown + "'>" + shown +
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

// Conditions and ranges of a file answer (RFC 9110 §13.2.2 order): a cached
// copy still current gets 304; otherwise one satisfiable range gets 206, one
// past the end 416, anything else the whole file.
// A 304 when the client's copy is still current (If-None-Match first, else
// If-Modified-Since); true when it is answered so.
bool AnswerNotModified(mParser* p, Answer& a, const std::string& tag, platform::FileTime written) {
  const std::string noneMatch = GetHeader(p, "If-None-Match");
  const std::string since = noneMatch.empty() ? GetHeader(p, "If-Modified-Since") : std::string();
  if (noneMatch.empty() ? since.empty() || !NotModifiedSince(since, written) : !NoneMatchHolds(noneMatch, tag))
    return false;
  a.Set(p, Reply::NotModified);
  a.bodyless = true;
  a.DropFile();
  AppendField(a.extraHeaders, "ETag", tag);
  return true;
}

// The tag of a file of that last-write time and size, made once per answer.
const std::string& TagOf(Answer& a, platform::FileTime written, int64_t size) {
  if (a.tag.empty() || a.tagWritten != written || a.tagSize != size) {
    a.tag = EntityTag(written, size);
    a.tagWritten = written;
    a.tagSize = size;
  }
  return a.tag;
}

void AnswerFile(mParser* p, Answer& a) {
  const int64_t size = a.fileSize;
  const std::optional<platform::FileTime>& written = a.fileWritten;
  static const std::string kNoTag;
  const std::string& tag = written ? TagOf(a, *written, size) : kNoTag;
  if (written && !a.conditionsChecked && AnswerNotModified(p, a, tag, *written)) return;
  const std::string range = GetHeader(p, "Range");
  const std::string ifRange = range.empty() ? std::string() : GetHeader(p, "If-Range");
  TRangeRequest part;
  if (!range.empty() && (ifRange.empty() || (written && IfRangeHolds(ifRange, tag, *written))))
    part = ParseRange(range, size);
  if (part.kind == TRangeRequest::Kind::Part) {
    a.Set(p, Reply::PartialContent);
    a.partOffset = part.first;
    a.partLength = part.last - part.first + 1;
    a.extraHeaders += "Content-Range: bytes ";
    AppendNumber(a.extraHeaders, part.first);
    a.extraHeaders += '-';
    AppendNumber(a.extraHeaders, part.last);
    a.extraHeaders += '/';
    AppendNumber(a.extraHeaders, size);
    a.extraHeaders += "\r\n";
  } else if (part.kind == TRangeRequest::Kind::Unsatisfiable) {
    a.Set(p, Reply::RangeNotSatisfiable);
    a.DropFile();
    a.contentType = "text/plain";
    a.body = "SORRY.\n\nThe requested range is not satisfiable.";
    a.extraHeaders += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
  }
  a.extraHeaders += "Accept-Ranges: bytes\r\n";
  if (!tag.empty()) AppendField(a.extraHeaders, "ETag", tag);
}

// The head: status line, date, type, the extra lines, length, blank line; a
// text body of a GET follows in the same text.
std::string MakeHead(const mParser* p, int minor, const Answer& a, long long length, bool withBody) {
  // Numbers by to_chars: snprintf was a visible share of a small answer's time.
  char statusNumber[16];
  char* statusEnd = std::to_chars(statusNumber, statusNumber + sizeof statusNumber, p->Status == 0 ? 200 : p->Status).ptr;
  char lengthNumber[24];
  char* lengthEnd = std::to_chars(lengthNumber, lengthNumber + sizeof lengthNumber, length).ptr;
  std::string head;
  head.reserve(128 + a.reason.size() + a.contentType.size() + a.extraHeaders.size() + (withBody ? a.body.size() : 0));
  head += minor == 1 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head.append(statusNumber, statusEnd);
  head += ' ';
  head += a.reason;
  head += "\r\n";
  AppendField(head, "Date", CurrentHttpDate());
  if (!a.bodyless) {
    head += "Content-Type: ";
    head += a.contentType;
    if (a.utf8) head += "; charset=utf-8";
    head += "\r\n";
  }
  head += a.extraHeaders;
  if (!a.bodyless) AppendField(head, "Content-Length", std::string_view(lengthNumber, lengthEnd - lengthNumber));
  head += "\r\n";
  if (withBody) head += a.body;
  return head;
}

// The file's bytes for the answer: kept ones when they are still the file's,
// else the file opened (and its bytes kept when it qualifies).
bool TakeFile(platform::TSmallFileCache& cache, platform::TPassFiles& opened, const std::string& root, Answer& a,
              const TTarget& target) {
  // A file named directly has a stat that tells whether the bytes kept are still its own.
  if (target.facts.identity) {
    if ((a.kept = cache.Find(target.linuxPath, *target.facts.identity))) {
      a.fileSize = target.facts.size;
      a.fileWritten = target.facts.lastWrite;
      return true;
    }
  }
  // Files are held open only while they are sent, and by the pass that opened
  // them: an answer opens its file unless one earlier in the pass did.
  a.file = opened.Open(root, target.linuxPath, target.facts);
  if (!a.file) return false;
  a.fileSize = a.file->Size();
  a.fileWritten = a.file->LastWriteTime();
  if (target.facts.identity) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    if ((a.kept = cache.Fill(target.linuxPath, *a.file, now))) a.file.reset();
  }
  return true;
}

}  // namespace

std::string TRequestHandler::GetContentType(const std::string& fileName) const {
  return std::string(ContentTypeOf(fileName));
}

std::string_view TRequestHandler::ContentTypeOf(std::string_view fileName) const {
  return mediaTypes_.Resolve(mimeIndex_.Lookup(config_.MimeTypes, fileName), fileName);
}

const std::string& TRequestHandler::LastModifiedText(platform::FileTime written) {
  if (written != lastWritten_ || lastModified_.empty()) {
    lastWritten_ = written;
    lastModified_ = FormatHttpDate(written);
  }
  return lastModified_;
}

void TRequestHandler::HandleRequest(mParser* p) {
  Answer a;
  a.Set(p, p->Status == 0 ? Reply::Ok : Reply::ParserChosen);
  const std::string& method = p->Method;

  if (p->HttpVersion < 0 || p->HttpVersion > 1) {
    if (p->HttpVersion < 0) {
      p->CloseConnection = true;
      a.Set(p, Reply::BadVersion);
    } else {
      a.Set(p, Reply::TooBigVersion);
      a.body = "WRONG PROTOCOL VERSION\nServer supports only HTTP/1.1 and earlier";
    }
    log_.WriteLog(p->AddressLabel() + " incorrect protocol " + LogSafe(p->HttpVersionText));
  } else if (method == "GET" || method == "HEAD") {
    TTarget target = ResolveTarget(p->Uri, config_, tree_, p->Socket->PassFiles());
    if (target.kind == TTarget::Kind::Directory) {
      // Reading and listing a directory is the costly answer (a large one takes
      // tens of milliseconds): connections take turns at it. Until this one's turn the request waits, unanswered.
      if (!p->Socket->TakeCostlyTurn()) {
        p->AnswerPostponed = true;
        return;
      }
      ReadDirectoryTarget(target, config_, tree_);
    }
    switch (target.kind) {
      case TTarget::Kind::Directory:  // read above, so never left so
      case TTarget::Kind::Missing:
        a.Explain(p, Reply::NotFound, NotFoundText(p->Uri));
        break;
      case TTarget::Kind::Refused:
        a.Explain(p, Reply::Forbidden, "SORRY.\n\nAccess to requested resource is denied.");
        break;
      case TTarget::Kind::Redirect:
        Redirect(p, a);
        break;
      case TTarget::Kind::Listing:
        a.body = tree_.MakeCatalogPage(target.localPath, target.entries);
        a.contentType = "text/html; charset=utf-8";
        break;
      case TTarget::Kind::NoIndex:
        a.Explain(p, Reply::Forbidden, p->Uri + "\nSORRY.\n\nThis catalog doesnt have an index.");
        break;
      case TTarget::Kind::File:
        // Room for every extra line a file answer may have (validators, range, Last-Modified, Connection,
        // Server): one allocation instead of one per line that outgrows the last.
        a.extraHeaders.reserve(256);
        // A copy the client holds still current needs no bytes: the stat decides, nothing is opened.
        a.conditionsChecked = target.facts.lastWrite && p->Status == 0 && p->ContentLength <= kMaxBodyBytes;
        if (a.conditionsChecked &&
            AnswerNotModified(p, a, TagOf(a, *target.facts.lastWrite, target.facts.size), *target.facts.lastWrite)) {
          p->LastModified = LastModifiedText(*target.facts.lastWrite);
          break;
        }
        if (!TakeFile(cache_, p->Socket->PassFiles(), config_.RootPath, a, target)) {
          ++stats_.ErrorCount;
          log_.WriteLog(p->AddressLabel() + " ERROR: cant open requested file: " + LogSafe(target.localPath));
          a.Explain(p, Reply::ServerError, "INTERNAL SERVER ERROR");
        } else {
          if (a.fileWritten) p->LastModified = LastModifiedText(*a.fileWritten);
          a.contentType = ContentTypeOf(target.localPath);
        }
        break;
    }
  } else if (method == "OPTIONS") {
    a.extraHeaders = kAllowLine;
  } else if (method == "POST" || method == "PUT" || method == "DELETE" || method == "TRACE" || method == "CONNECT") {
    a.Set(p, Reply::MethodNotSupported);
    a.extraHeaders = kAllowLine;
    a.body = "SORRY. Method '" + method + "' is not supported by the server.";
  } else {
    a.Set(p, Reply::UnknownMethod);
  }

  const std::string connection = GetHeader(p, "Connection");
  if (connection == "close") p->CloseConnection = true;
  if (p->ContentLength > kMaxBodyBytes) {
    p->CloseConnection = true;
    a.Set(p, Reply::TooBigEntity);
  }
  // A status already chosen (by the parser, or for the body's size) sends the file as it is.
  if (a.HasFile() && p->Status == 0) AnswerFile(p, a);
  // Only an answer that sends the file reads its first bytes for the charset.
  if (a.file) a.utf8 = TakesUtf8Charset(a.contentType, a.file->Handle(), a.file->Size());
  if (a.kept) a.utf8 = TakesUtf8Charset(a.contentType, *a.kept);
  // One allocation for the usual extra lines (Last-Modified, Connection, Server).
  a.extraHeaders.reserve(a.extraHeaders.size() + 96);
  if (!p->LastModified.empty()) {
    a.extraHeaders += "Last-Modified: ";
    a.extraHeaders += p->LastModified;
    a.extraHeaders += "\r\n";
  }
  int minor = 1;
  if (p->HttpVersion < 1) {
    minor = 0;
    // Header values come in lower case.
    if (connection != "keep-alive") p->CloseConnection = true;
  } else if (p->CloseConnection) {
    a.extraHeaders += "Connection: close\r\n";
  }
  if (config_.SendServerHeader) {
    a.extraHeaders += "Server: Ambrel/";
    a.extraHeaders += kVersionText;
    a.extraHeaders += "\r\n";
  }

  if (a.HasFile()) {
    const int64_t length = a.partLength < 0 ? a.fileSize : a.partLength;
    // A HEAD announces the file and closes it unsent.
    if (p->Socket->SendText(MakeHead(p, minor, a, length, false)) < 0 || method != "GET") return;
    if (a.kept)
      p->Socket->SendShared(std::move(a.kept), static_cast<size_t>(a.partOffset), static_cast<size_t>(length));
    else
      p->Socket->SendStream(std::move(*a.file), a.partOffset, length);
    return;
  }
  const bool withBody = method != "HEAD";
  // A large page (a listing) goes as a text of its own: copying it behind the head was a twentieth of its cost.
  if (withBody && a.body.size() > kSeparateBodyBytes) {
    if (p->Socket->SendText(MakeHead(p, minor, a, static_cast<long long>(a.body.size()), false)) < 0) return;
    p->Socket->SendText(std::move(a.body));
    return;
  }
  p->Socket->SendText(MakeHead(p, minor, a, static_cast<long long>(a.body.size()), withBody));
}
