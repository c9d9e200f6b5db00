// The computer's host name, as the network and the user know it.
#pragma once

#include <string>

namespace platform {

// gethostname's answer; empty when there is none.
std::string SystemHostName();

}  // namespace platform
