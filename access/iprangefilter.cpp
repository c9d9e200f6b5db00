#include "host/serverhost.h"

bool TServerHost::TestWrongIP(const std::string&, const std::string&) { return false; }
