// The pages the handler makes of a target: the modern listing in the interface
// language, the player of a media file, a subtitle as WebVTT, a folder's playlist.
#include "doctree/modernpage.h"
#include "doctree/playerpage.h"
#include "doctree/subtitles.h"
#include "fs/filesystem.h"
#include "http/query.h"
#include "http/requesthandler.h"

#include <unistd.h>

#include <cerrno>

namespace {

TEntryOrder OrderOf(TQuery::Sort sort) {
  switch (sort) {
    case TQuery::Sort::Size: return TEntryOrder::Size;
    case TQuery::Sort::Date: return TEntryOrder::Date;
    case TQuery::Sort::Name: break;
  }
  return TEntryOrder::Name;
}

TListingOptions ListingOptionsOf(const TQuery& q, const TServerConfig& config) {
  TListingOptions o;
  o.language = config.Language;
  o.order = OrderOf(q.sort);
  // Without a valid order field q.descending is only its initial false, so the column's own
  // default takes its place: "sort=date" alone uses DescendingByDefault, while
  // "sort=date&order=asc" stays ascending.
  o.descending = q.orderGiven ? q.descending : DescendingByDefault(o.order);
  o.orderAsked = q.sortGiven || q.orderGiven;
  o.view = q.view == TQuery::View::Grid   ? TListingOptions::View::Grid
           : q.view == TQuery::View::List ? TListingOptions::View::List
                                          : TListingOptions::View::Default;
  o.zipLink = config.ZipFolders;
  return o;
}

// The path up to its last backslash: "\films\a.mkv" gives "\films". With no backslash rfind
// returns npos, and the clamp to size() keeps the whole path.
std::string_view FolderOf(std::string_view path) { return path.substr(0, std::min(path.rfind('\\'), path.size())); }

// The subtitle's bytes, read whole (DecideMediaPage let only a small one
// through); nullopt when it cannot be read.
std::optional<std::string> ReadSubtitle(const TTarget& target) {
  std::optional<platform::TFileStream> file = platform::TFileStream::OpenRead(target.linuxPath);
  // The limit is checked again on the opened file, before the buffer is allocated, since the file
  // may have grown after the decision.
  if (!file || file->Size() > kMaxSubtitleBytes) return std::nullopt;
  std::string bytes(static_cast<size_t>(file->Size()), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(file->Handle(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error stops the loop; the resize below then cuts the zero bytes never
    // filled, as when the file shrank after Size().
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// The playlist's file name: the folder's, as its archive would be named.
std::string PlaylistName(const std::string& dirPath, const std::string& rootPath) {
  std::string name = ArchiveName(dirPath, rootPath, std::string());
  // Cuts the archive name's four-byte extension before the new one goes on; a name shorter than
  // four bytes would wrap the unsigned size.
  name.resize(name.size() - 4);
  return name + ".m3u8";
}

}  // namespace

// Keep this in step with the cases of MakePage: a body listed here without a case there falls to
// the default and gets no text.
bool TRequestHandler::IsMadePage(TAnswer::Body body) {
  return body == TAnswer::Body::Listing || body == TAnswer::Body::Player || body == TAnswer::Body::Subtitle ||
         body == TAnswer::Body::Playlist;
}

// Proceed makes such a request wait for its turn as a directory read does, because the Player case
// of MakePage reads the folder around the file.
bool TRequestHandler::ReadsFolder(const mParser& p, const TTarget& target) {
  return target.kind == TTarget::Kind::File && ParseQuery(p.Uri).ask == TQuery::Ask::Play;
}

void TRequestHandler::MakePage(mParser* p, TAnswer& a, const TTarget& target) {
  switch (a.body) {
    case TAnswer::Body::Listing: {
      TListingOptions options = ListingOptionsOf(ParseQuery(p->Uri), config_);
      options.afterEntries = tree_.UploadForm(target.localPath);
      a.text = MakeModernPage(target.localPath, config_.RootPath, target.entries, options);
      break;
    }
    case TAnswer::Body::Player:
      a.text = MakePlayerPage(target.localPath, config_.RootPath,
                              platform::DirectoryEntries::Read(std::string(FolderOf(target.localPath))),
                              config_.Language);
      break;
    case TAnswer::Body::Subtitle:
      if (std::optional<std::string> bytes = ReadSubtitle(target)) {
        a.text = SubtitleAsVtt(*bytes, IsSrtName(target.localPath));
      } else {
        ++stats_.ErrorCount;
        log_.WriteLog(p->AddressLabel() + " ERROR: cant open requested file: " + LogSafe(target.localPath));
        // The answer turns into the failure here, before Answer calls FinishAnswer, so the head is
        // finished for the failure and not for a subtitle.
        DecideOpenFailed(a);
      }
      break;
    case TAnswer::Body::Playlist:
      a.text = MakePlaylist(target.localPath, config_.RootPath, target.entries, OriginOf(*p), config_.Language);
      a.fields += "Content-Disposition: " + AttachmentDisposition(PlaylistName(target.localPath, config_.RootPath)) +
                  "\r\n";
      break;
    default:
      break;
  }
}
