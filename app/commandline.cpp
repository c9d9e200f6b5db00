/*
 * Reads the arguments from left to right and stops at the first help, version or faulty one, so
 * "--help --bogus" asks for help but "--bogus --help" is a misuse. The texts are only built here;
 * printing them and choosing the exit code fall to the caller.
 */
#include "app/commandline.h"

#include <string_view>

#include "core/serverconfig.h"
#include "core/version.h"

namespace {

// Starts from a fresh line, so a port read earlier is dropped: "--port 8080 --help" gives Help
// with no port.
CommandLine Only(CommandLine::Action action, std::string error = {}) {
  CommandLine line;
  line.action = action;
  line.error = std::move(error);
  return line;
}

CommandLine Misuse(std::string error) { return Only(CommandLine::Action::Misuse, std::move(error)); }

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") return Only(CommandLine::Action::Help);
    if (arg == "--version") return Only(CommandLine::Action::Version);
    std::string_view value;
    if (arg == "--port") {
      if (i + 1 == args.size()) return Misuse("--port needs a port number");
      // Takes the next argument whatever it looks like: in "--port --help" the second word is
      // checked as a port, not obeyed.
      value = args[++i];
    } else if (arg.starts_with("--port=")) {
      value = arg.substr(7);
    } else {
      return Misuse("unknown argument '" + std::string(arg) + "'");
    }
    line.port = PortFromText(value);
    if (!line.port) return Misuse("the port must be a number from 1 to 65535, not '" + std::string(value) + "'");
  }
  return line;
}

CommandLine ParseCommandLine(int argc, char** argv) {
  std::vector<std::string> args;
  // With no arguments the list stays empty and the action stays Run.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseCommandLine(args);
}

std::string UsageText() { return "Usage: ambrel [--port N] [--help] [--version]\n"; }

std::string HelpText() {
  return UsageText() +
         "Serves the files below the server root to the home network over HTTP.\n"
         "\n"
         "  --port N     listen on TCP port N (1-65535) for this run, instead of the\n"
         "               stored value Port (default 80)\n"
         "  -h, --help   show this help and exit\n"
         "  --version    show the version and exit\n";
}

std::string VersionLine() { return std::string("Ambrel ") + kVersionText + "\n"; }
