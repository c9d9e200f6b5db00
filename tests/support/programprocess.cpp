/*
 * Runs a copy of a program as a child process and watches it through signals, waitpid and /proc. A
 * test sets arguments, wrapper and environment and writes the store, then Start forks and executes
 * the command. pid_ carries the state between calls: it is positive from a successful fork until
 * Running or Wait collects the exit, and then -1. Stop sends SIGTERM and leaves the waiting, and
 * the kill at the timeout, to Wait.
 */
#include "support/programprocess.h"
#include "settings/settingsstore.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace testsupport {

using Clock = std::chrono::steady_clock;

long RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return -1;
  // Raising the soft limit up to the hard one needs no privilege; the limit is read again below,
  // so the result is what is really in force.
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  ::getrlimit(RLIMIT_NOFILE, &lim);
  return static_cast<long>(lim.rlim_cur);
}

platform::UniqueFd ConnectLoopback(int port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return platform::UniqueFd();
  return fd;
}

ProgramProcess::ProgramProcess(const std::string& programPath) {
  exe_ = dir_.file("ambrel");
  // Throws when the copy fails, so no object exists without its program.
  std::filesystem::copy_file(programPath, exe_);
}

ProgramProcess::~ProgramProcess() {
  // Waiting after the kill leaves no zombie, and the program is gone before dir_ and out_ are
  // destroyed.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string StoreTextLine(const std::string& name, const std::string& value) {
  std::string line = "\"" + name + "\"=\"";
  for (char c : value) {
    // The value a\b"c is written as a\\b\"c.
    if (c == '\\' || c == '"') line += '\\';
    line += c;
  }
  return line + "\"\n";
}

void ProgramProcess::WriteStore(const std::string& valueLines) const {
  dir_.write("ambrel.reg", "REGEDIT4\n\n" + settings::kSettingsKeyLine + "\n" + valueLines + "\n");
}

void ProgramProcess::Start(long descriptorLimit) {
  std::string errPath = out_.file("stderr");
  std::string outPath = out_.file("stdout");
  std::vector<std::string> command = wrapper;
  command.push_back(exe_);
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of command, which must not change from here until execvp.
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    if (descriptorLimit > 0) {
      rlimit lim{};
      ::getrlimit(RLIMIT_NOFILE, &lim);
      // Lowering the hard limit as well keeps an unprivileged program from raising its soft limit
      // again.
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(descriptorLimit);
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    // The paths were built before the fork; opening with O_TRUNC means a second Start discards the
    // earlier output.
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) ::dup2(out, 1);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, 0);
    // Status 126 marks a failed change of directory and 127 below a failed execvp, so Wait can
    // report either.
    if (::chdir(out_.path().c_str()) != 0) _exit(126);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    ::setenv("XDG_RUNTIME_DIR", out_.path().c_str(), 1);
    // Applied last, so a test's entry overrides the settings above, for example to give the
    // program a display.
    for (const auto& [name, value] : environment) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    ::execvp(argv[0], argv.data());
    // _exit ends the child without running the exit handlers or flushing the stream buffers it
    // inherited from the test.
    _exit(127);
  }
}

bool ProgramProcess::WaitListening(std::chrono::milliseconds timeout, int port) {
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    // Stops early when the program has exited, instead of using up the whole timeout.
    if (!Running()) return false;
    if (ConnectLoopback(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool ProgramProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG returns at once with 0 while the child runs. A match collects the exit and discards
  // its status, so a later Wait or Stop returns -1.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

int ProgramProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  auto end = Clock::now() + timeout;
  int status = 0;
  while (Clock::now() < end) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // An exit code passes through as it is; death by SIGKILL, signal 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Once collected, the pid may be reused by another process, so it must not be signalled again.
  pid_ = -1;
  return -1;
}

int ProgramProcess::Stop(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  return Wait(timeout);
}

int ProgramProcess::DescriptorCount() const {
  if (pid_ <= 0) return -1;
  std::string path = "/proc/" + std::to_string(pid_) + "/fd";
  DIR* d = ::opendir(path.c_str());
  if (!d) return -1;
  int count = 0;
  // Skips "." and ".."; the stream's own descriptor belongs to the test process and so is not in
  // this count.
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++count;
  ::closedir(d);
  return count;
}

long ProgramProcess::ResidentKiB() const {
  if (pid_ <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  // strtol skips the blanks after the six characters of "VmRSS:" and stops before the unit.
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace testsupport
