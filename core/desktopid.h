// The program's desktop id: the name of its installed desktop entry
// (share/applications/<id>.desktop) and of its autostart entry.
#pragma once

inline constexpr const char* kDesktopId = "org.example.Ambrel";
inline constexpr const char* kDesktopName = "Ambrel";
