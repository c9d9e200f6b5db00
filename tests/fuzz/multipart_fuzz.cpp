// Any body through the multipart/form-data reader, whole and cut at every
// slice size the input picks: the same events and the same verdict either
// way, data never holding a whole delimiter, and no crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/multipart.h"

namespace {

struct Recorder : TMultipartEvents {
  std::string text;
  bool inPart = false;
  void PartBegin(const TPartHead& head) override {
    if (inPart) std::abort();
    inPart = true;
    text += '\x01' + head.name + '\x02' + head.fileName.value_or("\x03") + '\x02' + head.contentType + '\x01';
  }
  void PartData(std::string_view bytes) override {
    if (!inPart || bytes.empty()) std::abort();
    text += bytes;
  }
  void PartEnd() override {
    if (!inPart) std::abort();
    inPart = false;
    text += '\x04';
  }
};

struct Outcome {
  std::string events;
  std::string error;
  bool done;
};

Outcome Read(std::string_view body, size_t slice) {
  Recorder r;
  TMultipartReader reader("b0", r);
  bool ok = true;
  for (size_t at = 0; ok && at < body.size(); at += slice) ok = reader.Feed(body.substr(at, slice));
  const bool done = ok && reader.Finish();
  return {r.text, reader.Error(), done};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t slice = 1 + data[0] % 17;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Read(body, body.size() + 1);
  const Outcome cut = Read(body, slice);
  if (whole.events != cut.events || whole.error != cut.error || whole.done != cut.done) std::abort();
  // A part's data never holds the delimiter that would have ended it.
  if (whole.events.find("\r\n--b0") != std::string::npos) std::abort();
  return 0;
}
