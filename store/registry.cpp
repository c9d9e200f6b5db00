/*
 * Loads a whole settings file into memory, serves one open key at a time from it, and writes the
 * whole file back when something changed. Opening a key goes through FullPath and Load, which
 * fills doc_ by way of ReadStore; reads and writes then look the key up in doc_ by keyPath_.
 * Writes only set dirty_; CloseKey or the outermost EndUpdate calls Flush, which hands the
 * document to Commit for replacement on disk. doc_ outlives a single key while updates are held,
 * so later keys see earlier uncommitted writes.
 */
#include "store/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/charset.h"
#include "sys/fileplaces.h"
#include "sys/uniquefd.h"

using platform::RegDocument;
using platform::RegKey;
using platform::RegKind;
using platform::RegValue;

namespace {

enum class StoreState { Missing, Parsed, Unreadable, Malformed };

constexpr off_t kMaxStoreBytes = 16 * 1024 * 1024;

// Sorts the outcome into four states so that callers can treat an absent store as empty but refuse
// one that is there and cannot be read. why is filled for Unreadable and Malformed only.
StoreState ReadStore(const std::string& fileName, RegDocument& doc, std::string& why) {
  platform::UniqueFd fd;
  // Non-blocking, so that a FIFO put in the store's place cannot hold the start.
  do {
    fd.reset(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  } while (!fd && errno == EINTR);
  if (!fd) {
    // Only ENOENT counts as missing. A refusal such as EACCES must not, or the caller would go on
    // with an empty document and later replace a store it never saw.
    if (errno == ENOENT) return StoreState::Missing;
    why = fileName + ": " + std::strerror(errno);
    return StoreState::Unreadable;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    why = fileName + ": " + std::strerror(errno);
    return StoreState::Unreadable;
  }
  // A device or a FIFO is no store, and no store is that large: /dev/zero
  // would otherwise be read until memory runs out.
  if (!S_ISREG(st.st_mode)) {
    why = fileName + ": not a regular file";
    return StoreState::Unreadable;
  }
  if (st.st_size > kMaxStoreBytes) {
    why = fileName + ": larger than 16 MiB";
    return StoreState::Unreadable;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = fileName + ": " + std::strerror(errno);
      return StoreState::Unreadable;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Checked again while reading because the file can grow after fstat. Exactly 16777216 bytes
    // still pass, one more does not, and text never exceeds the limit by more than one buffer.
    if (text.size() > static_cast<size_t>(kMaxStoreBytes)) {
      why = fileName + ": larger than 16 MiB";
      return StoreState::Unreadable;
    }
  }
  int line = 0;
  if (!platform::ParseRegFile(text, doc, &line)) {
    why = fileName + ": not a settings file (line " + std::to_string(line) + ")";
    return StoreState::Malformed;
  }
  return StoreState::Parsed;
}

// Takes the reason from errno, so call it directly after the failing system call, before anything
// else can change errno.
[[noreturn]] void ThrowErrno(const std::string& what, const std::string& fileName) {
  throw ERegistryException(what + " " + fileName + ": " + std::strerror(errno));
}

// Removes the temporary file unless it has been renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  // Runs on every exit from Commit, so an exception thrown before the rename also clears the
  // half-written file away.
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Two copies would each unlink the same path.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  // An empty path_ tells the destructor that nothing is left to remove.
  void release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

TRegistry::TRegistry(std::string fileName) : fileName_(std::move(fileName)) {}

// Returns an empty string when RootKey is neither of the two known roots; the callers take that as
// "no such key". With HKEY_CURRENT_USER and a path that normalizes to Software\Demo the result is
// HKEY_CURRENT_USER\Software\Demo.
std::string TRegistry::FullPath(const std::string& path) const {
  const char* root = RootKey == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE"
                     : RootKey == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER"
                                                    : nullptr;
  if (!root) return std::string();
  std::string rest = platform::NormalizeRegKeyPath(path);
  return rest.empty() ? std::string(root) : std::string(root) + "\\" + rest;
}

void TRegistry::Load(Access access) {
  // A document already held is kept, since reading the file again would drop the writes not yet
  // committed.
  if (doc_) return;
  RegDocument doc;
  std::string why;
  switch (ReadStore(fileName_, doc, why)) {
    case StoreState::Missing:
    case StoreState::Parsed:
      fileIsBad_ = false;
      break;
    case StoreState::Unreadable:
      throw ERegistryException(why);
    case StoreState::Malformed:
      // A reader gets the parse error. A writer goes on, and fileIsBad_ makes Commit keep the old
      // file aside before replacing it.
      if (access == Access::Read) throw ERegistryException(why);
      fileIsBad_ = true;
      break;
  }
  // Reached only when the switch did not throw, so a failed load leaves doc_ unset and the next
  // open tries the file again.
  doc_ = std::move(doc);
  dirty_ = false;
}

// Called when an open fails after loading. The document stays if another key is open, updates are
// held or writes are pending; otherwise it is dropped, so that the next open sees the file as it
// is then.
void TRegistry::ReleaseIfIdle() {
  if (!keyOpen_ && updateDepth_ == 0 && !dirty_) doc_.reset();
}

bool TRegistry::StoreWritable() const {
  // The file is replaced through a temporary one beside it, so its directory
  // must take new files as well.
  if (::access(platform::DirectoryOfFile(fileName_).c_str(), W_OK | X_OK) != 0) return false;
  // A missing store is fine here because the directory was just found to accept new files.
  return ::access(fileName_.c_str(), W_OK) == 0 || errno == ENOENT;
}

bool TRegistry::StoreFileExists() const {
  struct stat st {};
  // lstat does not follow links, so a symbolic link whose target is gone still counts as something
  // at the path.
  return ::lstat(fileName_.c_str(), &st) == 0;
}

bool TRegistry::KeyExists(const std::string& path) {
  std::string full = FullPath(path);
  if (full.empty()) return false;
  // The held document answers first, so a key created but not yet committed is found. Without one,
  // the file is read into a local document that is not kept.
  if (doc_) return doc_->contains(full);
  RegDocument doc;
  std::string why;
  switch (ReadStore(fileName_, doc, why)) {
    case StoreState::Missing:
      return false;
    case StoreState::Parsed:
      return doc.contains(full);
    case StoreState::Unreadable:
    case StoreState::Malformed:
      break;
  }
  return true;
}

bool TRegistry::OpenKey(const std::string& path, bool create) {
  std::string full = FullPath(path);
  if (full.empty()) return false;
  // Made at the first write only: reading a missing store leaves no trace.
  if (MakeDirectory) platform::MakeDirectories(platform::DirectoryOfFile(fileName_), 0700);
  // Returns before any key state changes, so a key that was already open stays open.
  if (!StoreWritable()) return false;
  try {
    Load(Access::Write);
  } catch (const ERegistryException&) {
    ReleaseIfIdle();
    return false;
  }
  if (!doc_->contains(full)) {
    if (!create) {
      ReleaseIfIdle();
      return false;
    }
    doc_->keys.push_back(RegKey{full, {}});
    // Creating the key is a change in itself: it is committed even if no value is ever written to
    // it.
    dirty_ = true;
  }
  keyOpen_ = keyWritable_ = true;
  // Switching keys does not flush; earlier writes stay in doc_ and go out with this key's.
  keyPath_ = full;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& path) {
  std::string full = FullPath(path);
  if (full.empty()) return false;
  Load(Access::Read);
  if (!doc_->contains(full)) {
    ReleaseIfIdle();
    return false;
  }
  keyOpen_ = true;
  // Makes SetValue and DeleteValue throw. Writes pending from an earlier key are unaffected and
  // still go out at CloseKey.
  keyWritable_ = false;
  keyPath_ = full;
  return true;
}

void TRegistry::CloseKey() {
  // Cleared before Flush, so the key counts as closed even when the commit throws.
  keyOpen_ = keyWritable_ = false;
  keyPath_.clear();
  if (updateDepth_ == 0) Flush();
}

void TRegistry::BeginUpdate() { ++updateDepth_; }

void TRegistry::EndUpdate() {
  if (updateDepth_ == 0) return;
  // With two BeginUpdate calls the depth goes 2, 1, 0 and only the last step may flush. If a key
  // is still open then, its CloseKey does the flush instead.
  if (--updateDepth_ == 0 && !keyOpen_) Flush();
}

void TRegistry::Flush() {
  if (!doc_) return;
  // The document and dirty_ are given up before Commit runs. If Commit throws, those writes are
  // not retried, and the next open starts from the file on disk.
  RegDocument doc = std::move(*doc_);
  doc_.reset();
  if (!dirty_) return;
  dirty_ = false;
  Commit(doc);
}

void TRegistry::Commit(const RegDocument& doc) {
  std::string text = platform::FormatRegFile(doc);
  if (fileIsBad_) {
    // Whatever was in the file the reader could not parse (a hand edit) is kept.
    std::string bad = fileName_ + ".bad";
    // link fails when its target exists, so an earlier .bad file has to go first.
    if (::unlink(bad.c_str()) != 0 && errno != ENOENT) ThrowErrno("cannot replace", bad);
    // A hard link keeps the old content under a second name while the store stays at its own path
    // until the rename. ENOENT means the store has vanished since it was loaded, which leaves
    // nothing to keep.
    if (::link(fileName_.c_str(), bad.c_str()) != 0 && errno != ENOENT) ThrowErrno("cannot keep", bad);
  }
  // One fixed name: a save killed half-way leaves its temporary file, and the
  // next save replaces it instead of adding another.
  TempFile temp(fileName_ + ".tmp");
  ::unlink(temp.path().c_str());
  // O_EXCL accepts only a newly made file, which is why any leftover of that name is unlinked just
  // before.
  platform::UniqueFd fd(
      ::open(temp.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644));
  if (!fd) ThrowErrno("cannot create", temp.path());
  struct stat old {};
  // The new file takes over the old one's permission bits, which would otherwise be lost with the
  // rename. A first save has no old file and keeps 0644 less the umask.
  if (::stat(fileName_.c_str(), &old) == 0) ::fchmod(fd.get(), old.st_mode & 07777);
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno("cannot write", temp.path());
    // write may take only part: if 4096 of 10000 bytes go out, the next round starts 4096 bytes
    // further on with 5904 left.
    data += n;
    left -= static_cast<size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the store's name on
  // an incomplete file.
  if (::fsync(fd.get()) != 0) ThrowErrno("cannot flush", temp.path());
  if (::close(fd.release()) != 0) ThrowErrno("cannot write", temp.path());
  if (::rename(temp.path().c_str(), fileName_.c_str()) != 0) ThrowErrno("cannot replace", fileName_);
  temp.release();
  fileIsBad_ = false;
  // The rename is on disk once the directory is.
  platform::UniqueFd dir(::open(platform::DirectoryOfFile(fileName_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

// Looks the record up afresh on each call, because adding a key to the document can move the
// records. Use the pointer only until the document next changes or is released.
RegKey* TRegistry::OpenKeyRecord() {
  if (!keyOpen_ || !doc_) return nullptr;
  return doc_->find(keyPath_);
}

RegValue* TRegistry::FindValue(const std::string& name) {
  RegKey* key = OpenKeyRecord();
  return key ? key->find(name) : nullptr;
}

bool TRegistry::ValueExists(const std::string& name) { return FindValue(name) != nullptr; }

std::vector<std::string> TRegistry::GetValueNames() {
  std::vector<std::string> names;
  if (RegKey* key = OpenKeyRecord())
    for (const RegValue& v : key->values) names.push_back(v.name);
  return names;
}

// The reference points into doc_, so it holds only until the next write or close; the public
// readers copy from it at once.
const RegValue& TRegistry::ValueToRead(const std::string& name) {
  if (!keyOpen_) throw ERegistryException("no key is open to read \"" + name + "\"");
  const RegValue* v = FindValue(name);
  if (!v) throw ERegistryException("value \"" + name + "\" is missing");
  if (v->kind == RegKind::Damaged) throw ERegistryException("value \"" + name + "\" cannot be read");
  return *v;
}

std::string TRegistry::ReadString(const std::string& name) {
  const RegValue& v = ValueToRead(name);
  if (v.kind == RegKind::String) return v.data;
  // For Hex values, number holds the registry type. The text ends at the first NUL, or runs to the
  // end of the data when there is none.
  if (v.kind == RegKind::Hex && v.number == platform::kRegExpandStringType) {
    std::string_view text = v.data;
    return std::string(text.substr(0, text.find('\0')));
  }
  throw ERegistryException("value \"" + name + "\" is not a string");
}

int32_t TRegistry::ReadInteger(const std::string& name) {
  const RegValue& v = ValueToRead(name);
  if (v.kind != RegKind::Dword) throw ERegistryException("value \"" + name + "\" is not a number");
  // The stored number is unsigned: 0xFFFFFFFF reads as -1, and WriteInteger turns -1 back into the
  // same bits.
  return static_cast<int32_t>(v.number);
}

bool TRegistry::ReadBool(const std::string& name) { return ReadInteger(name) != 0; }

void TRegistry::SetValue(RegValue value) {
  if (!keyOpen_ || !keyWritable_)
    throw ERegistryException("no key is open to write \"" + value.name + "\"");
  doc_->findOrAdd(keyPath_).set(std::move(value));
  dirty_ = true;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  // The file holds UTF-8 only; a stray byte would leave it unreadable, so it is stored as U+FFFD.
  SetValue(RegValue{platform::ShownUtf8(name), RegKind::String, platform::ShownUtf8(value), 0});
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
  SetValue(RegValue{platform::ShownUtf8(name), RegKind::Dword, std::string(), static_cast<uint32_t>(value)});
}

void TRegistry::WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }

bool TRegistry::DeleteValue(const std::string& name) {
  if (!keyOpen_ || !keyWritable_) throw ERegistryException("no key is open to delete \"" + name + "\"");
  RegKey* key = OpenKeyRecord();
  // Nothing removed leaves dirty_ alone, so deleting an absent value causes no rewrite of the
  // file.
  if (!key || !key->remove(name)) return false;
  dirty_ = true;
  return true;
}
