// Fonts of the window designs. A Windows face that Linux lacks falls back to the
// nearest installed face of the same kind, at the design's pixel size.
#pragma once

#include <QFont>
#include <QString>

// "MS Sans Serif" and "Arial" fall back to sans-serif, "Times New Roman" to serif,
// "Courier New" to monospace; any other face is asked for as it is.
QFont DesignFont(const QString& face, int pixelSize, bool bold = false, bool italic = false);

// The generic family a design face falls back to ("sans-serif", "serif", "monospace"),
// or an empty text for a face without one.
QString FallbackFamily(const QString& face);
