// Request paths onto the server root and back to the file system: the byte rules
// of the mapping, and the directory test that the answers and the Options dialog use.
#pragma once

#include <string>
#include <string_view>

// The local path of a request path under rootPath: rootPath followed by a part
// that is empty or begins with a backslash. Decodes only "%20" and the UTF-8
// escapes of the Russian letters; "/" and "*" become "\", "|" is dropped, no two
// dots stand together and a final separator is dropped, so the result never
// names anything outside rootPath. Cannot fail.
std::string MapUrlToPath(const std::string& rootPath, std::string_view url);

// True when the path names an existing directory; false for a file, a missing
// path, an empty path and anything that cannot be queried.
bool DirectoryExists(const std::string& path);
