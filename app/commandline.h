// The program's command line: --port N, --help, --version.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct CommandLine {
  enum class Action {
    Run,      // serve
    Help,     // print HelpText() to standard output, exit 0
    Version,  // print VersionLine() to standard output, exit 0
    Misuse,   // print `error` and UsageText() to standard error, exit 2
  };
  Action action = Action::Run;
  // --port N (or --port=N), 1 to 65535: the port for this run; the last one given counts.
  std::optional<int> port;
  std::string error;
};

// The arguments after the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
CommandLine ParseCommandLine(int argc, char** argv);

// "Usage: ambrel [--port N] [--help] [--version]\n"
std::string UsageText();
// The usage line and one line per option.
std::string HelpText();
// "Ambrel 0.3\n"
std::string VersionLine();

// The exit code of a misused command line.
inline constexpr int kMisuseExitCode = 2;
