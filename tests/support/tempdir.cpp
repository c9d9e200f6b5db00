/*
 * Makes a uniquely named directory under the system's temporary path, builds paths inside it and
 * deletes the whole tree in the destructor. Reading and writing both go through file(), so their
 * names are relative to that directory.
 */
#include "support/tempdir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

unsigned PermissionBits(const std::string& path) {
  struct stat st {};
  // A path whose mode really is 0 gives the same result as one that stat cannot reach.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ambrel-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs the writable buffer, and tmpl holds the real
  // name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The owner's bits come back first, because remove_all cannot list or empty a directory a test
  // has locked. With ec, file system errors do not throw out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& contents) const {
  std::filesystem::path p = file(name);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contents;
  return p.string();
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
