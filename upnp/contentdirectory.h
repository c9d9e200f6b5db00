// The ContentDirectory:1 service over the share: the same root, hidden rule
// and order as the HTTP listing, as DIDL-Lite objects. An object's ID is its
// HTTP URL path ("/Films/Holiday%20film.mkv"; "0" the root), and only the
// exact IDs it hands out name anything: "..", "%2e%2e" or any other spelling
// of a path is no object. Folders are containers; video, audio and pictures
// are items whose res is the file's HTTP URL; other files are left out, and
// SubRip subtitles appear only as the captions of their video.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serverconfig.h"
#include "doctree/doctree.h"
#include "doctree/folderentries.h"
#include "fs/filesource.h"

struct TBrowseAsk {
  std::string objectId;
  bool children = true;  // BrowseDirectChildren; false: BrowseMetadata
  uint32_t start = 0;
  uint32_t count = 0;  // 0: all (up to kMaxReturned)
};

struct TBrowseResult {
  int fault = 0;  // a UPnP error code, or 0
  std::string didl;
  uint32_t returned = 0;
  uint32_t total = 0;
  uint32_t updateId = 0;
};

class TContentDirectory {
 public:
  // The most objects one answer holds, whatever was asked: a client pages on by TotalMatches.
  static constexpr uint32_t kMaxReturned = 2000;
  // A folder's reading serves the pages asked for after it this long, while its time stays.
  static constexpr auto kKeepListing = std::chrono::seconds(5);

  // typeOf: a file name's content type, as the file answers give it.
  TContentDirectory(const TServerConfig& config, const TDocTree& tree, platform::TFileSource& files,
                    std::function<std::string(const std::string&)> typeOf)
      : config_(config), tree_(tree), files_(files), typeOf_(std::move(typeOf)) {}

  // origin: "http://address:port" the request came to, which the res URLs take;
  // rootTitle: the root container's title.
  TBrowseResult Browse(const TBrowseAsk& ask, const std::string& origin, const std::string& rootTitle);
  // The root folder's modification time in seconds, which changes as its entries do.
  uint32_t SystemUpdateId();
  // The object ID of a path in the program's form below the root.
  std::string IdOf(const std::string& localPath) const;

 private:
  struct TListing {
    std::string localPath;
    int64_t lastWriteNs = 0;  // the folder's modification time when read
    std::chrono::steady_clock::time_point made;
    std::vector<TFolderEntry> visible;  // in the listing's order
    std::vector<size_t> shown;          // the objects among them: folders and media
  };
  // The folder read and ordered, or the kept reading of it.
  std::shared_ptr<const TListing> ListingOf(const std::string& localPath);
  // How many objects a folder holds (its childCount).
  uint32_t ChildCountOf(const std::string& localPath) const;

  const TServerConfig& config_;
  const TDocTree& tree_;
  platform::TFileSource& files_;
  std::function<std::string(const std::string&)> typeOf_;
  std::shared_ptr<const TListing> kept_;
};

// Whether the media directory shows a file of this kind.
bool IsMediaObject(TFileKind kind);
// A file's title: its name without the extension (the whole name when it has none or begins with its only dot).
std::string_view TitleOf(std::string_view name);
