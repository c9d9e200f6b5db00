#include "host/serverhost.h"

std::string TServerHost::MakeCatalogPage(const std::string&) { return std::string(); }
std::string TServerHost::PathToUrl(const std::string&, const std::string&) { return std::string(); }
