// The EXIF block of a JPEG (libexif): its embedded thumbnail and the
// orientation the picture is to be shown in.
#pragma once

#include <optional>
#include <string>

struct TExifThumbnail {
  // The embedded JPEG, stored as the camera saw it (not turned).
  std::string jpeg;
  // IFD0's Orientation, 1 to 8 (1: as stored); 1 when absent or out of range.
  int orientation = 1;
};

// The EXIF thumbnail of the JPEG open on fd, read from its first segments
// alone; nullopt when it has no EXIF block or the block holds no thumbnail.
std::optional<TExifThumbnail> ReadExifThumbnail(int fd);
