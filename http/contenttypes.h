// The extension-to-content-type table and its lookup.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/serverconfig.h"

// Fills the table with its 60 entries, in order (";ext;;ext;:type").
void FillMimeTypes(std::vector<std::string>& table);

// What follows the last dot of a file name, unless a path separator or a
// drive colon comes after that dot; empty without one.
std::string_view FileExtension(std::string_view fileName);

// The content type for a file name by its extension, letter case counting;
// "application/octet-stream" when no entry has it. A view into the table.
std::string_view LookupContentType(const std::vector<std::string>& table, std::string_view fileName);

// The same lookup without a scan of the table per file: every ";"-delimited
// token of every entry, mapped to the first entry that holds it. Made again
// whenever the table has been assigned since (its stamp differs), so an edit
// is seen at once without comparing the whole table on every lookup.
class TMimeIndex {
 public:
  // A view into the index's copy of the table, valid until the next Lookup.
  std::string_view Lookup(const TMimeTable& table, std::string_view fileName);

 private:
  void Build(const TMimeTable& table);
  bool built_ = false;
  uint64_t stamp_ = 0;
  std::vector<std::string> table_;
  std::unordered_map<std::string_view, size_t> first_;
};
