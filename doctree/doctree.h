// The document tree: request paths onto the server root, the index search of a
// directory, and its generated listing, over the configuration and the log.
#pragma once

#include <memory>
#include <string>

#include "core/eventlog.h"
#include "core/serverconfig.h"

namespace platform {
class DirectoryEntries;
}

class TDocTree {
 public:
  TDocTree(const TServerConfig& config, const TEventLog& log) : config_(config), log_(log) {}

  // The local path of a request path below RootPath (see MapUrlToPath).
  std::string UrlToPath(const std::string& url) const;
  // Appends "\<name>" of the directory's index page to path: the first, in the
  // search's name order, regular file in sight whose name matches "index.*htm*"
  // and ends in ".htm", ".html", ".shtml" or ".xhtml" (any letter case); false
  // (path unchanged) when there is none.
  bool FindIndexFile(std::string& path) const;
  // The same over the directory read once beforehand (null when it could not be
  // read), so that an answer's index search and listing share one reading.
  bool FindIndexFile(std::string& path, const std::shared_ptr<const platform::DirectoryEntries>& entries) const;
  // The listing page of a directory.
  std::string MakeCatalogPage(const std::string& dirPath) const;
  std::string MakeCatalogPage(const std::string& dirPath,
                              const std::shared_ptr<const platform::DirectoryEntries>& entries) const;
  // The upload form of the directory's listing: the form when uploads are on
  // and it is the upload folder (or the root, for an upload folder outside
  // it); empty otherwise.
  std::string UploadForm(const std::string& dirPath) const;
  // The link of a name in a directory (see EncodeUrlPath; a backslash in the
  // name is a byte of it, escaped); a directory outside the root gives an
  // "/ERROR/" link and a log line.
  std::string PathToUrl(const std::string& dirPath, const std::string& name) const;

 private:
  const TServerConfig& config_;
  const TEventLog& log_;
};
