/*
 * Answers browse requests on the shared folder tree with DIDL-Lite XML. Browse turns an object ID
 * into a path, checks that the path gives the same ID back, and then writes either the object
 * itself or one page of a folder's children through a TDidl. Pages come from ListingOf, which
 * keeps the last folder read in kept_, so successive pages of one folder need not read and sort it
 * again. IDs and res URLs share one encoded path below the root, so a child's ID can be sent back
 * as the next request. kept_ is used without a lock, so calls on one object must not overlap.
 */
#include "upnp/contentdirectory.h"

#include <QString>
#include <QXmlStreamWriter>
#include <sys/stat.h>

#include <ctime>

#include "doctree/catalogpage.h"
#include "doctree/subtitles.h"
#include "fs/filesystem.h"
#include "http/dlnafeatures.h"
#include "http/target.h"
#include "sys/charset.h"

namespace {

constexpr char kDidlNs[] = "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";
constexpr char kDcNs[] = "http://purl.org/dc/elements/1.1/";
constexpr char kUpnpNs[] = "urn:schemas-upnp-org:metadata-1-0/upnp/";
constexpr char kDlnaNs[] = "urn:schemas-dlna-org:metadata-1-0/";
// The caption element Samsung's televisions read.
constexpr char kSecNs[] = "http://www.sec.co.kr/";

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString L(const char* s) { return QString::fromLatin1(s); }

// A name as UTF-8 text: U+FFFD for each byte that is not part of it.
QString Shown(std::string_view name) {
  if (platform::ValidUtf8Length(name) == name.size()) return Q(name);
  return Q(platform::ShownUtf8(name));
}

// The default takes in every kind but video and audio; it means picture because callers let
// nothing but media kinds through.
const char* ClassOf(TFileKind kind) {
  switch (kind) {
    case TFileKind::Video: return "object.item.videoItem";
    case TFileKind::Audio: return "object.item.audioItem.musicTrack";
    default: return "object.item.imageItem.photo";
  }
}

// UTC without a zone suffix: 86400 gives "1970-01-02T00:00:00". Zero, negative or unconvertible
// times give an empty text, which makes Item leave the date out.
std::string DateText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (seconds <= 0 || !::gmtime_r(&t, &tm)) return std::string();
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// A folder's modification time in seconds: it changes as entries come and go.
uint32_t UpdateIdOf(const std::string& localPath) {
  struct stat st {};
  // A folder that cannot be read gets 0 instead of failing the whole answer.
  if (::stat(platform::ToLinuxPath(localPath).c_str(), &st) != 0) return 0;
  return static_cast<uint32_t>(st.st_mtime);
}

// "C:\srv\Films" gives "C:\srv". A path without a backslash comes back whole, as rfind's npos then
// takes the full length.
std::string ParentOf(const std::string& localPath) { return localPath.substr(0, localPath.rfind('\\')); }

std::string NameOf(const std::string& localPath) {
  const size_t slash = localPath.rfind('\\');
  return slash == std::string::npos ? localPath : localPath.substr(slash + 1);
}

// One DIDL-Lite document, its objects written as they come.
class TDidl {
 public:
  // Names are written as the prefixes declared on the root, as players expect them.
  TDidl() : w_(&text_) {
    w_.writeStartElement(QStringLiteral("DIDL-Lite"));
    w_.writeAttribute(QStringLiteral("xmlns"), L(kDidlNs));
    w_.writeAttribute(QStringLiteral("xmlns:dc"), L(kDcNs));
    w_.writeAttribute(QStringLiteral("xmlns:upnp"), L(kUpnpNs));
    w_.writeAttribute(QStringLiteral("xmlns:dlna"), L(kDlnaNs));
    w_.writeAttribute(QStringLiteral("xmlns:sec"), L(kSecNs));
  }
  void Container(const std::string& id, const std::string& parentId, const QString& title, uint32_t childCount) {
    w_.writeStartElement(QStringLiteral("container"));
    w_.writeAttribute(QStringLiteral("id"), Q(id));
    w_.writeAttribute(QStringLiteral("parentID"), Q(parentId));
    w_.writeAttribute(QStringLiteral("restricted"), QStringLiteral("1"));
    w_.writeAttribute(QStringLiteral("searchable"), QStringLiteral("0"));
    w_.writeAttribute(QStringLiteral("childCount"), QString::number(childCount));
    w_.writeTextElement(QStringLiteral("dc:title"), title);
    w_.writeTextElement(QStringLiteral("upnp:class"), QStringLiteral("object.container.storageFolder"));
    w_.writeEndElement();
  }
  // url: the file's HTTP URL; captions: the URLs of its SubRip subtitles.
  void Item(const std::string& id, const std::string& parentId, const TFolderEntry& e, const std::string& url,
            const std::string& type, const std::string& fourth, const std::vector<std::string>& captions) {
    w_.writeStartElement(QStringLiteral("item"));
    w_.writeAttribute(QStringLiteral("id"), Q(id));
    w_.writeAttribute(QStringLiteral("parentID"), Q(parentId));
    w_.writeAttribute(QStringLiteral("restricted"), QStringLiteral("1"));
    w_.writeTextElement(QStringLiteral("dc:title"), Shown(TitleOf(e.name)));
    w_.writeTextElement(QStringLiteral("upnp:class"), L(ClassOf(e.kind)));
    const std::string date = DateText(e.modified);
    if (!date.empty()) w_.writeTextElement(QStringLiteral("dc:date"), L(date.c_str()));
    w_.writeStartElement(QStringLiteral("res"));
    w_.writeAttribute(QStringLiteral("size"), QString::number(e.size));
    w_.writeAttribute(QStringLiteral("protocolInfo"), Q("http-get:*:" + type + ":" + fourth));
    w_.writeCharacters(Q(url));
    w_.writeEndElement();
    // Each subtitle is written twice, as a further res and as the sec element, so that players
    // knowing either form find it.
    for (const std::string& caption : captions) {
      w_.writeStartElement(QStringLiteral("res"));
      w_.writeAttribute(QStringLiteral("protocolInfo"), QStringLiteral("http-get:*:text/srt:*"));
      w_.writeCharacters(Q(caption));
      w_.writeEndElement();
      w_.writeStartElement(QStringLiteral("sec:CaptionInfoEx"));
      w_.writeAttribute(QStringLiteral("sec:type"), QStringLiteral("srt"));
      w_.writeCharacters(Q(caption));
      w_.writeEndElement();
    }
    w_.writeEndElement();
  }
  std::string Finish() {
    // Closes the DIDL-Lite element opened in the constructor, so this comes once, after the last
    // object.
    w_.writeEndElement();
    return text_.toStdString();
  }

 private:
  // Must stay declared before w_, which holds its address and writes into it from the constructor
  // on.
  QString text_;
  QXmlStreamWriter w_;
};

}  // namespace

bool IsMediaObject(TFileKind kind) {
  return kind == TFileKind::Video || kind == TFileKind::Audio || kind == TFileKind::Picture;
}

// "a.b.mkv" gives "a.b" and ".mkv" stays whole. The result points into the name's own characters,
// so the name must outlive it.
std::string_view TitleOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string TContentDirectory::IdOf(const std::string& localPath) const {
  // Just the lengths are compared, so the path has to be the root or lie below it. With root
  // "C:\srv", "C:\srv\Films" leaves "\Films" to encode and becomes "/Films".
  if (localPath.size() <= config_.RootPath.size()) return "0";
  return EncodeUrlPath(std::string_view(localPath).substr(config_.RootPath.size()));
}

uint32_t TContentDirectory::SystemUpdateId() { return UpdateIdOf(config_.RootPath); }

std::shared_ptr<const TContentDirectory::TListing> TContentDirectory::ListingOf(const std::string& localPath) {
  struct stat st {};
  // Taken before the folder is read: a change during the reading leaves an older time here, so the
  // next call sees a difference and reads again.
  const int64_t lastWrite =
      ::stat(platform::ToLinuxPath(localPath).c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : 0;
  const auto now = std::chrono::steady_clock::now();
  // A folder's time does not move when a file inside it merely grows, so the age limit bounds how
  // long an old size can be served.
  if (kept_ && kept_->localPath == localPath && kept_->lastWriteNs == lastWrite && now - kept_->made < kKeepListing)
    return kept_;
  auto listing = std::make_shared<TListing>();
  listing->localPath = localPath;
  listing->lastWriteNs = lastWrite;
  listing->made = now;
  listing->visible = VisibleEntries(platform::DirectoryEntries::Read(localPath));
  SortEntries(listing->visible, TEntryOrder::Name, false, config_.Language);
  // Indexes are taken after the sort and point into visible, which keeps the other files too
  // because the subtitles are looked up there.
  for (size_t i = 0; i < listing->visible.size(); ++i) {
    const TFolderEntry& e = listing->visible[i];
    if (e.IsFolder() || IsMediaObject(e.kind)) listing->shown.push_back(i);
  }
  // Replaces the one kept reading; a caller still holding the earlier one keeps it alive through
  // its shared pointer.
  kept_ = listing;
  return listing;
}

uint32_t TContentDirectory::ChildCountOf(const std::string& localPath) const {
  uint32_t count = 0;
  // Reads the folder directly, since going through ListingOf would push out the parent's reading
  // while its page is being written. The test matches ListingOf's, so childCount agrees with the
  // total of a later browse.
  for (const TFolderEntry& e : VisibleEntries(platform::DirectoryEntries::Read(localPath))) {
    if (e.IsFolder() || IsMediaObject(e.kind)) ++count;
  }
  return count;
}

TBrowseResult TContentDirectory::Browse(const TBrowseAsk& ask, const std::string& origin,
                                        const std::string& rootTitle) {
  TBrowseResult result;
  const std::string& root = config_.RootPath;
  // The object the ID names, found as the file answers find a path; an ID
  // that is not the one this directory gives that object names nothing.
  TTarget target;
  bool folder = false;
  if (ask.objectId == "0") {
    target.localPath = root;
    target.facts = files_.Facts(root, platform::ToLinuxPath(root));
    folder = target.facts.attributes != platform::INVALID_FILE_ATTRIBUTES &&
             (target.facts.attributes & platform::FILE_ATTRIBUTE_DIRECTORY);
  } else if (!ask.objectId.empty() && ask.objectId[0] == '/' && ask.objectId.find("//") == std::string::npos) {
    target = ResolveTarget(ask.objectId, config_, tree_, files_);
    // IDs carry no closing slash, and a folder asked for that way resolves to a redirect, which is
    // how it is told from a file here.
    folder = target.kind == TTarget::Kind::Redirect;
    const bool item = target.kind == TTarget::Kind::File && IsMediaObject(KindOfName(target.localPath));
    // The round trip refuses other spellings: "/%46ilms" may lead to the folder Films, but its ID
    // is "/Films", so the answer is 701, no such object.
    if ((!folder && !item) || IdOf(target.localPath) != ask.objectId) {
      result.fault = 701;
      return result;
    }
  }
  // Catches IDs of any other shape, which left the path empty, and a root that is missing or no
  // directory.
  if (target.localPath.empty() || (ask.objectId == "0" && !folder)) {
    result.fault = 701;
    return result;
  }
  const std::string id = IdOf(target.localPath);
  // The root's parent is "-1" by the ContentDirectory convention; a folder directly below the root
  // gets "0" from IdOf.
  const std::string parentId = id == "0" ? "-1" : IdOf(ParentOf(target.localPath));
  TDidl didl;
  // Metadata describes the one object, so start and count play no part.
  if (!ask.children) {
    result.total = result.returned = 1;
    if (folder) {
      result.updateId = UpdateIdOf(target.localPath);
      didl.Container(id, parentId, id == "0" ? Q(rootTitle) : Shown(NameOf(target.localPath)),
                     ChildCountOf(target.localPath));
    } else {
      // An item has no update ID of its own here and takes the root folder's.
      result.updateId = SystemUpdateId();
      const std::string parent = ParentOf(target.localPath);
      const std::shared_ptr<const TListing> listing = ListingOf(parent);
      const std::string name = NameOf(target.localPath);
      // Size and time come from the facts of the resolved file, not from the kept listing, which
      // may be some seconds old. A missing time becomes 0 and so no date.
      TFolderEntry entry{name, KindOfName(name), static_cast<uint64_t>(target.facts.size),
                         target.facts.lastWrite ? platform::UnixSecondsOf(*target.facts.lastWrite) : 0};
      std::vector<std::string> captions;
      if (entry.kind == TFileKind::Video) {
        for (std::string_view s : SubtitlesOf(name, listing->visible)) {
          if (IsSrtName(s)) captions.push_back(origin + tree_.PathToUrl(parent, std::string(s)));
        }
      }
      const std::string type = typeOf_(name);
      std::optional<TPixelSize> size;
      // The pixel size helps choose the DLNA profile; other types leave it empty and their files
      // unopened.
      if (type == "image/jpeg") size = JpegSizeOfFile(target.linuxPath);
      didl.Item(id, parentId, entry, origin + id, type, DlnaFourthField(DlnaProfile(type, name, size)), captions);
    }
    result.didl = didl.Finish();
    return result;
  }
  // The children of an item were asked for: 710, no such container.
  if (!folder) {
    result.fault = 710;
    return result;
  }
  result.updateId = UpdateIdOf(target.localPath);
  const std::shared_ptr<const TListing> listing = ListingOf(target.localPath);
  result.total = static_cast<uint32_t>(listing->shown.size());
  const uint32_t wanted = ask.count == 0 ? kMaxReturned : std::min(ask.count, kMaxReturned);
  const uint32_t first = std::min(ask.start, result.total);
  // With 2500 objects, start 1000 and count 0, wanted is 2000 and last is 1000 + min(2000, 1500) =
  // 2500. A start of 3000 is cut to 2500 and gives an empty page. Taking the minimum before adding
  // keeps a huge start or count from overflowing.
  const uint32_t last = first + std::min(wanted, result.total - first);
  // Empty for the root, so its children become "/Films" and not "0/Films".
  const std::string base = id == "0" ? std::string() : id;
  for (uint32_t i = first; i < last; ++i) {
    const TFolderEntry& e = listing->visible[listing->shown[i]];
    std::string childId = base;
    childId += '/';
    // Has to encode a name just as IdOf does, or Browse would refuse the ID when the client sends
    // it back.
    AppendUrlName(childId, e.name);
    const std::string childPath = target.localPath + '\\' + e.name;
    if (e.IsFolder()) {
      didl.Container(childId, id, Shown(e.name), ChildCountOf(childPath));
      continue;
    }
    std::vector<std::string> captions;
    if (e.kind == TFileKind::Video) {
      for (std::string_view s : SubtitlesOf(e.name, listing->visible)) {
        if (IsSrtName(s)) {
          std::string url = origin + base + '/';
          AppendUrlName(url, s);
          captions.push_back(std::move(url));
        }
      }
    }
    const std::string type = typeOf_(e.name);
    std::optional<TPixelSize> size;
    if (type == "image/jpeg") size = JpegSizeOfFile(platform::ToLinuxPath(childPath));
    didl.Item(childId, id, e, origin + childId, type, DlnaFourthField(DlnaProfile(type, e.name, size)), captions);
  }
  // Total still counts the whole folder, so the client can tell from the two whether to ask for
  // another page.
  result.returned = last - first;
  result.didl = didl.Finish();
  return result;
}
