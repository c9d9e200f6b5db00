/*
 * Turns a face named in a window design into a QFont that still resolves where that face is not
 * installed. DesignFont classes the face through FallbackFamily, and that class picks both the
 * substitute families and the style hint. No state is kept between calls.
 */
#include "widgets/fonts.h"

#include <QStringList>

QString FallbackFamily(const QString& face) {
  if (face.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0 ||
      face.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0)
    return QStringLiteral("sans-serif");
  if (face.compare(QLatin1String("Times New Roman"), Qt::CaseInsensitive) == 0) return QStringLiteral("serif");
  if (face.compare(QLatin1String("Courier New"), Qt::CaseInsensitive) == 0) return QStringLiteral("monospace");
  return {};
}

QFont DesignFont(const QString& face, int pixelSize, bool bold, bool italic) {
  const QString generic = FallbackFamily(face);
  // The design face where it is installed, then the faces drawn to its metrics
  // (so captions fit the design's widths), then whatever the system takes for its kind.
  QStringList families{face};
  if (generic == QLatin1String("sans-serif"))
    families << QStringLiteral("Arial") << QStringLiteral("Liberation Sans") << QStringLiteral("Arimo")
             << QStringLiteral("Nimbus Sans") << QStringLiteral("Helvetica");
  else if (generic == QLatin1String("serif"))
    families << QStringLiteral("Liberation Serif") << QStringLiteral("Tinos") << QStringLiteral("Nimbus Roman")
             << QStringLiteral("Times");
  else if (generic == QLatin1String("monospace"))
    families << QStringLiteral("Liberation Mono") << QStringLiteral("Cousine") << QStringLiteral("Nimbus Mono PS")
             << QStringLiteral("Courier");
  if (!generic.isEmpty()) families << generic;
  // "Arial" is also the first sans-serif substitute, so it would be listed twice. The first entry
  // stays, which keeps the order of preference. The comparison is case-sensitive, so "arial"
  // remains beside "Arial".
  families.removeDuplicates();

  QFont font;
  font.setFamilies(families);
  // A face without a generic family also gets the sans-serif hint, though no substitutes were
  // listed for it.
  if (generic == QLatin1String("serif"))
    font.setStyleHint(QFont::Serif);
  else if (generic == QLatin1String("monospace"))
    font.setStyleHint(QFont::Monospace);
  else
    font.setStyleHint(QFont::SansSerif);
  // Pixels, not points, keep the size independent of screen DPI.
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}
