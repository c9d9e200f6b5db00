// An arriving file gets its name, or a numbered one beside a file of that
// name, with its bytes, both where the unnamed file is linked by its
// descriptor and where the kernel refuses that and it is linked by its /proc
// path; a file dropped leaves nothing.
#include "fs/uploadfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace {

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Why the arrivals went wrong, or empty.
std::string Arrive(const std::string& dir) {
  platform::UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) return "no folder";
  for (const char* bytes : {"first", "second"}) {
    std::optional<platform::TArrivingFile> file = platform::TArrivingFile::Create(dirFd.get());
    if (!file || !file->Write(bytes, std::strlen(bytes))) return "not written";
    const std::optional<std::string> name = file->Commit("a.bin");
    if (!name) return std::string("not linked: ") + std::strerror(errno);
  }
  {
    std::optional<platform::TArrivingFile> dropped = platform::TArrivingFile::Create(dirFd.get());
    if (!dropped || !dropped->Write("x", 1)) return "not written";
  }
  if (Names(dir) != std::set<std::string>{"a.bin", "a (1).bin"}) return "other names in the folder";
  if (Bytes(dir + "/a.bin") != "first" || Bytes(dir + "/a (1).bin") != "second") return "other bytes";
  return {};
}

// Makes the kernel refuse a link by descriptor (AT_EMPTY_PATH) as kernels do
// to a process without CAP_DAC_READ_SEARCH: ENOENT.
bool RefuseLinkByDescriptor() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOENT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(ArrivingFile, NamedNumberedAndDroppedByEitherLink) {
  for (const bool byDescriptor : {true, false}) {
    SCOPED_TRACE(byDescriptor ? "linked by its descriptor where the kernel allows" : "linked by its /proc path");
    testsupport::TempDir dir;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // A child of its own: the capability, and what the first link learnt of it, stay there.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string why = !byDescriptor && !RefuseLinkByDescriptor() ? "no seccomp filter" : Arrive(dir.path());
      ::_exit(::write(report[1], why.data(), why.size()) < 0 ? 1 : 0);
    }
    ::close(report[1]);
    char why[256];
    const ssize_t n = ::read(report[0], why, sizeof why);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(std::string(why, n > 0 ? n : 0), "");
  }
}

}  // namespace
