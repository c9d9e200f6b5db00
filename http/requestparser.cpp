#include "host/serverhost.h"

void TServerHost::ProcessInput(mParser*, const char*, int) {}
void TServerHost::ParseRequest(mParser*) {}
std::string TServerHost::GetHeader(const mParser*, const std::string&) { return std::string(); }
void TServerHost::ResetRequest(mParser*) {}
