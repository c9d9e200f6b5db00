// The system bus address the tests' processes and the programs they start get:
// nothing listens there, so no server under test reaches the machine's
// avahi-daemon and is announced on the real network. A test that wants a bus
// starts one of its own and passes its address to the programs it starts.
#pragma once

namespace testsupport {

inline constexpr char kNoSystemBus[] = "unix:path=/nonexistent/ambrel-tests-system-bus";
// Nor does any send SSDP on the machine's network: the media server uses no interface.
inline constexpr char kSsdpInterfacesVariable[] = "AMBREL_SSDP_INTERFACES";
inline constexpr char kNoSsdpInterfaces[] = "none";

}  // namespace testsupport
