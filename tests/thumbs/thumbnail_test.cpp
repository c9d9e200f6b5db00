// Thumbnails of real picture files: the EXIF thumbnail and its orientation,
// scaled decodes, HEIC, and the pictures refused or undecodable.
#include "thumbs/thumbnail.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <QImage>
#include <chrono>

#include "fs/filestream.h"
#include "support/picturefixtures.h"
#include "support/tempdir.h"

namespace {

using testsupport::AddExif;
using testsupport::DecodeJpeg;
using testsupport::NearestColour;
using testsupport::PlainImage;
using testsupport::QuarteredImage;
using testsupport::TempDir;
using Outcome = TThumbnail::Outcome;

enum Colour { Red, Green, Blue, Yellow, Grey };

// The colours near the top corners of a thumbnail, inset from the edges.
std::pair<int, int> TopCorners(const QImage& image) {
  const int y = image.height() / 8;
  return {NearestColour(image.pixelColor(image.width() / 8, y)),
          NearestColour(image.pixelColor(image.width() * 7 / 8, y))};
}

TThumbnail Thumb(const std::string& path) { return MakeThumbnail(path); }

struct OrientationCase {
  int orientation;
  bool embedded;  // an EXIF thumbnail, else the picture decoded
  int topLeft, topRight;
  bool turned;  // width and height swapped
};

class ThumbnailOrientation : public testing::TestWithParam<OrientationCase> {};

// The stored picture and its EXIF thumbnail are both quartered; the picture
// is 4:3 like the thumbnail, so the thumbnail is what is used.
TEST_P(ThumbnailOrientation, ShowsThePictureAsItsOrientationSays) {
  const OrientationCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("photo.jpg");
  ASSERT_TRUE(QuarteredImage(800, 600).save(QString::fromStdString(path), "JPEG", 95));
  std::string thumbPath;
  if (c.embedded) {
    thumbPath = dir.file("thumb.jpg");
    ASSERT_TRUE(QuarteredImage(160, 120).save(QString::fromStdString(thumbPath), "JPEG", 95));
  }
  ASSERT_NO_FATAL_FAILURE(AddExif(path, c.orientation, thumbPath));

  const TThumbnail thumb = Thumb(path);
  ASSERT_EQ(thumb.outcome, Outcome::Made);
  const QImage image = DecodeJpeg(thumb.jpeg);
  ASSERT_FALSE(image.isNull());
  const QSize expected = c.embedded ? QSize(160, 120) : QSize(320, 240);
  EXPECT_EQ(image.size(), c.turned ? expected.transposed() : expected);
  EXPECT_EQ(QSize(thumb.width, thumb.height), image.size());
  EXPECT_EQ(TopCorners(image), std::make_pair(c.topLeft, c.topRight));
}

INSTANTIATE_TEST_SUITE_P(
    Exif, ThumbnailOrientation,
    testing::Values(OrientationCase{1, true, Red, Green, false}, OrientationCase{2, true, Green, Red, false},
                    OrientationCase{3, true, Yellow, Blue, false}, OrientationCase{4, true, Blue, Yellow, false},
                    OrientationCase{5, true, Red, Blue, true}, OrientationCase{6, true, Blue, Red, true},
                    OrientationCase{7, true, Yellow, Green, true}, OrientationCase{8, true, Green, Yellow, true},
                    OrientationCase{6, false, Blue, Red, true}, OrientationCase{8, false, Green, Yellow, true}));

// The EXIF thumbnail (green) stands for the picture (grey) when it is of the
// picture's shape; one of another shape (letterboxed by the camera, or left
// behind by an edit that cropped) would show what the picture is not.
TEST(Thumbnail, TakesTheExifThumbnailOfThePicturesShape) {
  const struct {
    QSize picture;
    QSize thumbnail;
    int colour;
  } cases[] = {{{1600, 1200}, {160, 120}, Green}, {{1600, 900}, {320, 180}, Grey}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture.width());
    TempDir dir;
    const std::string path = dir.file("photo.jpg"), thumbPath = dir.file("t.jpg");
    ASSERT_TRUE(PlainImage(c.picture.width(), c.picture.height(), Qt::gray).save(QString::fromStdString(path), "JPEG"));
    ASSERT_TRUE(PlainImage(160, 120, Qt::green).save(QString::fromStdString(thumbPath), "JPEG"));
    ASSERT_NO_FATAL_FAILURE(AddExif(path, 1, thumbPath));
    const QImage image = DecodeJpeg(Thumb(path).jpeg);
    EXPECT_EQ(image.size(), c.thumbnail);
    EXPECT_EQ(NearestColour(image.pixelColor(image.width() / 2, image.height() / 2)), c.colour);
  }
}

struct DecodeCase {
  const char* name;
  QSize picture;
  const char* format;
  QSize thumbnail;
};

class ThumbnailDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(ThumbnailDecode, ScalesToTheLongerSide) {
  const DecodeCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file(std::string("picture.") + c.format);
  ASSERT_TRUE(QuarteredImage(c.picture.width(), c.picture.height()).save(QString::fromStdString(path), c.format));
  const TThumbnail thumb = Thumb(path);
  ASSERT_EQ(thumb.outcome, Outcome::Made);
  const QImage image = DecodeJpeg(thumb.jpeg);
  EXPECT_EQ(image.size(), c.thumbnail);
  EXPECT_EQ(TopCorners(image), std::make_pair(int(Red), int(Green)));
}

INSTANTIATE_TEST_SUITE_P(Formats, ThumbnailDecode,
                         testing::Values(DecodeCase{"png_4000x3000", {4000, 3000}, "png", {320, 240}},
                                         DecodeCase{"jpeg_portrait", {1200, 1600}, "jpg", {240, 320}},
                                         DecodeCase{"small_kept", {200, 100}, "png", {200, 100}},
                                         DecodeCase{"webp", {640, 480}, "webp", {320, 240}},
                                         DecodeCase{"tiff", {640, 480}, "tiff", {320, 240}}),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(Thumbnail, ReadsHeic) {
  TempDir dir;
  const std::string png = dir.file("source.png"), heic = dir.file("photo.heic");
  ASSERT_TRUE(QuarteredImage(1280, 960).save(QString::fromStdString(png), "PNG"));
  ASSERT_NO_FATAL_FAILURE(testsupport::EncodeHeic(png, heic));
  const TThumbnail thumb = Thumb(heic);
  ASSERT_EQ(thumb.outcome, Outcome::Made);
  const QImage image = DecodeJpeg(thumb.jpeg);
  EXPECT_EQ(image.size(), QSize(320, 240));
  EXPECT_EQ(TopCorners(image), std::make_pair(int(Red), int(Green)));
}

// Transparent parts show on white: a JPEG keeps whatever colour they carry,
// mostly black.
TEST(Thumbnail, PutsTransparencyOnWhite) {
  TempDir dir;
  const std::string path = dir.file("logo.png");
  QImage clear(64, 64, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  ASSERT_TRUE(clear.save(QString::fromStdString(path), "PNG"));
  const QImage image = DecodeJpeg(Thumb(path).jpeg);
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(qGray(image.pixel(32, 32)), 240);
}

uint32_t Crc32(const unsigned char* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

void PutBigEndian(std::string& bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

// A real small picture whose header claims 30,000 x 30,000 pixels.
std::string HugeHeader(const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QuarteredImage(64, 64).save(&buffer, format);
  std::string s = bytes.toStdString();
  if (std::string_view(format) == "PNG") {
    // IHDR's width and height, then its CRC over the type and the data.
    PutBigEndian(s, 16, 30000, 4);
    PutBigEndian(s, 20, 30000, 4);
    PutBigEndian(s, 29, Crc32(reinterpret_cast<const unsigned char*>(s.data()) + 12, 17), 4);
  } else {
    const size_t sof = s.find("\xFF\xC0");
    PutBigEndian(s, sof + 5, 30000, 2);
    PutBigEndian(s, sof + 7, 30000, 2);
  }
  return s;
}

long MaxResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// 900 megapixels would take 3.6 GB to decode: the header alone refuses it.
TEST(Thumbnail, RefusesAHugePictureByItsHeader) {
  TempDir dir;
  for (const char* format : {"PNG", "JPEG"}) {
    SCOPED_TRACE(format);
    const std::string path = dir.write(std::string("huge.") + format, HugeHeader(format));
    const long before = MaxResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Thumb(path).outcome, Outcome::TooLarge);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_LT(MaxResidentKiB() - before, 32 * 1024);
  }
}

TEST(Thumbnail, UndecodableFilesGiveNoThumbnail) {
  TempDir dir;
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QuarteredImage(640, 480).save(&buffer, "JPEG");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"header_then_garbage", jpeg.left(20).toStdString() + std::string(4000, '\x5a')},
      {"cut_in_header", jpeg.left(120).toStdString()},
      {"text", "just some words, no picture"},
      {"empty", ""},
      {"heif_brand_only", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TThumbnail thumb = Thumb(dir.write(std::string(c.name) + ".jpg", c.bytes));
    EXPECT_EQ(thumb.outcome, Outcome::Undecodable);
    EXPECT_TRUE(thumb.jpeg.empty());
  }
}

// The worker is given the version a stat found: a file replaced since is not
// the one the answer's validators name.
TEST(Thumbnail, MakesOnlyTheVersionAskedFor) {
  TempDir dir;
  const std::string path = dir.file("photo.png");
  ASSERT_TRUE(QuarteredImage(64, 64).save(QString::fromStdString(path), "PNG"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const platform::FileIdentity version = platform::IdentityOf(st);
  EXPECT_EQ(MakeThumbnail(path, version).outcome, Outcome::Made);
  ASSERT_TRUE(QuarteredImage(32, 32).save(QString::fromStdString(path + ".new"), "PNG"));
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
  EXPECT_EQ(MakeThumbnail(path, version).outcome, Outcome::Unreadable);
  EXPECT_EQ(MakeThumbnail(dir.file("missing.png")).outcome, Outcome::Unreadable);
}

}  // namespace
