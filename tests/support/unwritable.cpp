/*
 * Takes away write access in the constructor and gives it back in the destructor. An ordinary
 * user's guard clears the write bits; an effective uid of 0 sets the inode's immutable flag
 * instead. Whichever way succeeded is recorded, so only that one is undone.
 */
#include "support/unwritable.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/uniquefd.h"

namespace testsupport {

namespace {

bool SetImmutable(const std::string& path, bool on, std::string& why) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  int flags = 0;
  if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) {
    why = "cannot read the attributes of " + path + ": " + std::strerror(errno);
    return false;
  }
  // Only this bit changes, so attributes the inode already had survive the write back.
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) {
    why = "cannot set the immutable attribute of " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

Unwritable::Unwritable(std::string path) : path_(std::move(path)) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    why_ = path_ + ": " + std::strerror(errno);
    return;
  }
  if (::geteuid() != 0) {
    // Twelve bits are kept, so setuid, setgid and sticky return too; 0644 becomes 0444 meanwhile.
    oldMode_ = st.st_mode & 07777;
    ok_ = ::chmod(path_.c_str(), oldMode_ & ~0222u) == 0;
    if (!ok_) why_ = "chmod " + path_ + ": " + std::strerror(errno);
    return;
  }
  immutable_ = ok_ = SetImmutable(path_, true, why_);
  if (!ok_) why_ = "running as root, which ignores permission bits, and " + why_;
}

Unwritable::~Unwritable() {
  // A failed constructor changed nothing, so nothing is restored.
  if (!ok_) return;
  std::string ignored;
  if (immutable_)
    SetImmutable(path_, false, ignored);
  else
    ::chmod(path_.c_str(), oldMode_);
}

}  // namespace testsupport
