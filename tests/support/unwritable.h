// Makes a file or directory unwritable for this process while the guard lives:
// by its permission bits, or, for root (whom those do not stop), by the
// file system's immutable attribute.
#pragma once

#include <string>

namespace testsupport {

class Unwritable {
 public:
  explicit Unwritable(std::string path);
  ~Unwritable();
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;

  // False when neither way works here; why() then says what was tried.
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  bool ok_ = false;
  bool immutable_ = false;
  unsigned oldMode_ = 0;
  std::string why_;
};

}  // namespace testsupport
