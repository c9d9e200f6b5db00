#include "thumbs/exifthumbnail.h"

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <unistd.h>

#include <memory>

namespace {

struct LoaderUnref {
  void operator()(ExifLoader* l) const { exif_loader_unref(l); }
};
struct DataUnref {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};

// The EXIF block is an APP1 segment of at most 64 KiB, after at most a few
// small ones; a file that has not shown it by here has none worth reading.
constexpr off_t kMaxHeadBytes = 256 * 1024;

}  // namespace

std::optional<TExifThumbnail> ReadExifThumbnail(int fd) {
  std::unique_ptr<ExifLoader, LoaderUnref> loader(exif_loader_new());
  if (!loader) return std::nullopt;
  unsigned char chunk[8192];
  for (off_t at = 0; at < kMaxHeadBytes;) {
    const ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
    if (got <= 0) break;
    at += got;
    if (!exif_loader_write(loader.get(), chunk, static_cast<unsigned int>(got))) break;
  }
  std::unique_ptr<ExifData, DataUnref> data(exif_loader_get_data(loader.get()));
  if (!data || !data->data || data->size == 0) return std::nullopt;
  TExifThumbnail found;
  found.jpeg.assign(reinterpret_cast<const char*>(data->data), data->size);
  // IFD0's own: the thumbnail's IFD1 may carry an Orientation of its own.
  if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
      entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
    const int orientation = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    if (orientation >= 1 && orientation <= 8) found.orientation = orientation;
  }
  return found;
}
