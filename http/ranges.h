// The Range header of a GET (RFC 9110 §14.1.2): one byte range of a file of a
// known size, or the whole file.
#pragma once

#include <cstdint>
#include <string_view>

struct TRangeRequest {
  enum class Kind {
    Whole,          // no range, a malformed one, another unit, or several ranges
    Part,           // first..last, both within the file
    Unsatisfiable,  // starts at or after the end, or a suffix of nothing
  };
  Kind kind = Kind::Whole;
  int64_t first = 0;
  int64_t last = 0;
};

// The value without the optional white space (spaces and tabs) around it.
std::string_view TrimOws(std::string_view value);

// The value as the parser keeps it (letter case folded); an empty value is no range.
TRangeRequest ParseRange(std::string_view value, int64_t size);
