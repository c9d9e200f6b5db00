// Where the program keeps its settings store and its event log: beside itself
// when its directory can be written (a portable copy), else in the user's own
// directories of the XDG base directory layout (an installed program).
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

inline constexpr char kStoreFileName[] = "ambrel.reg";
inline constexpr char kLogFileName[] = "ambrel.log";

struct FilePlaces {
  // A portable copy: the store and the log are bare names, resolved against the
  // program's directory, which the host makes the working directory.
  bool portable = true;
  std::string store = kStoreFileName;
  std::string log = kLogFileName;
};

// The user's home folder: $HOME when absolute, else the password database's entry, else "/".
std::string HomeDir();

// access(W_OK) on the directory: whether this process may make files in it.
bool DirectoryWritable(const std::string& dir);

// Beside the program when programDirWritable; else
// $XDG_CONFIG_HOME/ambrel/ambrel.reg and $XDG_STATE_HOME/ambrel/ambrel.log,
// absolute, each variable replaced by its default below the home directory
// (~/.config, ~/.local/state) when it is unset, empty or not absolute.
// Only names the places: nothing is made.
FilePlaces ChooseFilePlaces(bool programDirWritable);

// The base directory a variable names when it holds an absolute path; else
// homeRelative below the home directory ($HOME when absolute, else the
// password database's entry).
std::string XdgBaseDir(const char* variable, const char* homeRelative);

// The folder a new install shares: the user's public-share folder as
// XDG_PUBLICSHARE_DIR of $XDG_CONFIG_HOME/user-dirs.dirs names it ("$HOME/..."
// or an absolute path), else ~/Public; never the home folder itself, nor "/".
// Made (mode 0755) when missing. A Linux path.
std::string PublicShareFolder();
// The same in the program's path form ("C:\home\ann\Public"), as the server root takes it.
std::string PublicShareRoot();

// Makes the directory and every missing one above it, each new one with this
// mode (existing ones keep theirs); true when the path is a directory at the end.
bool MakeDirectories(const std::string& path, mode_t mode);

// The directory part of a file's path ("." for a bare name).
std::string DirectoryOfFile(const std::string& path);

}  // namespace platform
