// What a listing shows of a folder: its visible entries with their facts, the
// kind of each name by its extension, and their orders (natural numbers in
// names through QCollator's numeric mode; folders first).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class DirectoryEntries;
}

enum class TFileKind : unsigned char { Folder, Video, Audio, Picture, Document, Archive, Other };

// The kind of a file by its extension (any letter case); never Folder.
TFileKind KindOfName(std::string_view name);
// Whether a player page is offered for the file.
inline bool IsMediaKind(TFileKind kind) { return kind == TFileKind::Video || kind == TFileKind::Audio; }

struct TFolderEntry {
  std::string name;  // the bytes the directory holds
  TFileKind kind = TFileKind::Other;
  uint64_t size = 0;
  // Seconds since 1970, UTC; 0 when unknown.
  int64_t modified = 0;
  bool IsFolder() const { return kind == TFileKind::Folder; }
};

enum class TEntryOrder : unsigned char { Name, Size, Date };

// The entries a listing shows of the directory read (null: none): neither
// hidden nor system ones, nor "." and "..".
std::vector<TFolderEntry> VisibleEntries(const std::shared_ptr<const platform::DirectoryEntries>& entries);

// Sorts folders first, then files, each by the order asked (names in the
// natural order of the interface language, 0 Russian, 1 English; equal sizes
// or dates, and folders by size, go by name ascending).
void SortEntries(std::vector<TFolderEntry>& entries, TEntryOrder order, bool descending, int32_t language);
