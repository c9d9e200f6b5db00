// The multipart/form-data reader as a table: bodies in, cut into slices of
// every size, and the events out (part heads, data joined, ends, the error).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/multipart.h"

namespace {

// The events as one text: "[name|file|type]" at a part's head, its data, "$" at its end.
struct Recorder : TMultipartEvents {
  // Data pieces are joined with nothing between them, so the text doesn't show where the reader
  // cut them and one expected value serves every slicing.
  std::string text;
  // A part without a file name shows "-", which keeps it apart from a file name that is present
  // but empty.
  void PartBegin(const TPartHead& head) override {
    text += "[" + head.name + "|" + head.fileName.value_or("-") + "|" + head.contentType + "]";
  }
  // The reader must not call this with nothing to give; a part without data goes straight from its
  // head to its end.
  void PartData(std::string_view bytes) override {
    EXPECT_FALSE(bytes.empty());
    text += bytes;
  }
  void PartEnd() override { text += "$"; }
};

// events keeps what came before an error, so a failing row also pins how far the reader got.
struct Outcome {
  std::string events;
  std::string error;  // empty: the body was whole
};

// slice must not be 0, or the loop would never advance. The last piece may be shorter, as substr
// stops at the end of the body. Finish is called only if every Feed succeeded, so the error of a
// failed Feed is the one reported.
Outcome Read(const std::string& boundary, const std::string& body, size_t slice) {
  Recorder r;
  TMultipartReader reader(boundary, r);
  bool ok = true;
  for (size_t at = 0; ok && at < body.size(); at += slice) ok = reader.Feed(std::string_view(body).substr(at, slice));
  if (ok) reader.Finish();
  return {r.text, reader.Error()};
}

// Ends with its own CRLF only. A row adds one more for the blank line that closes the part's head.
const std::string kFile = "Content-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n";

TEST(Multipart, BodiesInEverySlicing) {
  struct Row {
    const char* name;
    std::string body;
    Outcome expected;
  };
  // The CRLF before a boundary belongs to the delimiter, not the data: after the image/jpeg head
  // come two CRLFs, of which the first is the data. The blank line's CRLF doesn't count as the
  // start of a delimiter, so "--B" right after the head is data. In the row without a final
  // boundary, "data" has four bytes, fewer than the five of "\r\n--B", so it is still held back
  // when the body ends and isn't among the events.
  const std::vector<Row> rows = {
      {"one file", "--B\r\n" + kFile + "\r\nhello\r\n--B--\r\n", {"[f|a.txt|]hello$", ""}},
      {"preamble and epilogue", "junk\r\n--B\r\n" + kFile + "\r\nx\r\n--B--\r\nafter", {"[f|a.txt|]x$", ""}},
      {"two parts, a field and a file",
       "--B\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nv\r\n--B\r\n" + kFile +
           "Content-Type: image/jpeg\r\n\r\n\r\n\r\n--B--",
       {"[t|-|]v$[f|a.txt|image/jpeg]\r\n$", ""}},
      {"delimiter-like bytes in the data", "--B\r\n" + kFile + "\r\n--B\r\n-\r\n--b\r\n--\r\n--B--",
       {"[f|a.txt|]--B\r\n-\r\n--b\r\n--$", ""}},
      {"empty data", "--B\r\n" + kFile + "\r\n\r\n--B--", {"[f|a.txt|]$", ""}},
      {"padding after a boundary", "--B  \r\n" + kFile + "\r\nx\r\n--B--", {"[f|a.txt|]x$", ""}},
      {"quoted escapes and a Windows path",
       "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"C:\\x\\\"q\\\".jpg\"\r\n\r\nx\r\n--B--",
       {"[f|C:\\x\"q\".jpg|]x$", ""}},
      {"unquoted values", "--B\r\nContent-Disposition: form-data; name=f; filename=b.bin\r\n\r\nx\r\n--B--",
       {"[f|b.bin|]x$", ""}},
      {"missing final boundary", "--B\r\n" + kFile + "\r\ndata", {"[f|a.txt|]", "the body ends inside a part, before its closing boundary"}},
      {"no boundary at all", "garbage", {"", "the body ends before its final boundary"}},
      {"text after a boundary", "--B junk\r\n", {"", "a boundary line holds more than the boundary"}},
      {"no disposition", "--B\r\nContent-Type: text/plain\r\n\r\nx\r\n--B--", {"", "a part has no Content-Disposition"}},
      {"not form data", "--B\r\nContent-Disposition: attachment\r\n\r\nx\r\n--B--", {"", "a part is not form data"}},
      {"line that is no field", "--B\r\nnonsense\r\n\r\nx\r\n--B--", {"", "a part's head holds a line that is no field"}},
      {"open quote", "--B\r\nContent-Disposition: form-data; name=\"f\r\n\r\nx\r\n--B--",
       {"", "a part's Content-Disposition leaves a quote open"}},
      {"a head of 1 MiB", "--B\r\nX-Pad: " + std::string(1 << 20, 'p') + "\r\n\r\nx\r\n--B--",
       {"", "a part's head is longer than 16 KiB"}},
  };
  for (const Row& row : rows) {
    // Slices of 1 cut through every delimiter and head line; 1 << 21 is more than the longest
    // body, the one with the 1 MiB head, so each body also arrives in a single call.
    for (size_t slice : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{64}, size_t{1} << 21}) {
      SCOPED_TRACE(std::string(row.name) + " in slices of " + std::to_string(slice));
      const Outcome got = Read("B", row.body, slice);
      EXPECT_EQ(got.events, row.expected.events);
      EXPECT_EQ(got.error, row.expected.error);
    }
  }
}

// A large part comes out whole, whatever the slices, and the reader keeps no
// more than a delimiter's bytes of it.
TEST(Multipart, LargeDataInLargeSlices) {
  std::string data(3'000'000, '\0');
  // Repeats "\r\n-B", a false start of the delimiter that fails at its second dash, and adds one
  // to every thirteenth byte so that the pattern shifts. There are never two dashes in a row, so
  // the real delimiter can't occur inside the data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>("\r\n-B"[i % 4] + (i % 13 == 0));
  const std::string body = "--B\r\n" + kFile + "\r\n" + data + "\r\n--B--\r\n";
  // 1000003 is odd, so its slice borders fall at changing places in the four-byte pattern.
  for (size_t slice : {size_t{4096}, size_t{61440}, size_t{65536}, size_t{1000003}}) {
    SCOPED_TRACE(slice);
    const Outcome got = Read("B", body, slice);
    // A plain comparison, because EXPECT_EQ would print both texts of three million bytes on
    // failure.
    EXPECT_TRUE(got.events == "[f|a.txt|]" + data + "$");
    EXPECT_EQ(got.error, "");
  }
}

// The media type is matched in any letter case and other parameters may come first. Quotes allow a
// space or a colon in the value. An empty boundary is refused, and so is one of 71 characters,
// since 70 is the most that MIME allows.
TEST(Multipart, BoundaryOfTheContentType) {
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(MultipartBoundary("Multipart/Form-Data;boundary=\"a b:c\""), "a b:c");
  EXPECT_EQ(MultipartBoundary("multipart/form-data; charset=x; boundary=----WebKitFormBoundaryX"), "----WebKitFormBoundaryX");
  EXPECT_EQ(MultipartBoundary("multipart/mixed; boundary=abc"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/form-data"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary="), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=" + std::string(71, 'x')), std::nullopt);
}

}  // namespace
