// The real program as a child process, for tests that watch it from outside:
// a private network namespace where it may own port 80, a copy of the program
// in a directory of its own (log and store beside it), and its descriptors and
// resident memory read from /proc.
//
//   std::string why = testsupport::EnterPrivateNetwork();   // support/privatenetwork.h
//   testsupport::ProgramProcess program(AMBREL_PROGRAM);
//   program.WriteStore("\"RC\"=\"/srv/root\"\n");          // values of the program's key
//   program.Start();
//   ASSERT_TRUE(program.WaitListening());
//   int fds = program.DescriptorCount();
//   int code = program.Stop();                              // SIGTERM, exit code
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sys/uniquefd.h"
#include "support/tempdir.h"

namespace testsupport {

// Raises this process's descriptor limit to its hard limit; the new soft limit.
long RaiseDescriptorLimit();

// A blocking IPv4 client socket connected to 127.0.0.1:port; empty on failure.
platform::UniqueFd ConnectLoopback(int port);

// One text value line of the store, `"name"="value"`, with the value's
// backslashes and double quotes escaped as the store's reader expects.
std::string StoreTextLine(const std::string& name, const std::string& value);

class ProgramProcess {
 public:
  explicit ProgramProcess(const std::string& programPath);
  // Kills the program if it still runs.
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // The program's directory (the log "ambrel.log" and the store "ambrel.reg").
  const TempDir& dir() const { return dir_; }
  // Writes the store with these "name"=value lines under the program's key.
  void WriteStore(const std::string& valueLines) const;

  // What Start uses, set before it: the arguments after the program's name; a
  // command that runs the program (such as setpriv with its options, found on
  // PATH), empty for none; variables set (or unset, nullopt) after the headless ones.
  std::vector<std::string> arguments;
  std::vector<std::string> wrapper;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;

  // Starts it headless (no display), standard output and error to files; with soft and
  // hard descriptor limits of descriptorLimit when that is above 0.
  void Start(long descriptorLimit = 0);
  // Waits until the port accepts a connection (the probe connection is counted
  // by the program like any other).
  bool WaitListening(std::chrono::milliseconds timeout = std::chrono::seconds(15), int port = 80);
  pid_t pid() const { return pid_; }
  bool Running();

  // SIGTERM and wait: the exit code, 128 + signal, or -1 when it had to be killed.
  int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits for the exit without signalling; like Stop.
  int Wait(std::chrono::milliseconds timeout);

  // Entries of /proc/PID/fd; -1 when it cannot be read.
  int DescriptorCount() const;
  // VmRSS in KiB; -1 when it cannot be read.
  long ResidentKiB() const;

  std::string Log() const { return dir_.read("ambrel.log"); }
  std::string Stderr() const { return out_.read("stderr"); }
  std::string Stdout() const { return out_.read("stdout"); }
  // The copy of the program that runs.
  const std::string& exe() const { return exe_; }

 private:
  TempDir dir_;
  TempDir out_;
  std::string exe_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
