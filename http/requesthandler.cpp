// Answers one complete request: status, headers and a text or file body.
#include <charconv>
#include <optional>

#include "host/serverhost.h"
#include "doctree/catalogpage.h"
#include "core/version.h"
#include "platform/filesystem.h"

namespace {

enum class BodyKind { Text, File, Redirect };

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

}  // namespace

void TServerHost::HandleRequest(mParser* p) {
  using namespace platform;
  std::string Reason = p->Status == 0 ? "OK" : "Error";
  std::string contentType = "text/plain";
  std::string ExtraHeaders;
  std::string body;
  BodyKind bodyKind = BodyKind::Text;
  std::optional<TFileStream> file;
  // An explanation answer sends this status unless the parser already chose one.
  int explanationStatus = 0;
  const std::string& method = p->Method;

  if (p->HttpVersion < 0 || p->HttpVersion > 1) {
    if (p->HttpVersion < 0) {
      p->CloseConnection = true;
      p->Status = 400;
      Reason = "Bad HTTP version in request";
    } else {
      p->Status = 505;
      Reason = "Too big HTTP version in request";
      body = "WRONG PROTOCOL VERSION\nServer supports only HTTP/1.1 and earlier";
    }
    WriteLog(p->RemoteAddress + ":" + p->RemotePort + " incorrect protocol " + p->HttpVersionText);
  } else if (method == "GET" || method == "HEAD") {
    std::string LocalPath = UrlToPath(p->Uri);
    // Converted once here and handed on to the open of the file.
    std::string linuxPath = ToLinuxPath(LocalPath);
    // The layer gives attributes only to what FileExists or DirectoryExists accepts
    // (regular files and directories), so one stat answers all three questions.
    uint32_t attrs = GetLinuxFileAttributes(linuxPath);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      body = p->Uri + "\nSORRY.\n\nThe resource with given name doesnt exist.";
      explanationStatus = 404;
    } else {
      bool done = false;
      if (attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
        body = p->Uri + "\nSORRY.\n\nThe resource with given name doesnt exist.";
        explanationStatus = 404;
        done = true;
      }
      if (attrs & (FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE)) {
        body = "SORRY.\n\nAccess to requested resource is denied.";
        explanationStatus = 403;
        done = true;
      }
      if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        // The hidden and temporary rules refuse files only.
        explanationStatus = 0;
        body.clear();
        if (p->Uri.empty() || p->Uri.back() != '/') {
          // Without a Host header the path alone is a target clients can follow.
          std::string host = GetHeader(p, "Host");
          std::string target = host.empty() ? p->Uri + "/" : "http://" + host + p->Uri + "/";
          ExtraHeaders += "Location: " + target + "\r\n";
          p->Status = 301;
          Reason = "Redirect";
          contentType = "text/html";
          bodyKind = BodyKind::Redirect;
          // The page's href is single-quoted, so the quote is escaped too.
          std::string shown;
          AppendHtmlEscaped(shown, target, true);
          body = "<html><head><title>Redirect</title></head><body>Redirecting to <a href='" + shown + "'>" + shown +
                 "</a></body></html>";
          done = true;
        } else if (const auto entries = DirectoryEntries::Read(LocalPath);  // one reading for index and listing
                   DocTree.FindIndexFile(LocalPath, entries)) {
          linuxPath = ToLinuxPath(LocalPath);
          done = false;
        } else if (ShowCatCont) {
          body = DocTree.MakeCatalogPage(LocalPath, entries);
          contentType = "text/html";
          done = true;
        } else {
          body = p->Uri + "\nSORRY.\n\nThis catalog doesnt have an index.";
          explanationStatus = 403;
          done = true;
        }
      }
      if (!done) {
        // Files are held open only while they are sent: each answer opens its file anew.
        file = TFileStream::OpenRead(std::move(linuxPath));
        if (!file) {
          ++ErrorCount;
          WriteLog(p->RemoteAddress + ":" + p->RemotePort + " ERROR: cant open requested file: " + LocalPath);
          body = "INTERNAL SERVER ERROR";
          explanationStatus = 500;
        } else {
          if (std::optional<FileTime> t = file->LastWriteTime()) p->LastModified = HttpDate(*t);
          bodyKind = BodyKind::File;
          contentType = GetContentType(LocalPath);
        }
      }
    }
    if (explanationStatus != 0 && p->Status == 0) {
      p->Status = explanationStatus;
      Reason = explanationStatus == 404 ? "Not Found" : explanationStatus == 403 ? "Forbidden" : "Internal Server Error";
    }
  } else if (method == "OPTIONS") {
    ExtraHeaders = "Allow: OPTIONS, HEAD, GET\r\n";
  } else if (method == "POST" || method == "PUT" || method == "DELETE" || method == "TRACE" || method == "CONNECT") {
    p->Status = 405;
    Reason = "Method not supported";
    ExtraHeaders = "Allow: OPTIONS, HEAD, GET\r\n";
    body = "SORRY. Method '" + method + "' is not supported by the server.";
  } else {
    p->Status = 501;
    Reason = "Unknown method";
  }

  if (GetHeader(p, "Connection") == "close") p->CloseConnection = true;
  if (p->ContentLength > 2000) {
    p->CloseConnection = true;
    p->Status = 413;
    Reason = "Too big request entity";
  }
  // One allocation for the usual extra lines (Last-Modified, Connection, Server).
  ExtraHeaders.reserve(ExtraHeaders.size() + 96);
  if (!p->LastModified.empty()) {
    ExtraHeaders += "Last-Modified: ";
    ExtraHeaders += p->LastModified;
    ExtraHeaders += "\r\n";
  }

  int minor = 1;
  if (p->HttpVersion < 1) {
    minor = 0;
    if (!EqualsIgnoringCase(GetHeader(p, "Connection"), "Keep-Alive")) p->CloseConnection = true;
  } else if (p->CloseConnection) {
    ExtraHeaders += "Connection: close\r\n";
  }
  if (SendServerHeader) {
    ExtraHeaders += "Server: Ambrel/";
    ExtraHeaders += kVersionText;
    ExtraHeaders += "\r\n";
  }

  long long length = bodyKind == BodyKind::File ? static_cast<long long>(file->Size())
                                                : static_cast<long long>(body.size());
  // Numbers by to_chars: snprintf was a visible share of a small answer's time.
  char statusNumber[16];
  char* statusEnd = std::to_chars(statusNumber, statusNumber + sizeof statusNumber, p->Status == 0 ? 200 : p->Status).ptr;
  char lengthNumber[24];
  char* lengthEnd = std::to_chars(lengthNumber, lengthNumber + sizeof lengthNumber, length).ptr;

  std::string head;
  head.reserve(128 + Reason.size() + contentType.size() + ExtraHeaders.size() +
               (bodyKind == BodyKind::File || method == "HEAD" ? 0 : body.size()));
  head += minor == 1 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head.append(statusNumber, statusEnd);
  head += ' ';
  head += Reason;
  head += "\r\nContent-Type: ";
  head += contentType;
  head += "\r\n";
  head += ExtraHeaders;
  head += "Content-Length: ";
  head.append(lengthNumber, lengthEnd);
  head += "\r\n\r\n";

  if (bodyKind == BodyKind::File) {
    // A HEAD announces the file and closes it unsent.
    if (p->Socket->SendText(std::move(head)) < 0 || method != "GET") return;
    p->Socket->SendStream(std::move(*file));
    return;
  }
  if (method != "HEAD") head += body;
  p->Socket->SendText(std::move(head));
}
