// The fonts the windows were designed with, by their generic families: "MS Sans
// Serif" and Arial are sans-serif, "Times New Roman" serif, "Courier New" monospace.
// Sizes are character heights in pixels.
#pragma once

#include <QFont>

inline QFont DesignFont(QFont::StyleHint family, int pixels, bool bold = false, bool italic = false) {
  const char* name = family == QFont::Serif ? "serif" : family == QFont::Monospace ? "monospace" : "sans-serif";
  QFont font(QString::fromLatin1(name));
  font.setStyleHint(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}
