// Request paths onto the server root: the byte rules of the mapping.
#pragma once

#include <string>
#include <string_view>

// The local path of a request path under rootPath: rootPath followed by a part
// that is empty or begins with a backslash. The path ends at the first "?" (the
// query is no part of the name); each "%" with two hex digits is the byte they
// give, another "%" stays itself. Then, over the decoded bytes: "/" and "*"
// become "\\", "|" is dropped, no two dots stand together and a final separator
// is dropped, so the result never names anything outside rootPath. Cannot fail.
std::string MapUrlToPath(const std::string& rootPath, std::string_view url);
