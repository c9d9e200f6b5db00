// The configuration record in the settings store: one table of stored values,
// read and written in its order, with the banned ranges in the subkey "WrongIPs"
// as "IP0", "IP1", ...
#pragma once

#include <cstdint>
#include <string>

#include "core/serverconfig.h"

class TRegistry;

namespace settings {

// Where the values live below HKEY_LOCAL_MACHINE, and the key lines the store
// file gives them.
inline constexpr char kSettingsKey[] = "Software\\Norvale\\Ambrel";
inline constexpr char kWrongIPsKey[] = "Software\\Norvale\\Ambrel\\WrongIPs";
inline const std::string kSettingsKeyLine = std::string("[HKEY_LOCAL_MACHINE\\") + kSettingsKey + "]";
inline const std::string kWrongIPsKeyLine = std::string("[HKEY_LOCAL_MACHINE\\") + kWrongIPsKey + "]";

}  // namespace settings

// Values missing from the store keep what the record holds. A failure shows the
// read error box; what was read before it stays.
void LoadSettings(TRegistry& reg, TServerConfig& config);
// Writes every value as one replacement of the store file; a failure shows the
// write error box.
void SaveSettings(TRegistry& reg, const TServerConfig& config);
// Writes the interface language alone into a store that holds the rest; into
// one without the settings key, every value (SaveSettings).
void SaveLanguage(TRegistry& reg, const TServerConfig& config);
