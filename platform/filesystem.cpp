#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QChar>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/charset.h"
#include "platform/uniquefd.h"

namespace platform {

namespace {

bool HasDrivePrefix(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  char c = path[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The last component of a Linux path, trailing slashes ignored.
std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool IsHiddenName(std::string_view name) { return !name.empty() && name[0] == '.' && name != "." && name != ".."; }

// Only regular files and directories exist for the program; FIFOs, sockets and
// devices are nothing at their path.
uint32_t AttributesOf(const struct stat& st, std::string_view name) {
  uint32_t attrs = 0;
  if (S_ISDIR(st.st_mode))
    attrs |= FILE_ATTRIBUTE_DIRECTORY;
  else if (!S_ISREG(st.st_mode))
    return INVALID_FILE_ATTRIBUTES;
  if (IsHiddenName(name)) attrs |= FILE_ATTRIBUTE_HIDDEN;
  return attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
}

bool StatPath(const std::string& path, struct stat& st) {
  std::string linuxPath = ToLinuxPath(path);
  return !linuxPath.empty() && ::stat(linuxPath.c_str(), &st) == 0;
}

// The collation key of a name: UTF-16 code units, each mapped to its simple
// upper case, as a case-blind file system orders and compares names.
std::u16string FoldedKey(std::string_view utf8) {
  // Plain ASCII names, the usual case, fold without the round trip through QString.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::u16string key(utf8.size(), u'\0');
    for (size_t i = 0; i < utf8.size(); ++i) {
      char c = utf8[i];
      key[i] = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return key;
  }
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  std::u16string key;
  key.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) key += c.toUpper().unicode();
  return key;
}

// Wildcard match of folded texts: "*" any run (also none), "?" one unit.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::string ToLinuxPath(const std::string& path) {
  // A NUL would cut the C string the kernel sees; such a path names nothing,
  // and stat or open of the empty path fails with ENOENT.
  if (path.find('\0') != std::string::npos) return std::string();
  std::string_view rest = path;
  std::string out;
  if (HasDrivePrefix(rest)) {
    rest.remove_prefix(2);
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) out = "/";
  }
  AppendCp1251AsUtf8(out, rest);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string FromLinuxName(const std::string& name) { return Utf8ToCp1251(name); }

uint32_t GetFileAttributes(const std::string& path) { return GetLinuxFileAttributes(ToLinuxPath(path)); }

uint32_t GetLinuxFileAttributes(const std::string& linuxPath) {
  struct stat st {};
  if (linuxPath.empty() || ::stat(linuxPath.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  return AttributesOf(st, BaseName(linuxPath));
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return StatPath(path, st) && S_ISREG(st.st_mode);
}

struct FindSearch::State {
  struct Entry {
    std::string name;  // as the directory holds it (UTF-8)
    std::u16string key;
  };
  std::unique_ptr<DIR, DirCloser> dir;
  std::vector<Entry> entries;  // ".", ".." (when matched), then the rest in key order
  size_t next = 0;
};

bool FindSearch::First(const std::string& pattern, WIN32_FIND_DATA& data) {
  Close();
  size_t cut = pattern.find_last_of("\\/");
  std::string dirPath, wildcard;
  if (cut != std::string::npos) {
    dirPath = cut == 0 ? pattern.substr(0, 1) : pattern.substr(0, cut);
    wildcard = pattern.substr(cut + 1);
  } else if (HasDrivePrefix(pattern)) {
    dirPath = pattern.substr(0, 2);
    wildcard = pattern.substr(2);
  } else {
    dirPath = ".";
    wildcard = pattern;
  }
  std::string linuxDir = ToLinuxPath(dirPath);
  if (linuxDir.empty()) return false;

  // O_DIRECTORY refuses a FIFO or device at the path before anything opens it.
  int fd;
  do {
    fd = ::open(linuxDir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  UniqueFd owned(fd);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) return false;
  owned.release();

  auto state = std::make_unique<State>();
  const std::u16string folded = FoldedKey(Cp1251ToUtf8(wildcard));
  const bool all = folded == u"*";
  for (const char* dot : {".", ".."})
    if (all || WildcardMatch(folded, FoldedKey(dot))) state->entries.push_back({dot, FoldedKey(dot)});
  const size_t dots = state->entries.size();
  while (dirent* ent = ::readdir(dir.get())) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    std::u16string key = FoldedKey(name);
    if (all || WildcardMatch(folded, key)) state->entries.push_back({std::string(name), std::move(key)});
  }
  std::sort(state->entries.begin() + static_cast<std::ptrdiff_t>(dots), state->entries.end(),
            [](const State::Entry& a, const State::Entry& b) {
              const int order = a.key.compare(b.key);
              return order != 0 ? order < 0 : a.name < b.name;
            });
  state->dir = std::move(dir);
  state_ = std::move(state);
  if (Next(data)) return true;
  Close();
  return false;
}

bool FindSearch::Next(WIN32_FIND_DATA& data) {
  if (!state_) return false;
  while (state_->next < state_->entries.size()) {
    const State::Entry& entry = state_->entries[state_->next++];
    if (entry.name == "." || entry.name == "..") {
      data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
      data.nFileSizeHigh = data.nFileSizeLow = 0;
      data.cFileName = entry.name;
      return true;
    }
    // The one stat of this entry; links are followed, and an entry that has
    // vanished, dangles or is no file or directory is passed over.
    struct stat st {};
    if (::fstatat(::dirfd(state_->dir.get()), entry.name.c_str(), &st, 0) != 0) continue;
    uint32_t attrs = AttributesOf(st, entry.name);
    if (attrs == INVALID_FILE_ATTRIBUTES) continue;
    uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    data.dwFileAttributes = attrs;
    data.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    data.nFileSizeLow = static_cast<uint32_t>(size & 0xFFFFFFFFu);
    data.cFileName = FromLinuxName(entry.name);
    return true;
  }
  return false;
}

void FindSearch::Close() { state_.reset(); }

FindSearch::FindSearch() = default;
FindSearch::~FindSearch() = default;
FindSearch::FindSearch(FindSearch&&) noexcept = default;
FindSearch& FindSearch::operator=(FindSearch&&) noexcept = default;

}  // namespace platform
