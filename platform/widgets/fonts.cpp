/*
 * Builds a QFont from a design's face name and pixel size, putting a generic family in place of a
 * known Windows face that is not installed.
 */
#include "platform/widgets/fonts.h"

#include <QFontDatabase>
#include <QStringList>

QString FallbackFamily(const QString& face) {
  if (face.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0 ||
      face.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0)
    return QStringLiteral("sans-serif");
  if (face.compare(QLatin1String("Times New Roman"), Qt::CaseInsensitive) == 0) return QStringLiteral("serif");
  if (face.compare(QLatin1String("Courier New"), Qt::CaseInsensitive) == 0) return QStringLiteral("monospace");
  // Empty means no substitute is known; DesignFont then requests the face itself, installed or
  // not.
  return {};
}

QFont DesignFont(const QString& face, int pixelSize, bool bold, bool italic) {
  const QString fallback = FallbackFamily(face);
  QFont font;
  // The design face where it is installed; otherwise fontconfig's alias of its kind.
  if (fallback.isEmpty() || QFontDatabase::hasFamily(face)) {
    font.setFamilies({face});
  } else {
    font.setFamilies({fallback});
  }
  // The hint follows the fallback, not the family set above: "Courier New" gets Monospace even
  // where installed, and an unlisted face gets SansSerif.
  if (fallback == QLatin1String("serif"))
    font.setStyleHint(QFont::Serif);
  else if (fallback == QLatin1String("monospace"))
    font.setStyleHint(QFont::Monospace);
  else
    font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}
