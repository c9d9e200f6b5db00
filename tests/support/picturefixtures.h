// Pictures for the thumbnail tests, made in the test: four coloured quarters
// (so a turn or a mirror shows), written by Qt, given EXIF by exiftool and
// encoded as HEIC by heif-enc, tools that are not ours.
#pragma once

#include <sys/wait.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// Quarter colours: top left, top right, bottom left, bottom right.
inline const QColor kQuarterColours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};

inline QImage QuarteredImage(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixelColor(x, y, kQuarterColours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)]);
  return image;
}

inline QImage PlainImage(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// Which of the quarter colours (or grey, index 4) a pixel is nearest to.
inline int NearestColour(QColor c) {
  const QColor candidates[5] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::gray};
  int best = 0, bestDistance = 1 << 30;
  for (int i = 0; i < 5; ++i) {
    const int dr = c.red() - candidates[i].red(), dg = c.green() - candidates[i].green(),
              db = c.blue() - candidates[i].blue();
    if (dr * dr + dg * dg + db * db < bestDistance) bestDistance = dr * dr + dg * dg + db * db, best = i;
  }
  return best;
}

// Runs a command line; true when it exits 0.
inline bool Run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives the JPEG at path an EXIF Orientation, and the JPEG at thumbPath as its
// EXIF thumbnail when thumbPath is not empty (exiftool).
inline void AddExif(const std::string& path, int orientation, const std::string& thumbPath = {}) {
  std::string command = "exiftool -q -overwrite_original -Orientation#=" + std::to_string(orientation);
  if (!thumbPath.empty()) command += " '-ThumbnailImage<=" + thumbPath + "'";
  ASSERT_TRUE(Run(command + " '" + path + "'")) << "exiftool (libimage-exiftool-perl) failed on " << path;
}

// The picture at pngPath encoded as HEIC at heicPath (heif-enc, libheif-examples).
inline void EncodeHeic(const std::string& pngPath, const std::string& heicPath) {
  ASSERT_TRUE(Run("heif-enc -q 90 -o '" + heicPath + "' '" + pngPath + "'")) << "heif-enc (libheif-examples) failed";
}

// A JPEG's bytes decoded; null when they are none.
inline QImage DecodeJpeg(const std::string& bytes) {
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "JPEG");
  return image;
}

}  // namespace testsupport
