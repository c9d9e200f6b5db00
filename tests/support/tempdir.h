// A temporary directory removed with everything in it when the owner goes.
#pragma once

#include <string>

namespace testsupport {

// The permission bits of a path (stat follows links); 0 when it cannot be read.
unsigned PermissionBits(const std::string& path);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Writes a file (creating parent directories) and returns its full path.
  std::string write(const std::string& name, const std::string& contents) const;
  // The file's whole contents; empty when it cannot be read.
  std::string read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace testsupport
