// A streaming reader of multipart/form-data bodies (RFC 7578 over RFC 2046
// §5.1): bytes in, in slices of any size, and events out (a part's head, its
// data slices, its end). It keeps no more than one part head (bounded) and a
// delimiter's length of data, however large the body.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The boundary of a Content-Type value "multipart/form-data; boundary=..."
// (quoted or not, 1 to 70 bytes); nullopt for any other type or a bad boundary.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

// What a part's head says of it: its field name and the file name as sent
// (filename of Content-Disposition, quotes and their escapes removed); a part
// without a file name is a plain form field.
struct TPartHead {
  std::string name;
  std::optional<std::string> fileName;
  std::string contentType;
};

class TMultipartEvents {
 public:
  virtual void PartBegin(const TPartHead& head) = 0;
  virtual void PartData(std::string_view bytes) = 0;
  // The part's closing delimiter has come: its data is whole.
  virtual void PartEnd() = 0;

 protected:
  ~TMultipartEvents() = default;
};

class TMultipartReader {
 public:
  // A part head longer than this is refused.
  static constexpr size_t kMaxHeadBytes = 16 * 1024;

  TMultipartReader(std::string boundary, TMultipartEvents& events);

  // Reads the next slice; false once the body is malformed (Error says how),
  // after which it reads nothing more.
  bool Feed(std::string_view bytes);
  // The body has ended: true when its final delimiter came; otherwise the
  // part under way has no end and Error says so.
  bool Finish();
  bool Done() const { return state_ == State::Epilogue; }
  const std::string& Error() const { return error_; }

 private:
  enum class State { Preamble, AfterDelimiter, Head, Data, Epilogue, Failed };
  bool Fail(std::string reason);
  // Each stage takes what it can of the slice and says how much.
  size_t TakePreamble(std::string_view in);
  size_t TakeAfterDelimiter(std::string_view in);
  size_t TakeHead(std::string_view in);
  size_t TakeData(std::string_view in);
  bool ParseHead();

  // "\r\n--" and the boundary: what ends every part's data.
  const std::string delimiter_;
  TMultipartEvents& events_;
  State state_ = State::Preamble;
  // Bytes that may be the start of a delimiter, or the head collected so far.
  std::string carry_;
  bool inPart_ = false;
  std::string error_;
};
