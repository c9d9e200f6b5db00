// The system bus address the tests' processes and the programs they start get:
// nothing listens there, so no server under test reaches the machine's
// avahi-daemon and is announced on the real network. A test that wants a bus
// starts one of its own and passes its address to the programs it starts.
#pragma once

namespace testsupport {

inline constexpr char kNoSystemBus[] = "unix:path=/nonexistent/ambrel-tests-system-bus";

}  // namespace testsupport
