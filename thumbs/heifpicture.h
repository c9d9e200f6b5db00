// HEIF pictures (HEIC from phones, AVIF) through libheif, which QImageReader
// does not read: the primary picture, or its embedded thumbnail, with the
// file's own rotation and mirroring applied.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>

#include "thumbs/thumbnail.h"

// Whether the file's first bytes (12 are enough) are of a HEIF file libheif reads.
bool IsHeif(const unsigned char* head, size_t size);

struct THeifPicture {
  TThumbnail::Outcome outcome = TThumbnail::Outcome::Undecodable;
  QImage image;  // when Made: the picture as it is to be shown
};

// The HEIF file open on fd (size bytes): its embedded thumbnail when that is
// as large as wanted and of the picture's shape, else the picture itself,
// refused beyond maxPixels before it is decoded.
THeifPicture ReadHeifPicture(int fd, int64_t size, int wantedSide, int64_t maxPixels);
