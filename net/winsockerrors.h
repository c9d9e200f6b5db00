// Winsock-style error numbers, the codes that socket error events carry.
#pragma once

namespace platform {

constexpr int WSAEACCES = 10013;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;

// The Winsock number for a Linux errno value: a reset and a broken pipe are
// 10054, an aborted connection 10053, anything else 10000 plus the BSD errno of
// the same meaning where there is one.
int WinsockErrorFromErrno(int err);

}  // namespace platform
