// The counters shown in the statistics and written at the end of a run.
#pragma once

#include <cstdint>

struct TServerStats {
  int32_t ConnectCount = 0;
  int32_t RequestCount = 0;
  int32_t ErrorCount = 0;
  int32_t BannedCount = 0;
  // Files stored in the upload folder.
  int32_t UploadCount = 0;
};
