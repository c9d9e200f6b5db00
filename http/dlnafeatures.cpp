/*
 * Finds a JPEG's pixel size and turns a file's content type, name and size into the text DLNA
 * players read. The size comes from the first bytes alone, taken from a path, from contents kept
 * in memory or from an open stream, and the same segment walk serves all three. AddDlnaFields runs
 * the chain for an answer: kind of file, picture size, profile, then the two head lines.
 */
#include "http/dlnafeatures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "doctree/folderentries.h"
#include "sys/uniquefd.h"

// Walks the segments from just after the start marker until a frame header gives the size. Bytes
// that are not a marker where one is due end the walk with nullopt, as does a head cut off too
// early.
std::optional<TPixelSize> JpegPixelSize(std::string_view head) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
  if (head.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  size_t at = 2;
  while (at + 4 <= head.size()) {
    if (byte(at) != 0xFF) return std::nullopt;
    const unsigned marker = byte(at + 1);
    // Fill bytes, and the markers that stand alone.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker, so the next segment is 2 + length
    // further on: a segment at 2 with length 16 leads to 20.
    const size_t length = (size_t{byte(at + 2)} << 8) | byte(at + 3);
    if (length < 2) return std::nullopt;
    // The frame headers (baseline, progressive, ...), not the tables that share the range.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // Nine bytes are needed from the marker on: marker 2, length 2, precision 1, height 2, width
      // 2. Height comes before width.
      if (length < 7 || at + 9 > head.size()) return std::nullopt;
      TPixelSize size{static_cast<int>((byte(at + 7) << 8) | byte(at + 8)),
                      static_cast<int>((byte(at + 5) << 8) | byte(at + 6))};
      if (size.width == 0 || size.height == 0) return std::nullopt;
      return size;
    }
    // After the end marker or the start of a scan there are no more segments to step over, so the
    // search stops.
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<TPixelSize> JpegSizeOfFile(const std::string& linuxPath) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  const platform::UniqueFd fd(::open(linuxPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  std::string head(kJpegHeadBytes, '\0');
  const ssize_t n = ::pread(fd.get(), head.data(), head.size(), 0);
  if (n <= 0) return std::nullopt;
  head.resize(static_cast<size_t>(n));
  return JpegPixelSize(head);
}

namespace {

// Only the name is lowered, so ext must be given in lower case.
bool EndsWithNoCase(std::string_view name, std::string_view ext) {
  if (name.size() < ext.size()) return false;
  return std::equal(ext.begin(), ext.end(), name.end() - static_cast<std::ptrdiff_t>(ext.size()),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); });
}

std::optional<TPixelSize> PictureSizeOf(const platform::TFileBody& file) {
  if (file.kept) return JpegPixelSize(std::string_view(*file.kept).substr(0, kJpegHeadBytes));
  if (!file.stream || file.stream->Handle() < 0) return std::nullopt;
  std::string head(static_cast<size_t>(std::min<int64_t>(file.size, kJpegHeadBytes)), '\0');
  // pread leaves the handle's file position alone, so reading the size does not shift where a
  // later read begins.
  const ssize_t n = ::pread(file.stream->Handle(), head.data(), head.size(), 0);
  if (n <= 0) return std::nullopt;
  head.resize(static_cast<size_t>(n));
  return JpegPixelSize(head);
}

}  // namespace

std::string DlnaProfile(std::string_view contentType, std::string_view name, std::optional<TPixelSize> size) {
  if (contentType == "audio/mpeg" && EndsWithNoCase(name, ".mp3")) return "MP3";
  if (contentType == "image/jpeg" && size) {
    // The smallest box that holds both sides wins: 480 x 640 is too high for JPEG_SM and becomes
    // JPEG_MED.
    const int w = size->width, h = size->height;
    if (w <= 640 && h <= 480) return "JPEG_SM";
    if (w <= 1024 && h <= 768) return "JPEG_MED";
    if (w <= 4096 && h <= 4096) return "JPEG_LRG";
  }
  return std::string();
}

std::string DlnaFourthField(std::string_view profile) {
  std::string field;
  if (!profile.empty()) field = "DLNA.ORG_PN=" + std::string(profile) + ";";
  return field + kDlnaOperations;
}

void AddDlnaFields(TAnswer& answer, const mParser& request, std::string_view name) {
  if (answer.body != TAnswer::Body::File || GetHeader(&request, "getcontentFeatures.dlna.org") != "1") return;
  const TFileKind kind = KindOfName(name);
  if (kind != TFileKind::Video && kind != TFileKind::Audio && kind != TFileKind::Picture) return;
  const std::optional<TPixelSize> size =
      answer.contentType == "image/jpeg" ? PictureSizeOf(answer.file) : std::nullopt;
  answer.fields += "contentFeatures.dlna.org: " + DlnaFourthField(DlnaProfile(answer.contentType, name, size)) +
                   "\r\ntransferMode.dlna.org: " + (kind == TFileKind::Picture ? "Interactive" : "Streaming") +
                   "\r\n";
}
