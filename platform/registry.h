// The settings store: the registry's typed key/value tree, kept in a text file
// beside the program.
#pragma once

#include <cstdint>

constexpr uint32_t HKEY_LOCAL_MACHINE = 0x80000002;

class TRegistry {
 public:
  uint32_t RootKey = HKEY_LOCAL_MACHINE;
};
