/*
 * Works out where uploads are stored and under which URL, keeps that answer between requests, and
 * writes the HTML form that sends files there. The upload folder and the root are compared as real
 * Linux paths, and the part below the root is turned back into the program's path form and a URL.
 * The finder reuses a place while the configured paths and the recorded device and inode numbers
 * still match. Its descriptor of the folder depends on that place, so Find comes before
 * OpenFolder, and KeepFolder after it.
 */
#include "doctree/uploadplace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "doctree/catalogpage.h"
#include "fs/filesystem.h"

namespace {

std::optional<std::string> RealPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // With a null buffer realpath allocates the result itself, so it must be released with free. It
  // fails for a path that does not exist.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

std::optional<TUploadPlace> FindUploadPlace(const TServerConfig& config) {
  if (config.UploadDir.empty()) return std::nullopt;
  TUploadPlace place;
  const std::string dir = platform::ToLinuxPath(config.UploadDir);
  place.linuxDir = RealPath(dir).value_or(dir);
  place.url = "/";
  const std::optional<std::string> root = RealPath(platform::ToLinuxPath(config.RootPath));
  // From here on, a plain return means "outside the root": localPath stays empty and the URL stays
  // "/".
  if (!root) return place;
  const std::string& up = place.linuxDir;
  std::string below;
  // The root "/" needs a case of its own: it already ends in the slash that the prefix test below
  // looks for after the root.
  if (*root == "/") {
    below = up == "/" ? std::string() : up;
  } else if (up == *root) {
    below.clear();
  } else if (up.size() > root->size() && up.compare(0, root->size(), *root) == 0 && up[root->size()] == '/') {
    below = up.substr(root->size());
  } else {
    return place;
  }
  place.localPath = config.RootPath;
  for (char c : below) place.localPath += c == '/' ? '\\' : c;
  place.url = EncodeUrlPath(std::string_view(place.localPath).substr(config.RootPath.size())) + "/";
  return place;
}

std::optional<TUploadPlaceFinder::TIdentity> TUploadPlaceFinder::IdentityOf(std::string path) {
  struct stat st {};
  // stat follows links, so a link that is pointed at another folder shows a new identity under the
  // same path.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return TIdentity{std::move(path), static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<TUploadPlace> TUploadPlaceFinder::Find(const TServerConfig& config) {
  if (config.UploadDir.empty()) return std::nullopt;
  if (place_ && config.UploadDir == uploadDir_ && config.RootPath == rootPath_) {
    bool same = true;
    for (const TIdentity& known : checks_) {
      const std::optional<TIdentity> now = IdentityOf(known.path);
      if (!now || now->device != known.device || now->inode != known.inode) {
        same = false;
        break;
      }
    }
    if (same) return place_;
  }
  // Dropped before the new search, so each early return below leaves nothing kept and the next
  // call searches again.
  place_.reset();
  checks_.clear();
  folder_.reset();
  // The identities before the links are followed: a change in between is seen next time.
  const std::string paths[] = {platform::ToLinuxPath(config.UploadDir), platform::ToLinuxPath(config.RootPath)};
  std::vector<TIdentity> written;
  for (const std::string& path : paths) {
    std::optional<TIdentity> identity = IdentityOf(path);
    // A path that cannot be examined gives nothing to check later, so its answer is returned but
    // not kept.
    if (!identity) return FindUploadPlace(config);
    written.push_back(std::move(*identity));
  }
  const std::optional<TUploadPlace> place = FindUploadPlace(config);
  const std::optional<std::string> realRoot = RealPath(paths[1]);
  if (!place || !realRoot) return place;
  // In the same order as paths and written, the upload folder first.
  const std::string* reals[] = {&place->linuxDir, &*realRoot};
  for (size_t i = 0; i < written.size(); ++i) {
    // A path with no link on its way is its own real path: one check does for both.
    if (*reals[i] != written[i].path) {
      std::optional<TIdentity> real = IdentityOf(*reals[i]);
      // The real path leads to another folder than the written one did a moment ago, so something
      // changed meanwhile and the place is not kept.
      if (!real || real->device != written[i].device || real->inode != written[i].inode) return place;
      checks_.push_back(std::move(*real));
    }
    checks_.push_back(std::move(written[i]));
  }
  // The upload folder was handled first, so the front check is its own, whether by real or written
  // path.
  folderId_ = checks_.front();
  uploadDir_ = config.UploadDir;
  rootPath_ = config.RootPath;
  // Set last: a filled place_ is what tells the other methods that the remaining fields belong
  // together.
  place_ = place;
  return place_;
}

std::shared_ptr<const platform::UniqueFd> TUploadPlaceFinder::OpenFolder(const TUploadPlace& place) {
  const bool kept = folder_ && place_ && place_->linuxDir == place.linuxDir;
  struct stat st {};
  // Find saw the path still naming the folder; a folder removed (and its
  // inode number given to a new one) has no link left.
  if (kept && ::fstat(folder_->get(), &st) == 0 && st.st_nlink > 0 &&
      static_cast<uint64_t>(st.st_dev) == folderId_.device && static_cast<uint64_t>(st.st_ino) == folderId_.inode)
    return folder_;
  // This gives up the finder's share alone; an upload still holding the old descriptor keeps it
  // open.
  folder_.reset();
  platform::UniqueFd fd(::open(place.linuxDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return nullptr;
  // Not stored here: the caller decides through KeepFolder whether it stays open.
  return std::make_shared<const platform::UniqueFd>(std::move(fd));
}

void TUploadPlaceFinder::KeepFolder(std::shared_ptr<const platform::UniqueFd> folder) {
  // Without a kept place there is no recorded identity to test the descriptor against later, so it
  // is not held.
  if (place_) folder_ = std::move(folder);
}

std::optional<TUploadPlace> TUploadPlaceFinder::Kept(const TServerConfig& config) {
  // Compares the configuration alone and touches no file, so the place may be out of date.
  if (place_ && config.UploadDir == uploadDir_ && config.RootPath == rootPath_) return place_;
  return Find(config);
}

std::string UploadFormBlock(const std::string& url, int32_t language) {
  const bool ru = language == 0;
  std::string block = "<form id=\"upload\" method=\"post\" action=\"";
  // The script appends the encoded file name to this same action, so url has to end in "/".
  AppendHtmlEscaped(block, url);
  block += "\" enctype=\"multipart/form-data\">\n<h2>";
  block += ru ? "Отправить файлы на этот компьютер" : "Send files to this computer";
  block += "</h2>\n<input type=\"file\" name=\"file\" multiple>\n<button type=\"submit\">";
  block += ru ? "Отправить" : "Send";
  block += "</button>\n<ul id=\"upload-results\"></ul>\n</form>\n";
  // With script each file goes as a PUT of its own, its progress shown; without, the form posts.
  block +=
      "<script>\n"
      "(function(){var f=document.getElementById('upload'),l=document.getElementById('upload-results');\n"
      "if(!window.XMLHttpRequest)return;\n"
      "f.addEventListener('submit',function(e){e.preventDefault();var fs=f.querySelector('input').files,i=0;\n"
      "function next(){if(i>=fs.length)return;var file=fs[i++],li=document.createElement('li'),"
      "p=document.createElement('progress');\n"
      "li.textContent=file.name+' ';li.appendChild(p);l.appendChild(li);p.max=file.size||1;\n"
      "var x=new XMLHttpRequest();x.open('PUT',f.getAttribute('action')+encodeURIComponent(file.name));\n"
      "x.upload.onprogress=function(ev){p.value=ev.loaded;};\n"
      "x.onloadend=function(){li.removeChild(p);li.className=x.status==201?'stored':'refused';"
      "li.appendChild(document.createTextNode(x.status==201?x.responseText:"
      "(x.status?x.status+' '+x.responseText.replace(/^SORRY.\\s*/,''):'";
  // Shown when the status is 0, meaning no answer came. The words stand inside a single-quoted
  // script string, so they must not contain an apostrophe.
  block += ru ? "соединение прервано" : "connection lost";
  // The next file starts when the previous request ends, whether it succeeded or not, so files go
  // one at a time and a refused one does not stop the rest.
  block += "')));next();};\nx.send(file);}\nnext();});})();\n</script>\n";
  return block;
}
