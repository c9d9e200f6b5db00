// Facts about the running program.
#pragma once

#include <string>

namespace platform {

// Full path of the program file (from /proc/self/exe); for a program replaced
// while it runs (an upgrade), the path it was installed at (ProgramPathOfLink).
std::string ProgramPath();
// The program's path from the text of its /proc/self/exe link: "PATH (deleted)"
// is PATH when a program is there now.
std::string ProgramPathOfLink(std::string link);

// The path cut after its last separator, as a directory path.
std::string ExtractFilePath(const std::string& path);

// Makes the directory the working directory; false when that fails.
bool SetCurrentDir(const std::string& dir);

// Raises the soft limit of open descriptors to the hard limit.
void RaiseDescriptorLimit();

// Makes large blocks (an answer's text of hundreds of KiB and more) go back to
// the system when freed. glibc's threshold for mapping a block of its own rises
// with every large block freed, after which such blocks come from the heap and,
// scattered among small ones, stay with the process once their clients have gone.
void ReturnLargeBlocksToTheSystem();

}  // namespace platform
