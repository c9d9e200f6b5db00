// The rules of uploads into the upload folder: which requests are uploads,
// the names files may be stored under, and the room a body needs. Pure but
// for FindUploadPlace, which looks at the disk once per request that asks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connections/sessions.h"
#include "core/serverconfig.h"
#include "doctree/doctree.h"
#include "doctree/uploadplace.h"

// What an upload request asks, by its method and target alone.
struct TUploadAsk {
  enum class Kind { None, File, Form };
  Kind kind = Kind::None;
  // A PUT's name as sent: the last segment of its path, percent-decoded.
  std::string name;
};
// A PUT directly below the upload folder's URL is one file; a POST of that
// URL (with or without its final slash) is a form. Anything else is no upload.
TUploadAsk AskedUpload(const mParser& request, const TUploadPlace& place, const TDocTree& tree);

// The name a file is stored under: the base name of what was sent (anything
// up to the last "/" or "\" dropped) when it is valid UTF-8 without control
// characters, not hidden (a leading dot), without "*" or "|", and at most 255
// bytes; otherwise why not, in `refusal`.
struct TUploadName {
  std::string name;
  std::string refusal;
};
TUploadName SafeUploadName(std::string_view sent);

// Whether a body of `length` bytes fits in the free bytes once a reserve of
// 1 % of the disk (at most 256 MiB) is kept.
bool RoomFor(int64_t length, int64_t freeBytes, int64_t totalBytes);
