// The extension-to-content-type table and its lookup.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Fills the table with its 60 entries, in order (";ext;;ext;:type").
void FillMimeTypes(std::vector<std::string>& table);

// What follows the last dot of a file name, unless a path separator or a
// drive colon comes after that dot; empty without one.
std::string_view FileExtension(std::string_view fileName);

// The content type for a file name by its extension, letter case counting;
// "application/octet-stream" when no entry has it.
std::string LookupContentType(const std::vector<std::string>& table, const std::string& fileName);

// The same lookup without a scan of the table per file: every ";"-delimited
// token of every entry, mapped to the first entry that holds it. Made again
// whenever the table differs from the one it was made from.
class TMimeIndex {
 public:
  std::string Lookup(const std::vector<std::string>& table, const std::string& fileName);

 private:
  void Build(const std::vector<std::string>& table);
  bool built_ = false;
  std::vector<std::string> table_;
  std::unordered_map<std::string, size_t> first_;
};
