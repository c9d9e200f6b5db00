// The settings store: the registry's typed key/value tree, kept in a text file
// beside the program ("ambrel.reg", UTF-8, the registry's export layout).
// Texts cross this interface as the file holds them (UTF-8); key paths and value names compare
// without regard to letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/regfile.h"

constexpr uint32_t HKEY_CURRENT_USER = 0x80000001;
constexpr uint32_t HKEY_LOCAL_MACHINE = 0x80000002;

// A value that cannot be read or written, or a store that cannot be read.
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRegistry {
 public:
  // The store file, relative to the working directory at each operation.
  explicit TRegistry(std::string fileName = "ambrel.reg");

  uint32_t RootKey = HKEY_LOCAL_MACHINE;
  // Opening a key for writing first makes the store's directory (and the ones
  // above it) where missing, mode 0700.
  bool MakeDirectory = false;

  // Whether anything is at the store's path (a store that cannot be read included).
  bool StoreFileExists() const;
  // Paths are taken from RootKey. True also when the store exists but cannot be
  // read or parsed, so that opening the key reports the fault.
  bool KeyExists(const std::string& path);
  // Opens for reading and writing, creating the key (and the keys above it) when
  // create is set. False when the key is missing and not to be created, or when
  // the file or its directory cannot be written. A store that cannot be parsed
  // opens as an empty one; the first write that reaches disk keeps the old file
  // as FileName() + ".bad". A key already open gives way to this one; its writes
  // are committed with this one's.
  bool OpenKey(const std::string& path, bool create);
  // False when the key is missing; throws ERegistryException when the store
  // cannot be read or parsed.
  bool OpenKeyReadOnly(const std::string& path);
  // Closes the open key, if any. The writes made since the store was opened reach
  // the disk together here, through a temporary file renamed over the old one,
  // unless BeginUpdate holds them; throws ERegistryException when that fails,
  // and the store on disk then stays as it was.
  void CloseKey();

  bool ValueExists(const std::string& name);
  // The names of the open key's values, in stored order; empty when none is open.
  std::vector<std::string> GetValueNames();

  // Each throws ERegistryException when no key is open, the value is missing or
  // it has another type. Strings and expandable strings (not expanded) read as
  // text; a flag reads as true for any number other than 0.
  std::string ReadString(const std::string& name);
  int32_t ReadInteger(const std::string& name);
  bool ReadBool(const std::string& name);

  // Each replaces any value of that name; throws ERegistryException when no key
  // is open for writing.
  void WriteString(const std::string& name, const std::string& value);
  void WriteInteger(const std::string& name, int32_t value);
  void WriteBool(const std::string& name, bool value);
  // False when the key holds no such value; throws like the writes.
  bool DeleteValue(const std::string& name);

  // Between these, CloseKey keeps the writes in memory, so several keys reach
  // the disk as one replacement at the outermost EndUpdate (which throws like
  // CloseKey). EndUpdate without BeginUpdate does nothing.
  void BeginUpdate();
  void EndUpdate();

  const std::string& FileName() const { return fileName_; }

 private:
  enum class Access { Read, Write };
  void Load(Access access);
  void ReleaseIfIdle();
  void Flush();
  void Commit(const platform::RegDocument& doc);
  bool StoreWritable() const;
  std::string FullPath(const std::string& path) const;
  platform::RegKey* OpenKeyRecord();
  platform::RegValue* FindValue(const std::string& name);
  const platform::RegValue& ValueToRead(const std::string& name);
  void SetValue(platform::RegValue value);

  std::string fileName_;
  // The store as read from disk plus the writes not yet committed; held while a
  // key is open or updates are held.
  std::optional<platform::RegDocument> doc_;
  bool dirty_ = false;
  // The file on disk could not be parsed; it is kept aside before it is replaced.
  bool fileIsBad_ = false;
  int updateDepth_ = 0;
  bool keyOpen_ = false;
  bool keyWritable_ = false;
  std::string keyPath_;
};
