// What the archive tests share: an archive written into a file (zeros become
// holes, so a file of gigabytes of zeros costs no disk), readers that are not
// ours run as commands, and the little-endian fields of the records.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "doctree/archiveplan.h"
#include "doctree/archivestream.h"
#include "sys/uniquefd.h"

namespace archivetest {

inline uint64_t LeField(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
  return v;
}
inline uint64_t Le16(std::string_view bytes, size_t at) { return LeField(bytes, at, 2); }
inline uint64_t Le32(std::string_view bytes, size_t at) { return LeField(bytes, at, 4); }
inline uint64_t Le64(std::string_view bytes, size_t at) { return LeField(bytes, at, 8); }

struct TCommandResult {
  int status = -1;     // the exit status; -1 when it did not exit
  std::string output;  // standard output and error together
};

inline TCommandResult RunCommand(const std::string& command) {
  TCommandResult result;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return result;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) result.output.append(buffer, n);
  const int status = ::pclose(pipe.release());
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline bool HaveProgram(const std::string& name) {
  return RunCommand("command -v " + name + " >/dev/null").status == 0;
}

// Single quotes for the shell; the tests' paths hold none.
inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// A sink into a file: a chunk of zeros is skipped over, left a hole.
class TSparseFile {
 public:
  explicit TSparseFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  void operator()(std::span<const char> bytes) {
    length_ += bytes.size();
    if (bytes.size() >= 4096 && bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0) {
      ok_ = ok_ && ::lseek(fd_.get(), static_cast<off_t>(bytes.size()), SEEK_CUR) >= 0;
      return;
    }
    for (size_t at = 0; ok_ && at < bytes.size();) {
      const ssize_t n = ::write(fd_.get(), bytes.data() + at, bytes.size() - at);
      ok_ = n > 0;
      at += n > 0 ? static_cast<size_t>(n) : 0;
    }
  }
  // The length written, holes at the end too; false when a write failed.
  bool Finish() { return ok_ && fd_ && ::ftruncate(fd_.get(), static_cast<off_t>(length_)) == 0; }
  uint64_t Length() const { return length_; }

 private:
  platform::UniqueFd fd_;
  uint64_t length_ = 0;
  bool ok_ = true;
};

struct TWritten {
  TArchiveStream::TStatus status = TArchiveStream::TStatus::Failed;
  uint64_t produced = 0;
  std::string failure;
  bool fileOk = false;
};

inline TWritten WriteArchive(std::shared_ptr<const TArchivePlan> plan, const std::string& path) {
  TSparseFile file(path);
  TArchiveStream stream(std::move(plan));
  TWritten written;
  written.status = stream.Run([&file](std::span<const char> bytes) { file(bytes); });
  written.fileOk = file.Finish();
  written.produced = stream.Produced();
  written.failure = stream.Failure();
  return written;
}

// What Python's zipfile makes of an archive: testzip (every CRC and local header
// checked), and each entry from the central directory.
struct TPythonEntry {
  std::string name;
  uint64_t size = 0;
  std::array<int, 6> dateTime{};
  int flags = 0;
  std::optional<int64_t> unixTime;  // from the extended timestamp
};
struct TPythonReading {
  bool read = false;  // the script ran to its end
  std::string bad;    // testzip's first bad member
  std::string output;
  std::vector<TPythonEntry> entries;
};

inline constexpr char kPythonReader[] = R"(import json, struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    out = []
    for i in z.infolist():
        ut, x = None, i.extra
        while len(x) >= 4:
            tag, n = struct.unpack('<HH', x[:4])
            if tag == 0x5455 and n >= 5:
                ut = struct.unpack('<I', x[5:9])[0]
            x = x[4 + n:]
        out.append([i.filename, i.file_size, list(i.date_time), i.flag_bits, ut])
print(json.dumps({'bad': bad, 'entries': out}))
)";

inline TPythonReading ReadWithPython(const std::string& archive, const std::string& scratchDir) {
  const std::string script = scratchDir + "/zipread.py";
  std::ofstream(script) << kPythonReader;
  TPythonReading reading;
  const TCommandResult run = RunCommand("python3 " + Quoted(script) + " " + Quoted(archive));
  reading.output = run.output;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.output));
  if (run.status != 0 || !doc.isObject()) return reading;
  reading.read = true;
  reading.bad = doc["bad"].toString().toStdString();
  for (const QJsonValue& v : doc["entries"].toArray()) {
    const QJsonArray e = v.toArray();
    TPythonEntry entry{e[0].toString().toStdString(), static_cast<uint64_t>(e[1].toDouble()), {}, e[3].toInt(), {}};
    for (int i = 0; i < 6; ++i) entry.dateTime[i] = e[2].toArray()[i].toInt();
    if (!e[4].isNull()) entry.unixTime = static_cast<int64_t>(e[4].toDouble());
    reading.entries.push_back(std::move(entry));
  }
  return reading;
}

// The DOS time readers show for a time: local, in two-second steps, 1980 at the earliest.
inline std::array<int, 6> DosShown(time_t t) {
  struct tm local {};
  ::localtime_r(&t, &local);
  if (local.tm_year + 1900 < 1980) return {1980, 1, 1, 0, 0, 0};
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec / 2 * 2};
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Everything below dir, as an archive names it ("a/", "a/b.txt") with a file's bytes.
inline std::map<std::string, std::string> TreeContents(const std::string& dir) {
  std::map<std::string, std::string> tree;
  namespace fs = std::filesystem;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(e.path(), dir).string();
    if (e.is_directory()) {
      tree[name + "/"];
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      tree[name] = bytes.str();
    }
  }
  return tree;
}

}  // namespace archivetest
