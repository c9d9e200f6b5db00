/*
 * Turns one reading of a directory into the sorted rows a listing shows. VisibleEntries walks the
 * reading, drops what a visitor should not see and fills an entry per name, asking KindOfName for
 * the kind of whatever is not a folder. SortEntries then reorders that vector in place, with
 * folders in front. No state is kept between calls, so the two steps depend only on their
 * arguments.
 */
#include "doctree/folderentries.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <numeric>

#include "fs/filesystem.h"

namespace {

// Extensions stand here in lower case and without the dot, because SameLetters folds only the
// name's side; an upper-case letter in this table would never match.
constexpr struct {
  std::string_view extension;
  TFileKind kind;
} kKinds[] = {
    {"mp4", TFileKind::Video},     {"m4v", TFileKind::Video},      {"mkv", TFileKind::Video},
    {"webm", TFileKind::Video},    {"avi", TFileKind::Video},      {"mov", TFileKind::Video},
    {"wmv", TFileKind::Video},     {"mpg", TFileKind::Video},      {"mpeg", TFileKind::Video},
    {"ts", TFileKind::Video},      {"m2ts", TFileKind::Video},     {"3gp", TFileKind::Video},
    {"ogv", TFileKind::Video},     {"flv", TFileKind::Video},      {"mp3", TFileKind::Audio},
    {"m4a", TFileKind::Audio},     {"aac", TFileKind::Audio},      {"flac", TFileKind::Audio},
    {"ogg", TFileKind::Audio},     {"oga", TFileKind::Audio},      {"opus", TFileKind::Audio},
    {"wav", TFileKind::Audio},     {"wma", TFileKind::Audio},      {"mka", TFileKind::Audio},
    {"jpg", TFileKind::Picture},   {"jpeg", TFileKind::Picture},   {"png", TFileKind::Picture},
    {"gif", TFileKind::Picture},   {"webp", TFileKind::Picture},   {"bmp", TFileKind::Picture},
    {"heic", TFileKind::Picture},  {"heif", TFileKind::Picture},   {"avif", TFileKind::Picture},
    {"tif", TFileKind::Picture},   {"tiff", TFileKind::Picture},   {"svg", TFileKind::Picture},
    {"pdf", TFileKind::Document},  {"txt", TFileKind::Document},   {"doc", TFileKind::Document},
    {"docx", TFileKind::Document}, {"odt", TFileKind::Document},   {"rtf", TFileKind::Document},
    {"xls", TFileKind::Document},  {"xlsx", TFileKind::Document},  {"ods", TFileKind::Document},
    {"ppt", TFileKind::Document},  {"pptx", TFileKind::Document},  {"odp", TFileKind::Document},
    {"md", TFileKind::Document},   {"epub", TFileKind::Document},  {"fb2", TFileKind::Document},
    {"djvu", TFileKind::Document}, {"csv", TFileKind::Document},   {"htm", TFileKind::Document},
    {"html", TFileKind::Document}, {"srt", TFileKind::Document},   {"vtt", TFileKind::Document},
    {"zip", TFileKind::Archive},   {"rar", TFileKind::Archive},    {"7z", TFileKind::Archive},
    {"tar", TFileKind::Archive},   {"gz", TFileKind::Archive},     {"tgz", TFileKind::Archive},
    {"bz2", TFileKind::Archive},   {"xz", TFileKind::Archive},     {"zst", TFileKind::Archive},
    {"iso", TFileKind::Archive},
};

// Folds A to Z in a only, so b must already be lower case: "MP4" matches "mp4", but not the
// reverse. Bytes outside ASCII must be identical.
bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
         });
}

// Numeric mode puts "part2" before "part10". Ignoring case makes "A" and "a" compare equal, which
// is why SortEntries needs a tie-break of its own.
QCollator NaturalCollator(int32_t language) {
  QCollator collator(QLocale(language == 0 ? QLocale::Russian : QLocale::English));
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator;
}

}  // namespace

TFileKind KindOfName(std::string_view name) {
  const size_t dot = name.rfind('.');
  // Only the last dot counts, so "a.tar.gz" is looked up as "gz". A name that merely starts with
  // its only dot, such as ".mp4", has no extension and is Other.
  if (dot == std::string_view::npos || dot == 0) return TFileKind::Other;
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& k : kKinds)
    if (SameLetters(extension, k.extension)) return k.kind;
  return TFileKind::Other;
}

std::vector<TFolderEntry> VisibleEntries(const std::shared_ptr<const platform::DirectoryEntries>& entries) {
  std::vector<TFolderEntry> shown;
  platform::FindSearch search;
  platform::WIN32_FIND_DATA entry;
  if (!search.First(entries, "*", entry)) return shown;
  shown.reserve(entries->Count());
  do {
    // In a do-while, continue jumps to the condition, so Next still advances past a skipped entry.
    if (entry.dwFileAttributes & (platform::FILE_ATTRIBUTE_HIDDEN | platform::FILE_ATTRIBUTE_SYSTEM)) continue;
    if (entry.cFileName == "." || entry.cFileName == "..") continue;
    TFolderEntry e;
    const bool folder = entry.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY;
    // The directory attribute wins over the name: a folder called "clip.mp4" stays a Folder.
    e.kind = folder ? TFileKind::Folder : KindOfName(entry.cFileName);
    // The high half is widened before the shift, as shifting 32 bits by 32 is undefined. High 1
    // and low 5 give 4294967301.
    e.size = folder ? 0 : (uint64_t{entry.nFileSizeHigh} << 32 | entry.nFileSizeLow);
    e.modified = entry.ftLastWriteTime ? platform::UnixSecondsOf(entry.ftLastWriteTime) : 0;
    e.name = std::move(entry.cFileName);
    shown.push_back(std::move(e));
  } while (search.Next(entry));
  return shown;
}

void SortEntries(std::vector<TFolderEntry>& entries, TEntryOrder order, bool descending, int32_t language) {
  const QCollator collator = NaturalCollator(language);
  // One key per name, made once: comparing keys is a byte comparison.
  std::vector<QCollatorSortKey> keys;
  keys.reserve(entries.size());
  for (const TFolderEntry& e : entries)
    keys.push_back(collator.sortKey(QString::fromUtf8(e.name.data(), static_cast<qsizetype>(e.name.size()))));
  // Names the collator finds equal fall back to their bytes, so "A.txt" and "a.txt" keep a fixed
  // order although std::sort is not stable.
  auto byName = [&](size_t a, size_t b) {
    const int c = keys[a].compare(keys[b]);
    return c != 0 ? c < 0 : entries[a].name < entries[b].name;
  };
  std::vector<size_t> at(entries.size());
  std::iota(at.begin(), at.end(), size_t{0});
  // Indices are sorted instead of entries, so that keys[i] goes on belonging to entries[i]
  // throughout.
  std::sort(at.begin(), at.end(), [&](size_t a, size_t b) {
    const TFolderEntry& x = entries[a];
    const TFolderEntry& y = entries[b];
    if (x.IsFolder() != y.IsFolder()) return x.IsFolder();
    if (order == TEntryOrder::Size && x.IsFolder()) return byName(a, b);
    if (order == TEntryOrder::Size && x.size != y.size) return descending ? x.size > y.size : x.size < y.size;
    if (order == TEntryOrder::Date && x.modified != y.modified)
      return descending ? x.modified > y.modified : x.modified < y.modified;
    // Descending names swap the arguments; negating the result would make equal items precede each
    // other and break the strict ordering std::sort requires.
    return order == TEntryOrder::Name && descending ? byName(b, a) : byName(a, b);
  });
  std::vector<TFolderEntry> sorted;
  sorted.reserve(entries.size());
  // Each index occurs once in at, so no entry is moved from twice.
  for (size_t i : at) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}
