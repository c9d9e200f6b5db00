// The server's texts (UTF-8) as widget text and back.
#pragma once

#include <QString>
#include <string>

// Bytes that are not valid UTF-8 show as U+FFFD.
inline QString FromCoreText(const std::string& text) { return QString::fromStdString(text); }

inline std::string ToCoreText(const QString& text) { return text.toStdString(); }
