// The XDG autostart entry that starts a program with the desktop session:
// its place, the Desktop Entry text with a correctly quoted Exec, writing and removing it.
#pragma once

#include <string>

namespace platform {

// $XDG_CONFIG_HOME/autostart/<desktopId>.desktop; $HOME/.config stands for
// XDG_CONFIG_HOME when it is unset, empty or not absolute.
std::string AutostartEntryPath(const std::string& desktopId);

// True when the entry is there as a file (whatever it holds).
bool AutostartEntryExists(const std::string& desktopId);

// The Exec value that runs program without arguments: quoted in double quotes
// when it holds a reserved character, "%" doubled, then the escapes of a string value.
std::string DesktopExecValue(const std::string& program);

// The whole entry: an application named name that runs program.
std::string AutostartEntryText(const std::string& name, const std::string& program);

// Writes the entry in one step (a complete file replaces any earlier one),
// making the directories it needs; false when that fails.
bool WriteAutostartEntry(const std::string& desktopId, const std::string& name, const std::string& program);

// Removes the entry; true once it is gone, also when it was never there.
bool RemoveAutostartEntry(const std::string& desktopId);

}  // namespace platform
