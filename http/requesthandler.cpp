#include "host/serverhost.h"

void TServerHost::HandleRequest(mParser*) {}
