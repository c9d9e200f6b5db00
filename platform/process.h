// Facts about the running program.
#pragma once

#include <string>

namespace platform {

// Full path of the program file (from /proc/self/exe).
std::string ProgramPath();

// The path cut after its last separator, as a directory path.
std::string ExtractFilePath(const std::string& path);

// Makes the directory the working directory; false when that fails.
bool SetCurrentDir(const std::string& dir);

// Raises the soft limit of open descriptors to the hard limit.
void RaiseDescriptorLimit();

}  // namespace platform
