#include "platform/serversocket.h"

std::string TCustomWinSocket::RemoteAddress() const { return std::string(); }
int TCustomWinSocket::RemotePort() const { return 0; }
std::string TCustomWinSocket::RemoteHost() const { return std::string(); }
int TCustomWinSocket::ReceiveLength() { return 0; }
int TCustomWinSocket::ReceiveBuf(void*, int) { return -1; }
int TCustomWinSocket::SendText(std::string) { return -1; }
bool TCustomWinSocket::SendStream(platform::TFileStream) { return false; }
void TCustomWinSocket::Close() {}

TServerSocket::TServerSocket() = default;
TServerSocket::~TServerSocket() = default;
void TServerSocket::Open() {}
int TServerSocket::LocalPort() const { return Port; }
