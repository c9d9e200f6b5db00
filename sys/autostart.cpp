#include "sys/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QSaveFile>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules ignore a relative value.
  if (xdg && xdg[0] == '/') return xdg;
  return QDir::homePath().toStdString() + "/.config";
}

// The base directory rules ask for 0700 on directories made for the user.
bool MakePath(const std::string& dir) {
  for (size_t cut = dir.find('/', 1);; cut = dir.find('/', cut + 1)) {
    const std::string part = dir.substr(0, cut);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (cut == std::string::npos) break;
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string AutostartEntryPath(const std::string& desktopId) {
  return ConfigHome() + "/autostart/" + desktopId + ".desktop";
}

bool AutostartEntryExists(const std::string& desktopId) {
  struct stat st {};
  return ::stat(AutostartEntryPath(desktopId).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string DesktopExecValue(const std::string& program) {
  // The characters that oblige an argument to be quoted, and those a quoted one escapes.
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#`";
  constexpr std::string_view escapedInQuotes = "\"`$\\";
  std::string argument;
  const bool quote = program.empty() || program.find_first_of(reserved) != std::string::npos;
  if (quote) argument += '"';
  for (char c : program) {
    if (quote && escapedInQuotes.find(c) != std::string_view::npos) argument += '\\';
    // A literal percent sign is not a field code.
    if (c == '%') argument += '%';
    argument += c;
  }
  if (quote) argument += '"';
  // Exec is a string value: its own escapes apply on top of the quoting.
  std::string value;
  for (char c : argument) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string AutostartEntryText(const std::string& name, const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + name + "\n"
         "Comment=HTTP file server for the home network\n"
         "Exec=" + DesktopExecValue(program) + "\n"
         "Terminal=false\n";
}

bool WriteAutostartEntry(const std::string& desktopId, const std::string& name, const std::string& program) {
  const std::string path = AutostartEntryPath(desktopId);
  if (!MakePath(path.substr(0, path.rfind('/')))) return false;
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return false;
  const std::string text = AutostartEntryText(name, program);
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

bool RemoveAutostartEntry(const std::string& desktopId) {
  const std::string path = AutostartEntryPath(desktopId);
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace platform
