// The modern listing of a folder: a page for phones, TVs and laptops in the
// interface language, with breadcrumbs, icons by kind, human sizes and local
// dates, sort links, a filter box, a picture grid and its full-size viewer.
// Every link to an entry is relative (`href="name"`, its text the name), and
// nothing is fetched from anywhere else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "doctree/folderentries.h"

namespace platform {
class DirectoryEntries;
}

struct TListingOptions {
  enum class View : unsigned char { Default, List, Grid };

  // 0 Russian, 1 English.
  int32_t language = 1;
  TEntryOrder order = TEntryOrder::Name;
  bool descending = false;
  // The order came from the query, so the view links keep it.
  bool orderAsked = false;
  // Default: the grid for a folder that is mostly pictures, else the list.
  View view = View::Default;
  // A link to the folder as one .zip ("?zip").
  bool zipLink = false;
  // HTML placed after the entries as it is (an upload form).
  std::string afterEntries;
};

// The page of the directory dirPath (the program's path form, rootPath or
// below it) over its entries as read (null: an unreadable one, shown empty).
std::string MakeModernPage(std::string_view dirPath, std::string_view rootPath,
                           const std::shared_ptr<const platform::DirectoryEntries>& entries,
                           const TListingOptions& options);

// The default order of a column: names ascending, sizes and dates descending
// (the largest and the newest first).
bool DescendingByDefault(TEntryOrder order);

// The size as a person reads it: bytes below 1 KiB, else KB, MB, GB or TB with
// one decimal (binary units; a decimal comma in Russian).
std::string HumanSize(uint64_t bytes, int32_t language);
// The exact bytes, grouped by thousands: "10,854,703 bytes", "10 854 703 байт".
std::string ExactBytes(uint64_t bytes, int32_t language);
// A time as "YYYY-MM-DD HH:MM" in the local time zone; empty for 0.
std::string LocalMinuteText(int64_t unixSeconds);

// The shared pieces of the generated pages: the head up to the style (title
// escaped), and the breadcrumbs from the root down to dirPath (the last one
// linked too when linkLast).
void AppendPageHead(std::string& page, std::string_view title, int32_t language);
void AppendCrumbs(std::string& page, std::string_view dirPath, std::string_view rootPath, bool linkLast);
// The name a page gives the folder: its last part, or the root's own.
std::string FolderTitle(std::string_view dirPath, std::string_view rootPath);
