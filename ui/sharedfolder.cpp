#include "ui/sharedfolder.h"

#include <QDir>
#include <QFileInfo>

#include "fs/filesystem.h"
#include "sys/fileplaces.h"
#include "ui/coretext.h"

// The same home as the public-share folder's, so the default root shows as "~/Public".
QString HomeFolder() { return QDir::cleanPath(FromCoreText(platform::HomeDir())); }

QString RootFolder(const std::string& rootPath) {
  const QString path = FromCoreText(platform::ToLinuxPath(rootPath));
  return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QString FolderInUserTerms(const QString& folder) {
  const QString home = HomeFolder();
  // With "/" for a home every folder would begin with "~".
  if (home == QLatin1String("/")) return folder;
  if (folder == home) return QStringLiteral("~");
  if (folder.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + folder.mid(home.size());
  return folder;
}

bool ExpandHome(QString& typed) {
  if (typed != QLatin1String("~") && !typed.startsWith(QLatin1String("~/"))) return false;
  typed = QDir::cleanPath(HomeFolder() + typed.mid(1));
  return true;
}

QString ProgramPathForm(const QString& folder) {
  QString form = QStringLiteral("C:") + QDir::cleanPath(folder);
  if (form == QLatin1String("C:/")) return QStringLiteral("C:");
  form.replace(QLatin1Char('/'), QLatin1Char('\\'));
  return form;
}

bool SharesEverything(const QString& folder) {
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  if (canonical.isEmpty()) return false;
  return canonical == QLatin1String("/") || canonical == QFileInfo(HomeFolder()).canonicalFilePath();
}

QString ElideMiddle(const QString& text, int maxChars) {
  if (text.size() <= maxChars) return text;
  if (maxChars <= 1) return QString(QChar(0x2026)).left(maxChars);
  // The end names the folder itself, so it keeps the larger half.
  int head = (maxChars - 1) / 2;
  int tail = maxChars - 1 - head;
  // Never half of a character outside the Basic Multilingual Plane.
  if (head > 0 && text.at(head - 1).isHighSurrogate()) --head;
  if (tail > 0 && text.at(text.size() - tail).isLowSurrogate()) --tail;
  return text.left(head) + QChar(0x2026) + text.right(tail);
}
