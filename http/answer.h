// The answer to one request as a value, and the rules that decide it: each
// rule is a function of the request, the target, the file's facts and the time
// given it, with no I/O and no clock, so the rules are tested as tables. The handler does the I/O between
// them (reads a directory, opens the file) and sends what they decided.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "access/passwordguard.h"
#include "connections/sessions.h"
#include "fs/filesource.h"
#include "http/requestparser.h"
#include "http/target.h"
#include "thumbs/thumbnail.h"

struct TAnswer {
  // Where the bytes after the head come from.
  enum class Body {
    Text,     // `text` (empty: none)
    Listing,  // the target directory's listing page, made into `text` by the handler
    File,     // the target file, which the handler opens into `file`
    Thumbnail,  // the target picture's thumbnail, into `text` by DecideThumbnailBody
    Player,    // the target media file's player page, made into `text` by the handler
    Subtitle,  // the target subtitle as WebVTT, made into `text` by the handler
    Playlist,  // the target directory's media as a playlist, made into `text` by the handler
    Archive,  // the target folder's planned archive, made as it is sent
  };

  int status = 200;
  std::string_view reason = "OK";
  // A literal's, the table's or the database's text; "; charset=utf-8" follows where utf8 says.
  std::string_view contentType = "text/plain";
  bool utf8 = false;
  // A 304: no type, no length, no body.
  bool bodyless = false;
  // Head lines between the type and the length, each ending in CRLF.
  std::string fields;
  Body body = Body::Text;
  std::string text;
  platform::TFileBody file;
  std::shared_ptr<const TArchivePlan> archive;
  std::string archiveName;
  // The part of the file sent: all of it unless a range was asked for.
  int64_t partOffset = 0;
  int64_t partLength = -1;
  // The status line's version: 1 for HTTP/1.1, 0 for HTTP/1.0.
  int minor = 1;
  // The connection closes once the answer is out.
  bool close = false;
  // The file's conditions were decided on the target's stat already.
  bool conditionsDecided = false;
  // The entity tag made for a file answer, and the modification time and size
  // it was made of: made once, though both the stat and the opened file ask.
  std::string tag;
  int64_t tagModifiedNs = 0;
  int64_t tagSize = -1;

  // The bytes a GET gets after the head (and a HEAD is told of).
  int64_t BodyLength() const;
};

// Whether the request asks for a file-system target (a GET or HEAD of a version
// served, whose target and head name one).
bool AsksForTarget(const mParser& request);
// Whether the request may be an upload: a version served, a target taken.
bool MayUpload(const mParser& request);
// Whether the password decides the request's answer: every request but those
// whose own faults decide it first (a version not served, a target refused, a
// body too large), which tell nothing of the files.
bool PasswordGuards(const mParser& request);
// The answer as far as the request and its target decide it (target: null
// unless AsksForTarget, and never an unread directory; nowNs: the wall clock,
// nanoseconds since 1970, which tells a settled file's strong tag from a weak
// one; password: the verdict on the request's credentials where PasswordGuards,
// a 401 or a 429 unless it passes). A stat of the file that decides the
// client's conditions gives the 304 or the 412 here.
TAnswer DecideAnswer(const mParser& request, const TTarget* target, int64_t nowNs,
                     const TPasswordVerdict& password = {});
// The bytes of a Thumbnail answer, once made: the JPEG, with its tag; the
// picture icon for a picture none could be made of, kept by no cache (a
// decoder installed later may make one); null, while too many pictures wait
// for theirs, a 503 to try again in a second.
void DecideThumbnailBody(TAnswer& answer, const TThumbnail* made);
// The answer when the target file could not be opened.
void DecideOpenFailed(TAnswer& answer);
// Conditions and ranges of a file answer, decided on the opened file's size
// and times (RFC 9110 §13.2.2 order): a failed If-Match or If-Unmodified-Since
// gets 412, a cached copy still current 304; otherwise one satisfiable range
// gets 206, one past the end 416, anything else the whole file.
void DecideFilePart(TAnswer& answer, const mParser& request, int64_t nowNs);
// The lines every answer ends with: Last-Modified (lastModified: the file's
// date text, or empty), Cache-Control, the connection's fate, and Server when sendServer.
void FinishAnswer(TAnswer& answer, const mParser& request, std::string_view lastModified, bool sendServer);

// The head: status line, date (`date`), type, the fields, length, blank
// line; the text body follows in the same text when withBody.
std::string WriteHead(const TAnswer& answer, std::string_view date, bool withBody);

// Whether the request asks for the folder its target names as one archive: a
// GET or HEAD of a folder named with its final slash, the query exactly "zip",
// while folders are offered so (zipFolders) and listed (listings).
bool AsksForArchive(const mParser& request, const TTarget& target, bool zipFolders, bool listings);
// The name a folder's archive is saved under: the folder's own (as the listing
// shows it), the root's after the computer (computerName, else "Ambrel"); with ".zip".
std::string ArchiveName(const std::string& folderPath, const std::string& rootPath, const std::string& computerName);
// The Content-Disposition value that offers a download as `name` (RFC 6266):
// an ASCII fallback in filename, the UTF-8 name in filename* (RFC 8187).
std::string AttachmentDisposition(std::string_view name);

// The scheme and authority a link back to this server starts with
// ("http://host:port"): the absolute target's, else Host's when it holds
// nothing but host bytes, else empty (links are then paths alone).
std::string OriginOf(const mParser& request);
// The longest subtitle converted for the player; a longer file goes as it is.
inline constexpr int64_t kMaxSubtitleBytes = 8 << 20;

// The explanation page of a missing target.
std::string NotFoundText(const std::string& uri);
