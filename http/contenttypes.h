// The extension-to-content-type table and its lookup.
#pragma once

#include <string>
#include <vector>

// Fills the table with its 60 entries, in order (";ext;;ext;:type").
void FillMimeTypes(std::vector<std::string>& table);

// The content type for a file name by its extension, letter case counting;
// "application/octet-stream" when no entry has it.
std::string LookupContentType(const std::vector<std::string>& table, const std::string& fileName);
