// A file arriving in a folder: written into a hidden temporary file there
// (unnamed where the file system allows it, O_TMPFILE), then synced and given
// its final name without ever replacing a file, also when two arrivals of one
// name race; one that ends early leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sys/uniquefd.h"

namespace platform {

// The name with " (n)" before its extension ("a.jpg", 2: "a (2).jpg"; "a": "a (2)"),
// its stem cut at a character boundary where the whole would pass 255 bytes;
// n = 0 gives the name itself.
std::string NumberedName(std::string_view name, int n);

// The bytes free to an unprivileged writer on the file system of the folder
// the descriptor names, and the file system's size; nullopt when unknown.
struct TDiskRoom {
  int64_t free = 0;
  int64_t total = 0;
  // The file system keeps its files in memory (tmpfs, ramfs): a write is a
  // copy and a sync returns at once, so neither waits for a disk.
  bool inMemory = false;
};
std::optional<TDiskRoom> DiskRoomOf(int fd);

class TArrivingFile {
 public:
  // A temporary file in the folder dirFd names (not taken over); nullopt with
  // errno set when none can be made.
  static std::optional<TArrivingFile> Create(int dirFd);
  TArrivingFile(TArrivingFile&&) noexcept;
  TArrivingFile& operator=(TArrivingFile&&) = delete;
  // Removes the temporary file unless it was given a name.
  ~TArrivingFile();

  // Writes all the bytes; false with errno set when the disk refuses them.
  bool Write(const char* data, size_t size);
  // Syncs the bytes to the disk, then links the file as name, or the first of
  // its numbered forms (NumberedName) that does not exist; the name given, or
  // nullopt with errno set.
  std::optional<std::string> Commit(std::string_view name);
  int64_t Size() const { return size_; }

 private:
  TArrivingFile(int dirFd, UniqueFd fd, std::string dotName);
  int dirFd_;
  UniqueFd fd_;
  // The hidden name of a temporary file the file system could not leave unnamed.
  std::string dotName_;
  int64_t size_ = 0;
  bool named_ = false;
};

}  // namespace platform
