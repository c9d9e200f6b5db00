/*
 * Passes the archive stream's status on as the connection's; a failed stream is first counted as
 * an error and logged with the bytes produced so far.
 */
#include "http/archivebody.h"

platform::TBodySource::TPull TArchiveBody::Pull(std::span<const char>& piece) {
  switch (stream_.Pull(piece)) {
    case TArchiveStream::TStatus::More:
      return TPull::More;
    case TArchiveStream::TStatus::Done:
      return TPull::Done;
    case TArchiveStream::TStatus::Failed:
      break;
  }
  ++stats_.ErrorCount;
  log_.WriteLog(label_ + " ERROR: archive " + LogSafe(name_) + " cut short at byte " +
                std::to_string(stream_.Produced()) + ": " + LogSafe(stream_.Failure()));
  return TPull::Failed;
}
