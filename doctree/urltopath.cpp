#include "host/serverhost.h"

std::string TServerHost::UrlToPath(const std::string&) const { return RootPath; }
bool TServerHost::FindIndexFile(std::string&) const { return false; }
