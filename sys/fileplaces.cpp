/*
 * Works out directories from environment variables, the password database and the user-dirs.dirs
 * file, and makes missing ones. HomeDir underlies the defaults: XdgBaseDir falls back to a place
 * below it, and both ChooseFilePlaces and PublicShareFolder build on that. ChooseFilePlaces only
 * composes names, while PublicShareFolder also makes its folder through MakeDirectories.
 */
#include "sys/fileplaces.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace platform {

namespace {

bool Absolute(const char* path) { return path && path[0] == '/'; }

std::string Join(std::string dir, const std::string& name) {
  // Avoids a doubled slash: "/" and "Public" give "/Public". An empty dir also yields a path from
  // the root.
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + name;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); Absolute(home)) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && Absolute(entry->pw_dir)) return entry->pw_dir;
  return "/";
}

bool DirectoryWritable(const std::string& dir) { return !dir.empty() && ::access(dir.c_str(), W_OK) == 0; }

std::string XdgBaseDir(const char* variable, const char* homeRelative) {
  if (const char* value = std::getenv(variable); Absolute(value)) return value;
  return Join(HomeDir(), homeRelative);
}

namespace {

// The value of XDG_PUBLICSHARE_DIR in user-dirs.dirs, "$HOME" expanded; empty
// without one (the file's lines are shell assignments of a quoted text).
std::string StoredPublicShare(const std::string& home) {
  std::ifstream in(Join(XdgBaseDir("XDG_CONFIG_HOME", ".config"), "user-dirs.dirs"));
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    constexpr std::string_view kName = "XDG_PUBLICSHARE_DIR=";
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.substr(0, kName.size()) != kName) continue;
    rest.remove_prefix(kName.size());
    // Anything but a double-quoted value is passed over, and what follows the closing quote is
    // ignored.
    if (rest.size() < 2 || rest.front() != '"') continue;
    const size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = rest.substr(1, close - 1);
    // The name must end after $HOME: "$HOME/Share" is expanded, "$HOMEX/Share" is not. The last
    // usable line in the file wins.
    if (value.substr(0, 5) == "$HOME" && (value.size() == 5 || value[5] == '/'))
      found = home + std::string(value.substr(5));
    else if (!value.empty() && value.front() == '/')
      found = std::string(value);
  }
  return found;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string PublicShareFolder() {
  const std::string home = WithoutTrailingSlashes(HomeDir());
  // Both paths lose their trailing slashes so that the comparison below works: "$HOME/" in the
  // file must equal the home folder.
  std::string folder = WithoutTrailingSlashes(StoredPublicShare(home));
  // The home folder itself (xdg-user-dirs' way of turning a folder off) or the
  // whole file system would share far more than a public folder.
  if (folder.empty() || folder == home || folder == "/") folder = Join(home, "Public");
  MakeDirectories(folder, 0755);
  return folder;
}

std::string PublicShareRoot() {
  std::string root = "C:" + PublicShareFolder();
  for (char& c : root)
    if (c == '/') c = '\\';
  return root;
}

FilePlaces ChooseFilePlaces(bool programDirWritable) {
  if (programDirWritable) return FilePlaces{};
  return FilePlaces{
      .portable = false,
      .store = Join(Join(XdgBaseDir("XDG_CONFIG_HOME", ".config"), "ambrel"), kStoreFileName),
      .log = Join(Join(XdgBaseDir("XDG_STATE_HOME", ".local/state"), "ambrel"), kLogFileName),
  };
}

bool MakeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  // With a trailing slash left on, the cut below would yield the same directory instead of its
  // parent.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t cut = trimmed.rfind('/');
  // Makes the parents first: "/a/b/c" recurses to "/a/b", then "/a". It stops at a directory that
  // exists, at the root, or at a bare relative name.
  if (cut != std::string::npos && cut > 0 && !MakeDirectories(trimmed.substr(0, cut), mode)) return false;
  // Made with the mode whatever the umask says: nobody else is to read what lies there.
  if (::mkdir(trimmed.c_str(), mode) != 0) return errno == EEXIST && IsDirectory(trimmed);
  ::chmod(trimmed.c_str(), mode);
  return true;
}

std::string DirectoryOfFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/x" gives "/" rather than an empty string, and "a/b" gives "a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace platform
