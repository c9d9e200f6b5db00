// A picture's thumbnail: a JPEG of at most kMaxSide pixels on its longer side,
// from the EXIF thumbnail of a JPEG that has one, the HEIF thumbnail or picture
// through libheif, or a decode scaled by QImageReader; orientation applied.
// Blocking: made on a worker thread (thumbs/thumbnailmaker.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fs/filestream.h"

struct TThumbnail {
  enum class Outcome : unsigned char {
    Made,         // `jpeg` holds it
    TooLarge,     // refused before decoding: too many pixels, or too many bytes
    Undecodable,  // not a picture, or one damaged or of a kind no decoder takes
    Unreadable,   // the file could not be opened, or is no longer the version asked for
  };
  Outcome outcome = Outcome::Undecodable;
  std::string jpeg;
  int width = 0;
  int height = 0;

  bool Made() const { return outcome == Outcome::Made; }
};

inline constexpr int kThumbnailMaxSide = 320;
// Pictures beyond this are refused on their header's size, before any decode.
inline constexpr int64_t kThumbnailMaxPixels = 100'000'000;
inline constexpr int64_t kThumbnailMaxFileBytes = 512LL * 1024 * 1024;

// The thumbnail of the regular file at linuxPath; with `version`, only of that
// version of it (else Unreadable). Never throws; a damaged file gives Undecodable.
TThumbnail MakeThumbnail(const std::string& linuxPath, const std::optional<platform::FileIdentity>& version = {});

// Whether a file name is a picture's by its extension (any letter case): the
// kinds a thumbnail is made of. An SVG is none: it scales as it is.
bool IsPictureName(std::string_view name);

// What stands for a picture that has no thumbnail: a picture frame, image/svg+xml.
extern const std::string_view kPictureIconSvg;
