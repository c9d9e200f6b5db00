// Whether a root path typed in the program's form ("C:\srv") or as a Linux path
// ("/srv/share") names an existing directory. The empty text never does.
#pragma once

#include <string>

bool RootDirectoryExists(const std::string& path);
