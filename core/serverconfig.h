// The configuration record: what the settings store holds and the server reads
// at each use, so a change made through the Options dialog applies at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TServerConfig {
  // The served directory, in the program's path form.
  std::string RootPath = "C:";
  // A stylesheet for generated listings; empty means the built-in style.
  std::string IndexCssURL;
  bool LogSessions = true;
  bool LogConnects = true;
  bool LogFiles = false;
  bool LogHeaders = false;
  bool LogDebug = false;
  bool LogRemoteHosts = false;
  // Entries ";ext;;ext;:type", filled by the host at start.
  std::vector<std::string> MimeTypes;
  // 0 Russian, 1 English.
  int32_t Language = 1;
  bool ShowStat = true;
  bool ShowCatCont = true;
  bool HideOnStart = false;
  // Banned address ranges, applied when UseIPFiltering.
  std::vector<std::string> WrongIPs;
  bool UseIPFiltering = false;
  bool SendServerHeader = false;
};
