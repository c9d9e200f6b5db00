// The settings file's text form: the registry's export layout ("REGEDIT4", one
// [key] section per key, "name"=value lines), in UTF-8, read and written whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// How a value is written, which is also its stored type.
enum class RegKind {
  String,  // "text"
  Dword,   // dword:0000002a
  Hex,     // hex:.. or hex(N):.. bytes; hex(2) is the expandable string
  // A value line whose data cannot be read (a dword: without exactly eight hex
  // digits, a broken list of bytes, a text or name that is not UTF-8): it
  // reads as no value of any type, so that value alone keeps its default, and
  // its line (in data) is written back as it came.
  Damaged,
};

constexpr uint32_t kRegBinaryType = 3;  // the N that a plain "hex:" stands for
constexpr uint32_t kRegExpandStringType = 2;

struct RegValue {
  std::string name;  // UTF-8; empty for the default value, written "@"
  RegKind kind = RegKind::String;
  std::string data;     // String: the UTF-8 text; Hex: the bytes
  uint32_t number = 0;  // Dword: the value; Hex: the N of hex(N)
};

// Names and paths given to the lookups are UTF-8 and compare as RegNameId and
// RegKeyId do.
struct RegKey {
  std::string path;  // full path from the root key name, as written in the file
  std::vector<RegValue> values;
  // Positions of the values by RegNameId, so that a key of thousands of values
  // is read in linear time: made on the first lookup, kept by set and remove,
  // made again when values changed behind their back.
  std::unordered_map<std::string, size_t> index = {};

  RegValue* find(std::string_view name);
  // Replaces a value of the same name (which keeps its written name) or appends.
  void set(RegValue value);
  bool remove(std::string_view name);
};

struct RegDocument {
  std::vector<RegKey> keys;  // in file order
  // Positions of the keys by RegKeyId, as RegKey::index.
  std::unordered_map<std::string, size_t> index = {};

  RegKey* find(std::string_view path);
  RegKey& findOrAdd(std::string_view path);
  // True when the key has a section or lies above a key that has one.
  bool contains(std::string_view path) const;
};

// Parses a whole file. False when the text is not such a file (no header, a
// line that is neither a section, a comment nor a value, a section name that is
// not UTF-8, a value that cannot be read and runs over lines); *errorLine then
// names the first line at fault. A value of one line whose data cannot be read
// is kept as Damaged. Sections and names that occur twice are
// merged, the later value winning.
bool ParseRegFile(std::string_view text, RegDocument& doc, int* errorLine = nullptr);

// The file text of the document; ParseRegFile reads it back unchanged.
std::string FormatRegFile(const RegDocument& doc);

// Comparison forms, without regard to letter case: a value name, and a key path
// with empty components ("\\", leading or trailing "\") left out.
std::string RegNameId(std::string_view name);
std::string RegKeyId(std::string_view path);

// The key path with empty components left out, letter case kept.
std::string NormalizeRegKeyPath(std::string_view path);

}  // namespace platform
