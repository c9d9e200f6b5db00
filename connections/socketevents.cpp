/*
 * Socket event handlers that do nothing, except that an error's code is cleared.
 */
#include "host/serverhost.h"

void TServerHost::ServerSocket1ClientConnect(TServerSocket*, TCustomWinSocket*) {}
void TServerHost::ServerSocket1ClientRead(TServerSocket*, TCustomWinSocket*) {}
void TServerHost::ServerSocket1ClientDisconnect(TServerSocket*, TCustomWinSocket*) {}
void TServerHost::ServerSocket1ClientError(TServerSocket*, TCustomWinSocket*, TErrorEvent, int& ErrorCode) {
  // Passed by reference, so the caller gets the zero back.
  ErrorCode = 0;
}
