/*
 * Asks the system for the host name; the spare zeroed byte keeps it terminated.
 */
#include "sys/hostname.h"

#include <climits>
#include <unistd.h>

namespace platform {

std::string SystemHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

}  // namespace platform
