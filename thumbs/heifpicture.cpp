/*
 * Turns an open HEIF file into a QImage through libheif. ReadHeifPicture feeds the library from
 * the descriptor by way of the FileReader callbacks, takes the primary picture, and lets
 * UsableThumbnail look for a cheaper source; whichever is chosen goes through Decode. A failure to
 * open the file, find the primary picture or decode leaves the outcome at its default,
 * Undecodable, with a null image. The unique_ptr deleters give the library's objects back on early
 * returns too.
 */
#include "thumbs/heifpicture.h"

#include <libheif/heif.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;

// Reads through pread, so nothing but this reader moves in the file.
struct FileReader {
  int fd;
  int64_t size;
  int64_t position = 0;
};

int64_t Position(void* user) { return static_cast<FileReader*>(user)->position; }

int Read(void* data, size_t size, void* user) {
  auto* r = static_cast<FileReader*>(user);
  auto* out = static_cast<char*>(data);
  // pread may return fewer bytes than asked, so this goes on until size is used up; end of file or
  // an error before that fails the whole read.
  while (size > 0) {
    const ssize_t got = ::pread(r->fd, out, size, r->position);
    if (got <= 0) return 1;
    out += got;
    size -= static_cast<size_t>(got);
    r->position += got;
  }
  return 0;
}

int Seek(int64_t position, void* user) {
  auto* r = static_cast<FileReader*>(user);
  // The end of the file itself is a valid position, though reading even one byte from there fails.
  if (position < 0 || position > r->size) return 1;
  r->position = position;
  return 0;
}

// The file has its full size from the start, so nothing is waited for: a target is either within
// it or past its end.
heif_reader_grow_status WaitForSize(int64_t target, void* user) {
  return target <= static_cast<FileReader*>(user)->size ? heif_reader_grow_status_size_reached
                                                         : heif_reader_grow_status_size_beyond_eof;
}

constexpr heif_reader kReader{1, Position, Read, Seek, WaitForSize};

bool Ok(const heif_error& e) { return e.code == heif_error_Ok; }

// The library's decoders are found once, by whichever thread first asks.
bool HeifReady() {
  static const bool ready = Ok(heif_init(nullptr));
  return ready;
}

// The embedded thumbnail worth using instead of decoding the picture: one at
// least wantedSide on its longer side (or the picture's own size) and of the
// picture's shape, so one left behind by an edit that cropped is passed over.
Handle UsableThumbnail(heif_image_handle* primary, int wantedSide) {
  const int count = heif_image_handle_get_number_of_thumbnails(primary);
  if (count <= 0) return nullptr;
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
  const double w = heif_image_handle_get_width(primary);
  const double h = heif_image_handle_get_height(primary);
  for (heif_item_id id : ids) {
    heif_image_handle* raw = nullptr;
    if (!Ok(heif_image_handle_get_thumbnail(primary, id, &raw))) continue;
    Handle thumb(raw);
    const int tw = heif_image_handle_get_width(raw);
    const int th = heif_image_handle_get_height(raw);
    // With 320 wanted, a 4032x3024 picture needs a thumbnail of 320 or more on its longer side,
    // while a 200x150 picture needs only 200.
    const bool bigEnough = std::max(tw, th) >= std::min<double>(wantedSide, std::max(w, h));
    // The ratios may differ by 2 percent, which allows for rounding: 320x240 fits 4032x3024 (both
    // 1.333) but not a crop to 3024x3024 (1.0).
    const bool sameShape = tw > 0 && th > 0 && std::abs(tw / double(th) - w / h) <= 0.02 * (w / h);
    if (bigEnough && sameShape) return thumb;
  }
  return nullptr;
}

QImage Decode(heif_image_handle* handle) {
  heif_image* raw = nullptr;
  // Rotation and mirroring of the file are applied by default.
  if (!Ok(heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)))
    return QImage();
  std::unique_ptr<heif_image, ImageRelease> image(raw);
  int stride = 0;
  // Rows may be padded beyond four bytes a pixel, so the stride goes to QImage along with the
  // size.
  const uint8_t* pixels = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
  const int w = heif_image_get_width(raw, heif_channel_interleaved);
  const int h = heif_image_get_height(raw, heif_channel_interleaved);
  if (!pixels || w <= 0 || h <= 0) return QImage();
  // A deep copy: the pixels belong to the image released here.
  return QImage(pixels, w, h, stride, QImage::Format_RGBA8888).copy();
}

}  // namespace

bool IsHeif(const unsigned char* head, size_t size) {
  // A HEIF kind that libheif knows but cannot decode counts as no here, which leaves it to the
  // caller's other decoders.
  return size >= 12 && heif_check_filetype(head, static_cast<int>(size)) == heif_filetype_yes_supported;
}

THeifPicture ReadHeifPicture(int fd, int64_t size, int wantedSide, int64_t maxPixels) {
  THeifPicture result;
  if (!HeifReady()) return result;
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  // libheif keeps the pointer to this reader and may fetch picture data only when decoding, so it
  // must live until Decode returns.
  FileReader reader{fd, size};
  if (!context || !Ok(heif_context_read_from_reader(context.get(), &kReader, &reader, nullptr))) return result;
  heif_image_handle* raw = nullptr;
  if (!Ok(heif_context_get_primary_image_handle(context.get(), &raw))) return result;
  Handle primary(raw);
  Handle thumb = UsableThumbnail(raw, wantedSide);
  // The limit binds only when the picture itself would be decoded. Widening first keeps the
  // product from overflowing: 50000x50000 is 2.5 billion, past a 32-bit int.
  if (!thumb && int64_t(heif_image_handle_get_width(raw)) * heif_image_handle_get_height(raw) > maxPixels) {
    result.outcome = TThumbnail::Outcome::TooLarge;
    return result;
  }
  result.image = Decode(thumb ? thumb.get() : raw);
  if (!result.image.isNull()) result.outcome = TThumbnail::Outcome::Made;
  return result;
}
