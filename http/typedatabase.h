// The system's media-types database, consulted for extensions the built-in
// table does not have (with a small list of its own when the file cannot be
// read), and the test that gives a text file "; charset=utf-8".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

// Debian's media-types package installs it.
inline constexpr char kSystemMediaTypesFile[] = "/etc/mime.types";

class TMediaTypes {
 public:
  // Reads a file of lines "type ext ext ..." ('#' starts a comment); when it
  // cannot be read, the built-in list of common home-share types stands in.
  static TMediaTypes Load(const std::string& path);
  // The same rules applied to a text already read.
  static TMediaTypes Parse(std::string_view text);

  // The type of an extension (without the dot), letter case ignored; empty when unknown.
  std::string_view Lookup(std::string_view extension) const;
  // The table's answer when the table has the file's extension, else the
  // database's, else "application/octet-stream": a view into tableType or the database.
  std::string_view Resolve(std::string_view tableType, std::string_view fileName) const;
  bool FromFile() const { return fromFile_; }

 private:
  std::unordered_map<std::string, std::string> types_;  // lower-case extension -> type
  bool fromFile_ = false;
};

// Whether the first bytes of a text file make it UTF-8: a byte order mark, or
// valid UTF-8 holding at least one non-ASCII character. cutShort says the file
// goes on past these bytes, so a sequence cut at their end still counts as valid.
bool IsUtf8Text(std::string_view firstBytes, bool cutShort);

// Whether a file of the type gets "; charset=utf-8": a "text/" type whose
// first 4 KiB of the open file (of `size` bytes) pass IsUtf8Text.
bool TakesUtf8Charset(std::string_view type, int fd, int64_t size);
// The same for a whole file's bytes in memory.
bool TakesUtf8Charset(std::string_view type, std::string_view contents);
// The type with "; charset=utf-8" appended where TakesUtf8Charset holds.
std::string WithCharset(std::string type, int fd, int64_t size);
