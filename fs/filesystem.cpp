#include "fs/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QChar>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sys/uniquefd.h"

namespace platform {

bool IsHiddenName(std::string_view name) { return !name.empty() && name[0] == '.' && name != "." && name != ".."; }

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

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The collation key of a name that is not plain ASCII: its characters (bytes
// that are not UTF-8 read as U+FFFD) each mapped to its simple upper case, in
// UTF-16, as a case-blind file system orders and compares names. (A plain
// ASCII name's key is the name with a to z raised.)
void AppendFoldedKey(std::u16string& out, std::string_view utf8) {
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
      ++i;
    }
    c = QChar::toUpper(c);
    if (QChar::requiresSurrogates(c)) {
      out += QChar::highSurrogate(c);
      out += QChar::lowSurrogate(c);
    } else {
      out += static_cast<char16_t>(c);
    }
  }
}

std::u16string FoldedKey(std::string_view utf8) {
  std::u16string key;
  if (IsAscii(utf8)) {
    key.reserve(utf8.size());
    for (char c : utf8) key += static_cast<char16_t>(FoldAscii(c));
  } else {
    AppendFoldedKey(key, utf8);
  }
  return key;
}

// Wildcard match of a folded pattern against a folded key given as its units:
// "*" any run (also none), "?" one unit.
template <typename Key>
bool WildcardMatch(std::u16string_view pattern, Key name) {
  using Unit = std::make_unsigned_t<typename Key::value_type>;
  auto unit = [&](size_t i) { return static_cast<char16_t>(static_cast<Unit>(name[i])); };
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == unit(n))) {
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
  out.append(rest);
  // Separators are few: memchr finds each one faster than a test of every byte.
  for (char* at = out.data(); (at = static_cast<char*>(std::memchr(at, '\\', static_cast<size_t>(out.data() + out.size() - at))));)
    *at++ = '/';
  return out;
}

uint32_t GetFileAttributes(const std::string& path) { return GetLinuxFileAttributes(ToLinuxPath(path)); }

uint32_t GetLinuxFileAttributes(const std::string& linuxPath) { return GetLinuxFileFacts(linuxPath).attributes; }

FileFacts GetLinuxFileFacts(const std::string& linuxPath) {
  return GetLinuxFileFactsAt(AT_FDCWD, linuxPath.c_str(), linuxPath);
}

FileFacts GetLinuxFileFactsAt(int dirFd, const char* below, std::string_view linuxPath) {
  uint64_t device;
  int error;
  return GetLinuxFileFactsAt(dirFd, below, linuxPath, device, error);
}

FileFacts GetLinuxFileFactsAt(int dirFd, const char* below, std::string_view linuxPath, uint64_t& device, int& error) {
  FileFacts facts;
  struct stat st {};
  device = 0;
  error = linuxPath.empty() ? ENOENT : 0;
  if (linuxPath.empty() || ::fstatat(dirFd, below, &st, 0) != 0) {
    if (error == 0) error = errno;
    return facts;
  }
  device = st.st_dev;
  facts.attributes = AttributesOf(st, BaseName(linuxPath));
  if (S_ISREG(st.st_mode)) {
    facts.size = st.st_size;
    facts.lastWrite = LastWriteTimeOf(st);
    facts.identity = IdentityOf(st);
  }
  return facts;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return StatPath(path, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  const uint32_t attrs = GetFileAttributes(path);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

struct DirectoryEntries::Data {
  struct Entry {
    uint32_t name = 0, nameSize = 0;  // in names
    uint32_t key = 0, keySize = 0;    // in asciiKeys or wideKeys, as ascii says
    bool ascii = true;
    bool regular = false;  // a regular file by the directory's own word (no link)
  };
  // What a search found of an entry, kept with keepStats.
  struct Stat {
    bool made = false;
    uint32_t attrs = INVALID_FILE_ATTRIBUTES;
    uint64_t size = 0;
    FileTime written = 0;
  };
  std::unique_ptr<DIR, DirCloser> dir;
  bool keepStats = false;
  // Filled by the searches of one reading, on the loop's thread alone.
  mutable std::vector<Stat> stats;
  // Every name as the directory holds it (UTF-8), each followed by a NUL for fstatat.
  std::string names;
  std::string asciiKeys;
  std::u16string wideKeys;
  std::vector<Entry> entries;  // ".", "..", then the rest in the directory's own order

  std::string_view Name(const Entry& e) const { return std::string_view(names).substr(e.name, e.nameSize); }
  std::string_view AsciiKey(const Entry& e) const { return std::string_view(asciiKeys).substr(e.key, e.keySize); }
  std::u16string_view WideKey(const Entry& e) const { return std::u16string_view(wideKeys).substr(e.key, e.keySize); }

  void Add(std::string_view name, bool regular = false) {
    Entry e;
    e.regular = regular;
    e.name = static_cast<uint32_t>(names.size());
    e.nameSize = static_cast<uint32_t>(name.size());
    names.append(name);
    names += '\0';
    // Plain ASCII names, the usual case, fold in place; a name with another byte
    // takes back what it wrote and folds through QString.
    e.key = static_cast<uint32_t>(asciiKeys.size());
    e.keySize = e.nameSize;
    asciiKeys.resize(e.key + name.size());
    char* key = asciiKeys.data() + e.key;
    for (char c : name) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        e.ascii = false;
        break;
      }
      *key++ = FoldAscii(c);
    }
    if (!e.ascii) {
      asciiKeys.resize(e.key);
      e.key = static_cast<uint32_t>(wideKeys.size());
      AppendFoldedKey(wideKeys, name);
      e.keySize = static_cast<uint32_t>(wideKeys.size()) - e.key;
    }
    entries.push_back(e);
  }

  bool Matches(const Entry& e, std::u16string_view pattern) const {
    return e.ascii ? WildcardMatch(pattern, AsciiKey(e)) : WildcardMatch(pattern, WideKey(e));
  }

  // Key order, then byte order of the names for keys that are equal.
  bool Before(const Entry& a, const Entry& b) const {
    int order;
    if (a.ascii && b.ascii) {
      // Units below 0x80 order as their bytes do.
      order = AsciiKey(a).compare(AsciiKey(b));
    } else {
      order = 0;
      const size_t common = std::min(a.keySize, b.keySize);
      for (size_t i = 0; i < common && order == 0; ++i) {
        const char16_t x = a.ascii ? static_cast<char16_t>(asciiKeys[a.key + i]) : wideKeys[a.key + i];
        const char16_t y = b.ascii ? static_cast<char16_t>(asciiKeys[b.key + i]) : wideKeys[b.key + i];
        order = x < y ? -1 : x > y ? 1 : 0;
      }
      if (order == 0) order = a.keySize < b.keySize ? -1 : a.keySize > b.keySize ? 1 : 0;
    }
    return order != 0 ? order < 0 : Name(a) < Name(b);
  }
};

namespace {

// A search pattern's directory part and its last part, the wildcard.
struct PatternParts {
  std::string dirPath, wildcard;
};

PatternParts SplitPattern(const std::string& pattern) {
  size_t cut = pattern.find_last_of("\\/");
  if (cut != std::string::npos)
    return {cut == 0 ? pattern.substr(0, 1) : pattern.substr(0, cut), pattern.substr(cut + 1)};
  if (HasDrivePrefix(pattern)) return {pattern.substr(0, 2), pattern.substr(2)};
  return {std::string(1, '.'), pattern};
}

std::unique_ptr<DirectoryEntries::Data> ReadDirectory(const std::string& dirPath, bool keepStats = false) {
  std::string linuxDir = ToLinuxPath(dirPath);
  if (linuxDir.empty()) return nullptr;

  // O_DIRECTORY refuses a FIFO or device at the path before anything opens it.
  int fd;
  do {
    fd = ::open(linuxDir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  UniqueFd owned(fd);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) return nullptr;
  owned.release();

  auto data = std::make_unique<DirectoryEntries::Data>();
  data->Add(".");
  data->Add("..");
  while (dirent* ent = ::readdir(dir.get())) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    data->Add(name, ent->d_type == DT_REG);
  }
  data->dir = std::move(dir);
  data->keepStats = keepStats;
  if (keepStats) data->stats.resize(data->entries.size());
  return data;
}

}  // namespace

DirectoryEntries::DirectoryEntries(std::unique_ptr<Data> data) : data_(std::move(data)) {}
DirectoryEntries::~DirectoryEntries() = default;

std::shared_ptr<const DirectoryEntries> DirectoryEntries::Read(const std::string& dirPath, bool keepStats) {
  std::unique_ptr<Data> data = ReadDirectory(SplitPattern(dirPath + "\\*").dirPath, keepStats);
  if (!data) return nullptr;
  return std::make_shared<const DirectoryEntries>(std::move(data));
}

size_t DirectoryEntries::Count() const { return data_->entries.size() - 2; }

size_t DirectoryEntries::NameBytes() const { return data_->names.size() - data_->entries.size() - 3; }

struct FindSearch::State {
  std::shared_ptr<const DirectoryEntries> entries;
  std::vector<uint32_t> order;  // indices of the matched entries as they are yielded
  size_t next = 0;
};

bool FindSearch::First(const std::string& pattern, WIN32_FIND_DATA& data) {
  Close();
  const PatternParts parts = SplitPattern(pattern);
  std::unique_ptr<DirectoryEntries::Data> read = ReadDirectory(parts.dirPath);
  if (!read) return false;
  return First(std::make_shared<const DirectoryEntries>(std::move(read)), parts.wildcard, data);
}

bool FindSearch::First(std::shared_ptr<const DirectoryEntries> entries, const std::string& wildcard,
                       WIN32_FIND_DATA& data) {
  Close();
  if (!entries) return false;
  const DirectoryEntries::Data& d = *entries->data_;
  auto state = std::make_unique<State>();
  const std::u16string folded = FoldedKey(wildcard);
  const bool all = folded == u"*";
  if (all) state->order.reserve(d.entries.size());
  for (uint32_t i = 0; i < d.entries.size(); ++i)
    if (all || d.Matches(d.entries[i], folded)) state->order.push_back(i);
  // "." and ".." (the first two entries) stay first; the rest go into key order.
  // A directory whose names were made in that order often hands them out in it
  // or in reverse (tmpfs gives the newest first); each check costs one pass and
  // mostly stops at once when it fails. No two names are equal, so a run that is
  // never ascending is strictly descending.
  auto rest = std::find_if(state->order.begin(), state->order.end(), [](uint32_t i) { return i >= 2; });
  auto before = [&d](uint32_t a, uint32_t b) { return d.Before(d.entries[a], d.entries[b]); };
  auto after = [&d](uint32_t a, uint32_t b) { return d.Before(d.entries[b], d.entries[a]); };
  if (!std::is_sorted(rest, state->order.end(), before)) {
    if (std::is_sorted(rest, state->order.end(), after))
      std::reverse(rest, state->order.end());
    else
      std::sort(rest, state->order.end(), before);
  }
  state->entries = std::move(entries);
  state_ = std::move(state);
  if (Next(data)) return true;
  Close();
  return false;
}

bool FindSearch::Next(WIN32_FIND_DATA& data) {
  if (!state_) return false;
  const DirectoryEntries::Data& d = *state_->entries->data_;
  while (state_->next < state_->order.size()) {
    const uint32_t index = state_->order[state_->next++];
    const DirectoryEntries::Data::Entry& entry = d.entries[index];
    const std::string_view name = d.Name(entry);
    if (index < 2) {  // "." or ".."
      data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
      data.nFileSizeHigh = data.nFileSizeLow = 0;
      data.ftLastWriteTime = 0;
      data.cFileName.assign(name);
      return true;
    }
    // The one stat of this entry; links are followed, and an entry that has
    // vanished, dangles or is no file or directory is passed over.
    DirectoryEntries::Data::Stat* kept = d.keepStats && entry.regular ? &d.stats[index] : nullptr;
    DirectoryEntries::Data::Stat found;
    DirectoryEntries::Data::Stat& now = kept ? *kept : found;
    if (!now.made) {
      struct stat st {};
      if (::fstatat(::dirfd(d.dir.get()), d.names.c_str() + entry.name, &st, 0) == 0) {
        now.attrs = AttributesOf(st, name);
        now.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        now.written = LastWriteTimeOf(st).value_or(0);
      }
      now.made = true;
    }
    if (now.attrs == INVALID_FILE_ATTRIBUTES) continue;
    data.dwFileAttributes = now.attrs;
    data.nFileSizeHigh = static_cast<uint32_t>(now.size >> 32);
    data.nFileSizeLow = static_cast<uint32_t>(now.size & 0xFFFFFFFFu);
    data.ftLastWriteTime = now.written;
    // The name's storage is reused from entry to entry.
    data.cFileName.assign(name);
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
