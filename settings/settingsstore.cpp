#include "host/serverhost.h"

void TServerHost::LoadSettings() {}
void TServerHost::SaveSettings() {}
void TServerHost::SaveLanguage() {}
