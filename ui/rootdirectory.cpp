/*
 * Turns a CP1251 path into an absolute UTF-8 Linux path and checks it on disk.
 */
#include "ui/rootdirectory.h"

#include <sys/stat.h>

#include <cctype>

#include "platform/charset.h"

bool RootDirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  std::string native = platform::Cp1251ToUtf8(path);
  for (char& c : native)
    if (c == '\\') c = '/';
  // A drive prefix stands for the file-system root.
  if (native.size() >= 2 && native[1] == ':' && std::isalpha(static_cast<unsigned char>(native[0]))) native.erase(0, 2);
  // "C:" alone becomes "/", and "srv" becomes "/srv".
  if (native.empty() || native[0] != '/') native = "/" + native;
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts; any error gives false.
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
