#include "thumbs/thumbnail.h"

#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTransform>
#include <cmath>

#include "fs/filestream.h"
#include "thumbs/exifthumbnail.h"
#include "thumbs/heifpicture.h"

const std::string_view kPictureIconSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\" width=\"64\" height=\"64\">"
    "<rect x=\"6\" y=\"10\" width=\"52\" height=\"44\" rx=\"4\" fill=\"#e8eef4\" stroke=\"#6b7c8f\" stroke-width=\"3\"/>"
    "<circle cx=\"22\" cy=\"24\" r=\"5\" fill=\"#f2b134\"/>"
    "<path d=\"M10 50 L26 32 L36 42 L44 34 L54 50 Z\" fill=\"#6b9f6b\"/>"
    "</svg>";

namespace {

using Outcome = TThumbnail::Outcome;

struct Picture {
  Outcome outcome = Outcome::Undecodable;
  QImage image;
};

// The size within a square of `side` keeping the shape; a smaller picture keeps its own.
QSize Fitted(QSize size, int side) {
  if (size.width() <= side && size.height() <= side) return size;
  return size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

bool SameShape(QSize a, QSize b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  const double ra = double(a.width()) / a.height();
  const double rb = double(b.width()) / b.height();
  return std::abs(ra - rb) <= 0.02 * rb;
}

// The picture as EXIF orientation `o` says it is to be shown (1: as stored;
// 2, 4, 5, 7 mirrored; 3, 6, 8 turned by 180, 90 and 270 degrees clockwise).
QImage Oriented(const QImage& image, int o) {
  const bool mirror = o == 2 || o == 4 || o == 5 || o == 7;
  const int degrees = o == 3 || o == 4 ? 180 : o == 6 || o == 7 ? 90 : o == 5 || o == 8 ? 270 : 0;
  QImage shown = mirror ? image.mirrored(true, false) : image;
  return degrees ? shown.transformed(QTransform().rotate(degrees)) : shown;
}

// A decode by QImageReader at no more than `side`, refused on the header's
// size beyond maxPixels (the decoders' own allocation limit still holds).
Picture Decode(QIODevice& device, bool autoTransform, int side) {
  QImageReader reader(&device);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(autoTransform);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return {};
  if (int64_t(size.width()) * size.height() > kThumbnailMaxPixels) return {Outcome::TooLarge, {}};
  const QSize wanted = Fitted(size, side);
  if (wanted != size) reader.setScaledSize(wanted);
  QImage image = reader.read();
  if (image.isNull()) return {};
  return {Outcome::Made, std::move(image)};
}

// The stored size of the JPEG open on fd, from its header alone.
QSize HeaderSize(int fd) {
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return {};
  QImageReader reader(&file);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
  return reader.size();
}

// The EXIF thumbnail, turned as the picture is, when it is of the picture's
// shape (an edit that cropped may have left the old one behind).
QImage FromExif(int fd) {
  std::optional<TExifThumbnail> exif = ReadExifThumbnail(fd);
  if (!exif) return {};
  QByteArray bytes = QByteArray::fromRawData(exif->jpeg.data(), static_cast<qsizetype>(exif->jpeg.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  // It carries no orientation of its own: the picture's applies.
  Picture thumb = Decode(buffer, false, kThumbnailMaxSide);
  if (!thumb.image.isNull() && SameShape(thumb.image.size(), HeaderSize(fd)))
    return Oriented(thumb.image, exif->orientation);
  return {};
}

Picture Read(const platform::TFileStream& stream) {
  const int fd = stream.Handle();
  unsigned char head[16] = {};
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got <= 0) return {};
  if (IsHeif(head, static_cast<size_t>(got))) {
    THeifPicture heif = ReadHeifPicture(fd, stream.Size(), kThumbnailMaxSide, kThumbnailMaxPixels);
    return {heif.outcome, std::move(heif.image)};
  }
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    QImage exif = FromExif(fd);
    if (!exif.isNull()) return {Outcome::Made, std::move(exif)};
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return {Outcome::Unreadable, {}};
  return Decode(file, true, kThumbnailMaxSide);
}

// A JPEG has no transparency: transparent parts show on white, as on a page.
QImage Opaque(const QImage& image) {
  if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB32);
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, image);
  return flat;
}

std::string Jpeg(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(82);
  if (!writer.write(image)) return {};
  return bytes.toStdString();
}

}  // namespace

bool IsPictureName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  for (std::string_view known : {"jpg", "jpeg", "jpe", "jfif", "png", "gif", "bmp", "webp", "tif", "tiff", "heic",
                                 "heif", "hif", "avif"})
    if (ext == known) return true;
  return false;
}

TThumbnail MakeThumbnail(const std::string& linuxPath, const std::optional<platform::FileIdentity>& version) {
  TThumbnail thumb;
  std::optional<platform::TFileStream> stream = platform::TFileStream::OpenRead(linuxPath);
  if (!stream || (version && !(stream->Identity() == *version))) {
    thumb.outcome = Outcome::Unreadable;
    return thumb;
  }
  if (stream->Size() > kThumbnailMaxFileBytes) {
    thumb.outcome = Outcome::TooLarge;
    return thumb;
  }
  Picture picture = Read(*stream);
  thumb.outcome = picture.outcome;
  if (picture.outcome != Outcome::Made) return thumb;
  QImage image = std::move(picture.image);
  const QSize wanted = Fitted(image.size(), kThumbnailMaxSide);
  if (wanted != image.size()) image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  thumb.jpeg = Jpeg(Opaque(image));
  if (thumb.jpeg.empty()) {
    thumb.outcome = Outcome::Undecodable;
    return thumb;
  }
  thumb.width = image.width();
  thumb.height = image.height();
  return thumb;
}
