// A network namespace of the test process's own, so a test can own port 80 or
// take the loopback down without touching the machine's network.
#pragma once

#include <string>

namespace testsupport {

// Moves this process (and the programs it starts afterwards) into a fresh network
// namespace with its loopback up: unshare(CLONE_NEWNET) as root, a user namespace
// mapping the caller to root otherwise. Done once per process; later calls return
// the first result. Empty on success, else why it could not be made (skip the test).
std::string EnterPrivateNetwork();

// Brings the loopback of the current namespace up or down; empty on success.
std::string SetLoopbackUp(bool up);

}  // namespace testsupport
