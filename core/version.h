#pragma once

// The program version, shown in the About box and sent in the Server header.
inline constexpr const char* kVersionText = "0.3";
