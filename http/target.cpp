#include "http/target.h"

#include <string_view>

namespace {

// Whether a folder on the way below the root (not the last part) is hidden: a
// file in .ssh or .config must not be reachable while .ssh itself is not listed.
bool PassesThroughHidden(const std::string& localPath, const std::string& rootPath) {
  size_t at = rootPath.size();
  while (at < localPath.size()) {
    const size_t start = localPath[at] == '\\' ? at + 1 : at;
    const size_t end = localPath.find('\\', start);
    if (end == std::string::npos) return false;
    if (platform::IsHiddenName(std::string_view(localPath).substr(start, end - start))) return true;
    at = end;
  }
  return false;
}

}  // namespace

TTarget ResolveTarget(const std::string& uri, const TServerConfig& config, const TDocTree& tree,
                      platform::TFileSource& files) {
  using namespace platform;
  TTarget target;
  target.localPath = tree.UrlToPath(uri);
  if (PassesThroughHidden(target.localPath, config.RootPath)) return target;
  target.linuxPath = ToLinuxPath(target.localPath);
  // The layer gives attributes only to regular files and directories, so one
  // stat answers whether, what, and whether it may be shown.
  target.facts = files.Facts(config.RootPath, target.linuxPath);
  const uint32_t attrs = target.facts.attributes;
  if (attrs == INVALID_FILE_ATTRIBUTES) return target;
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    // A file both hidden and temporary is refused rather than hidden.
    if (attrs & (FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE))
      target.kind = TTarget::Kind::Refused;
    else if (!(attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
      target.kind = TTarget::Kind::File;
    return target;
  }
  // The hidden and temporary rules refuse files only.
  // The query is no part of the path.
  const std::string_view path = std::string_view(uri).substr(0, uri.find('?'));
  if (path.empty() || path.back() != '/') {
    target.kind = TTarget::Kind::Redirect;
    return target;
  }
  target.kind = TTarget::Kind::UnreadDirectory;
  return target;
}

void ReadDirectoryTarget(TTarget& target, const TServerConfig& config, const TDocTree& tree,
                         platform::TFileSource& files) {
  using namespace platform;
  const uint32_t attrs = target.facts.attributes;
  // One reading for the index search and the listing.
  target.entries = files.Entries(target.localPath);
  target.facts.lastWrite.reset();
  target.facts.identity.reset();
  if (tree.FindIndexFile(target.localPath, target.entries)) {
    target.linuxPath = ToLinuxPath(target.localPath);
    target.kind = TTarget::Kind::File;
  } else {
    // A hidden folder shows its index page and nothing else.
    if (attrs & FILE_ATTRIBUTE_HIDDEN)
      target.kind = TTarget::Kind::Missing;
    else
      target.kind = config.ShowCatCont ? TTarget::Kind::Listing : TTarget::Kind::NoIndex;
  }
}
