// The upload folder's place in the document tree, and the form its listing
// shows while uploads are on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/serverconfig.h"
#include "sys/uniquefd.h"

// Where uploads go: the folder's Linux path (links followed), and when it is
// inside the server root its path there in the program's form (root + "\..."),
// else empty: an upload folder outside the root takes uploads at the root's
// URL and serves none of them.
struct TUploadPlace {
  std::string linuxDir;
  std::string localPath;
  // The folder's URL path, ending in "/" ("/" for a folder outside the root).
  std::string url;
  bool insideRoot() const { return !localPath.empty(); }
};
// The place UploadDir names (either path form; relative to the working
// directory as the root is); nullopt when uploads are off. A folder that does
// not exist still has a place: its uploads are refused when they come.
std::optional<TUploadPlace> FindUploadPlace(const TServerConfig& config);

// FindUploadPlace for every upload, kept between them: the links in the two
// paths are followed again (a readlink a folder on the way, twice a request)
// only when the configuration or a folder's identity (device and inode, of
// the path as written and of the real path it led to) has changed since.
class TUploadPlaceFinder {
 public:
  std::optional<TUploadPlace> Find(const TServerConfig& config);
  // The place last found for this configuration, not looked at again (Find
  // when there is none): for a guess that a later Find confirms.
  std::optional<TUploadPlace> Kept(const TServerConfig& config);
  // The folder of the place the last Find gave, open (O_DIRECTORY): the one
  // kept by KeepFolder while Find finds the place unchanged and the folder is
  // still linked, else opened anew; null with errno set when it cannot be.
  std::shared_ptr<const platform::UniqueFd> OpenFolder(const TUploadPlace& place);
  // Keeps the folder OpenFolder gave for the uploads after (for a folder in
  // memory: one on a disk is not held, so that the disk can be unmounted).
  void KeepFolder(std::shared_ptr<const platform::UniqueFd> folder);

 private:
  struct TIdentity {
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  static std::optional<TIdentity> IdentityOf(std::string path);
  std::string uploadDir_;
  std::string rootPath_;
  std::optional<TUploadPlace> place_;
  // Each still names the folder it named when place_ was found.
  std::vector<TIdentity> checks_;
  // The upload folder's identity when place_ was found, and its kept descriptor.
  TIdentity folderId_;
  std::shared_ptr<const platform::UniqueFd> folder_;
};

// The form of the upload folder's listing (classic and modern page alike):
// files posted to url as multipart/form-data without script, or each PUT
// with its progress by the inline script. language: 0 Russian, 1 English.
std::string UploadFormBlock(const std::string& url, int32_t language);
