// The two configurations the save loop writes in turn, and the test of a
// loaded configuration against them. The new one is long enough that a save
// takes several writes.
#pragma once

#include <string>
#include <vector>

#include "host/serverhost.h"

namespace saveconfigs {

struct Config {
  std::string root;
  std::string css;
  int language;
  bool flags;
  std::vector<std::string> masks;
};

inline const Config kOld{"C:\\old", "", 0, false, {"10.0.0.1", "10.0.0.2", "10.0.*.*"}};
inline const Config kNew{"D:\\new\\" + std::string(20000, 'n'), "http://box/" + std::string(20000, 'c') + ".css", 1,
                         true, {"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4", "5.5.5.5-5.5.5.9"}};

inline void Apply(TServerHost& host, const Config& c) {
  host.RootPath = c.root;
  host.IndexCssURL = c.css;
  host.Language = c.language;
  host.LogFiles = host.LogHeaders = host.LogDebug = host.UseIPFiltering = host.SendServerHeader = c.flags;
  host.WrongIPs = c.masks;
}

inline bool Matches(const TServerHost& host, const Config& c) {
  return host.RootPath == c.root && host.IndexCssURL == c.css && host.Language == c.language &&
         host.LogFiles == c.flags && host.LogHeaders == c.flags && host.LogDebug == c.flags &&
         host.UseIPFiltering == c.flags && host.SendServerHeader == c.flags && host.WrongIPs == c.masks;
}

}  // namespace saveconfigs
