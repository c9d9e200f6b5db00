// Request paths onto the server root: the byte rules of the mapping.
#pragma once

#include <string>
#include <string_view>

// The local path of a request path under rootPath: rootPath followed by a part
// that is empty or begins with a backslash. Decodes only "%20" and the UTF-8
// escapes of the Russian letters; "/" and "*" become "\", "|" is dropped, no two
// dots stand together and a final separator is dropped, so the result never
// names anything outside rootPath. Cannot fail.
std::string MapUrlToPath(const std::string& rootPath, std::string_view url);
