// The server's Windows-1251 texts as widget text and back.
#pragma once

#include <QString>
#include <string>

#include "platform/charset.h"

inline QString FromCoreText(const std::string& text) {
  return QString::fromStdString(platform::Cp1251ToUtf8(text));
}

// Characters that Windows-1251 lacks become "?".
inline std::string ToCoreText(const QString& text) { return platform::Utf8ToCp1251(text.toStdString()); }
