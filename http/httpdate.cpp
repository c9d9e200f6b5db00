#include "http/httpdate.h"

#include "host/serverhost.h"

std::string FormatHttpDate(platform::FileTime) { return std::string(); }

std::string TServerHost::HttpDate(platform::FileTime fileTime) const { return FormatHttpDate(fileTime); }
