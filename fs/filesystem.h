// The file system as the program sees it: paths in its own form (backslashes,
// an optional drive prefix such as "C:", the name bytes as the disk holds them)
// turned into Linux paths, Windows-style attributes, and directory enumeration.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fs/filestream.h"

namespace platform {

// Windows-style attributes. The Linux layer sets only DIRECTORY and HIDDEN (a
// dot name); SYSTEM, TEMPORARY and OFFLINE are never set here, but the answer
// and listing rules name them (a system entry is hidden, a temporary or
// offline file refused), so those rules stay written as they are meant.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr uint32_t FILE_ATTRIBUTE_OFFLINE = 0x1000;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Program path form to Linux path: "\" becomes "/", a drive prefix stands for the
// file-system root ("C:" is "/", "C:\srv" is "/srv"); every other byte stays.
// A path holding a NUL byte names nothing and gives the empty path.
std::string ToLinuxPath(const std::string& path);

// Attributes of the path, following links: directory from the file's kind, hidden
// for a name beginning with "." (not "." or ".."), never system, temporary or
// offline. INVALID_FILE_ATTRIBUTES when it cannot be queried or is neither a
// regular file nor a directory (FIFOs, sockets and devices are nothing here).
uint32_t GetFileAttributes(const std::string& path);
// The same for a path already in Linux form (ToLinuxPath).
uint32_t GetLinuxFileAttributes(const std::string& linuxPath);

// What the one stat of GetLinuxFileAttributes finds, with a regular file's
// size and last-write time, so an answer that needs no bytes opens nothing.
struct FileFacts {
  uint32_t attributes = INVALID_FILE_ATTRIBUTES;
  int64_t size = 0;
  std::optional<FileTime> lastWrite;
  std::optional<FileIdentity> identity;
};
FileFacts GetLinuxFileFacts(const std::string& linuxPath);
// The same for the path below the directory dirFd names (linuxPath is the
// whole path, for its base name).
FileFacts GetLinuxFileFactsAt(int dirFd, const char* below, std::string_view linuxPath);
// The same, also giving the device the entry lies on and the stat's errno (0 when it succeeded).
FileFacts GetLinuxFileFactsAt(int dirFd, const char* below, std::string_view linuxPath, uint64_t& device, int& error);

// A dot-named entry, the Linux convention for one kept out of sight ("." and
// ".." are no names).
bool IsHiddenName(std::string_view name);

// True only for a regular file (after following links); never opens the path.
bool FileExists(const std::string& path);
// True when the path names an existing directory; false for a file, a missing
// path, an empty path and anything that cannot be queried.
bool DirectoryExists(const std::string& path);

struct WIN32_FIND_DATA {
  uint32_t dwFileAttributes = 0;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  // The last write, UTC, as a file time (0 for "." and "..", and before 1601).
  FileTime ftLastWriteTime = 0;
  std::string cFileName;  // the bytes the directory holds (UTF-8 or not)
};

// The entries of one directory, read once: what every search of it enumerates.
// It holds the directory open while it lives, so that searches over it stat each
// entry as they yield it; keep it no longer than the answer that reads it.
class DirectoryEntries {
 public:
  // The directory that a search of dirPath + "\\*" enumerates; null when it
  // cannot be read. keepStats: the stat of an entry that is a regular file
  // (not a link) is made by the first search that yields it and kept for the
  // later ones (a reading kept while its directory is watched); folders and
  // links are stat'ed at every search, their changes being reported elsewhere.
  static std::shared_ptr<const DirectoryEntries> Read(const std::string& dirPath, bool keepStats = false);

  ~DirectoryEntries();
  DirectoryEntries(const DirectoryEntries&) = delete;
  DirectoryEntries& operator=(const DirectoryEntries&) = delete;

  // Entries besides "." and "..", and the bytes of their names together.
  size_t Count() const;
  size_t NameBytes() const;

  // What a reading holds; only the layer itself makes and reads one.
  struct Data;
  explicit DirectoryEntries(std::unique_ptr<Data> data);

 private:
  std::unique_ptr<Data> data_;
  friend class FindSearch;
};

// One directory enumeration: "." and ".." first, then the entries in name order
// without regard to letter case; the pattern's last part is a wildcard ("*", "?")
// matched without regard to letter case. Each entry is stat'ed once, as it is
// yielded; entries that are neither files nor directories are passed over.
class FindSearch {
 public:
  FindSearch();
  ~FindSearch();
  FindSearch(FindSearch&&) noexcept;
  FindSearch& operator=(FindSearch&&) noexcept;

  // FindFirstFile: false when nothing matches or the directory cannot be read.
  bool First(const std::string& pattern, WIN32_FIND_DATA& data);
  // The same over a directory read before: wildcard is the pattern's last part,
  // and the search yields what First(dirPath + "\\" + wildcard) would have
  // yielded when the directory was read. False when entries is null.
  bool First(std::shared_ptr<const DirectoryEntries> entries, const std::string& wildcard, WIN32_FIND_DATA& data);
  // FindNextFile: false when there is no further entry.
  bool Next(WIN32_FIND_DATA& data);
  // FindClose.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
