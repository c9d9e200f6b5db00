// The server root as the user knows it: a Linux folder, the home folder written
// as "~"; and back, from what the user types or picks to the root's path form.
#pragma once

#include <QString>
#include <string>

// The home folder as the public-share default finds it: $HOME when it is an
// absolute path, else the password database's entry; "/" without either.
QString HomeFolder();

// The root's folder: its Linux path, made absolute against the working
// directory (where the program resolves a relative root) and cleaned.
QString RootFolder(const std::string& rootPath);

// The folder with the home folder, and the start of what lies below it, as "~";
// any other folder as it is.
QString FolderInUserTerms(const QString& folder);

// "~" and "~/..." with the home folder in place of the "~", cleaned; any other
// text unchanged (false: nothing to expand).
bool ExpandHome(QString& typed);

// A Linux folder in the program's path form, as the server root is stored:
// "C:\home\ann\Public", "C:" for "/".
QString ProgramPathForm(const QString& folder);

// Whether the folder is the whole file system or the whole home folder, links
// followed; false for one that does not exist.
bool SharesEverything(const QString& folder);

// The text cut to at most maxChars characters, its middle given up for "…".
QString ElideMiddle(const QString& text, int maxChars);
