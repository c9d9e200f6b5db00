// The built-in extension-to-content-type table (what a file name is sent as
// first) and its lookup; the system's database is http/typedatabase.h.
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

// The same lookup without a scan of the table per file, over a copy of the
// table as it is when the index is made (the table is filled once, at start):
// every ";"-delimited token of every entry, mapped to the first entry that holds it.
class TMimeIndex {
 public:
  explicit TMimeIndex(std::vector<std::string> table);
  TMimeIndex(const TMimeIndex&) = delete;
  TMimeIndex& operator=(const TMimeIndex&) = delete;
  // A view into the index's copy of the table.
  std::string_view Lookup(std::string_view fileName) const;

 private:
  std::vector<std::string> table_;
  std::unordered_map<std::string_view, size_t> first_;
};
