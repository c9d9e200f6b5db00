// What DLNA players are told of a media file: the fourth field of its
// protocolInfo (the profile where it is certain, the operations and flags),
// shared by the media directory's items and the file answers, which give it
// in contentFeatures.dlna.org to a player that asks (getcontentFeatures.dlna.org: 1).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/answer.h"

// Range requests served, no conversion, streaming transfer with the
// background and connection-stall modes, DLNA 1.5.
inline constexpr char kDlnaOperations[] = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
// How many bytes of a JPEG are read for its pixel size (its EXIF block may come first).
inline constexpr size_t kJpegHeadBytes = 128 * 1024;

struct TPixelSize {
  int width = 0;
  int height = 0;
};
// A JPEG's size from its frame header among the first bytes; nullopt when the
// bytes are no JPEG or the frame header is not among them.
std::optional<TPixelSize> JpegPixelSize(std::string_view head);
// The same read from the file's first bytes (a Linux path).
std::optional<TPixelSize> JpegSizeOfFile(const std::string& linuxPath);

// The DLNA profile name where it is certain: MP3 for an .mp3 of audio/mpeg,
// JPEG_SM, JPEG_MED or JPEG_LRG for a JPEG of known size within 4096 x 4096;
// empty otherwise.
std::string DlnaProfile(std::string_view contentType, std::string_view name, std::optional<TPixelSize> size);
// "DLNA.ORG_PN=<profile>;" where there is one, then kDlnaOperations.
std::string DlnaFourthField(std::string_view profile);

// A file answer's fields for a player that asked for them: contentFeatures
// and transferMode (Interactive for a picture, Streaming for video and audio);
// none for other files, nor when the request did not ask.
void AddDlnaFields(TAnswer& answer, const mParser& request, std::string_view name);
