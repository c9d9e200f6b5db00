// Readers that are not ours on the archive of a tree of the names homes hold:
// Python's zipfile, Info-ZIP's unzip, 7-Zip and libarchive's bsdtar (in its
// seeking and its streaming mode) each find every entry the listings show, with
// its name, size and time, and extract the tree's very bytes. A reader whose
// program is missing is skipped with a message.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "archivetools.h"
#include "core/eventlog.h"
#include "core/serverconfig.h"
#include "doctree/doctree.h"
#include "fs/filesystem.h"
#include "support/fixturefiles.h"
#include "support/tempdir.h"

using namespace archivetest;

namespace {

// Builds one folder tree on disk, notes each entry that must come out as it goes, then plans and
// writes a single archive of it. Each test shares that archive and the map of expected entries,
// and sets a reader's listing, times or extracted files against the map. The readers extract into
// separate folders beside the archive, so no test sees another's output. A new case belongs in
// MakeTree, before its closing call to SetTimes, with its archive name entered in the map.
constexpr time_t k1975 = 157766400;   // 1975-01-01 UTC: before DOS times begin
// Above 2147483647, the largest signed 32-bit value, so the archive must leave out the extended
// timestamp and the DOS time alone carries the date.
constexpr time_t k2040 = 2208988800;  // 2040-01-01 UTC: past the signed 32-bit timestamp

struct TExpected {
  std::string content;  // a folder's is empty
  time_t modified = testsupport::kFileTime;
};

// The tree, its archive, and what the archive must hold, made once for the readers.
struct TEveryName {
  // The archive goes into scratch and the log into programDir, both apart from base, so neither
  // can turn up in the tree being archived.
  testsupport::TempDir base, scratch, programDir;
  TServerConfig config;
  TEventLog log;
  // Members are initialised in the order declared, so config and log must stay above tree, which
  // is built from them.
  TDocTree tree{config, log};
  std::string root, archive;
  std::shared_ptr<const TArchivePlan> plan;
  TWritten written;
  std::map<std::string, TExpected> expected;  // by archive name

  // The tree must be complete before PlanArchive runs, because the plan fixes names, sizes and
  // times, and the stream then has to match them. A failed ASSERT inside MakeTree only leaves
  // MakeTree; the constructor still goes on to plan and write.
  TEveryName() {
    log.LogFileName = programDir.file("ambrel.log");
    root = base.path() + "/root";
    config.RootPath = root;
    MakeTree();
    plan = std::make_shared<const TArchivePlan>(PlanArchive(tree, root));
    // The space in the name means that every shell command has to quote the path.
    archive = scratch.file("every name.zip");
    written = WriteArchive(plan, archive);
  }

  void Folder(const std::string& below, bool listed = true) {
    std::filesystem::create_directories(root + "/" + below);
    // Indexing the map is enough to create the entry, with empty content and the default time; the
    // final slash marks it as a folder.
    if (listed) expected[below + "/"];
  }
  void File(const std::string& below, const std::string& content, bool listed = true) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next step looks at it.
    std::ofstream(root + "/" + below, std::ios::binary) << content;
    if (listed) expected[below].content = content;
  }
  // A relative target is resolved from the folder holding the link, not from the working
  // directory. No expected entry is made here; callers add the names the link should bring into
  // the archive.
  void Link(const std::string& target, const std::string& below) {
    ASSERT_EQ(::symlink(target.c_str(), (root + "/" + below).c_str()), 0) << below;
  }

  void MakeTree() {
    std::mt19937 rng(2024);
    // Two full chunks and a partial third, so the data and its CRC must carry over chunk borders.
    std::string random(2 * TArchiveStream::kChunk + 999, '\0');
    for (char& c : random) c = static_cast<char>(rng());
    Folder("\xD0\x9B\xD0\xB5\xD1\x82\xD0\xBE 2023");  // Лето 2023
    // The literal is split before "1.txt" because a \x escape takes in every hex digit that
    // follows it, and would swallow the 1.
    File(
        "\xD0\x9B\xD0\xB5\xD1\x82\xD0\xBE 2023/\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE \xE2\x84\x96"
        "1.txt",
        "Cyrillic");
    Folder("\xE6\x9D\xB1\xE4\xBA\xAC");  // 東京
    File("\xE6\x9D\xB1\xE4\xBA\xAC/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "CJK\n");
    Folder("emoji \xF0\x9F\x8E\x89");
    File("emoji \xF0\x9F\x8E\x89/\xF0\x9F\x99\x82 smile.txt", "emoji");
    File("a b #1 %41 ?x &y.txt", "marks");
    File("100% & more?.bin", random);
    File("zero.txt", "");
    File("bad\xFF.txt", "not UTF-8", false);
    // The byte FF cannot stand in a UTF-8 name, so the archive shows U+FFFD (EF BF BD) in its
    // place while the content stays the same.
    expected["bad\xEF\xBF\xBD.txt"].content = "not UTF-8";
    Folder("empty");
    Folder("nested");
    Folder("nested/deeper");
    Folder("nested/deeper/empty2");
    File("old.txt", "1975");
    File("future.txt", "2040");
    // Out of sight, out of reach, and what is no file at all.
    Folder(".hidden", false);
    File(".hidden/secret.txt", "no", false);
    File(".hidden.txt", "no", false);
    File("nested/.dotfile", "no", false);
    File("pipe|name.txt", "no", false);
    // A FIFO is neither a file nor a folder, and opening one to read would wait for a writer. It
    // has no expected entry, so the archive must pass over it.
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);
    // A folder and a file out of the root, followed; a loop, not descended.
    std::filesystem::create_directories(base.path() + "/outside/sub");
    std::ofstream(base.path() + "/outside/far.txt") << "far away";
    std::ofstream(base.path() + "/outside/sub/deep.txt") << "deep";
    Link("../outside", "out");
    // A followed link appears as an ordinary folder under the link's own name, with the target's
    // contents below it.
    expected["out/"];
    expected["out/far.txt"].content = "far away";
    expected["out/sub/"];
    expected["out/sub/deep.txt"].content = "deep";
    Link("../outside/far.txt", "far link.txt");
    expected["far link.txt"].content = "far away";
    Folder("loop");
    // From root/loop the target ".." is the root itself, so descending would never end. The link
    // is expected as the folder loop/back/ with nothing below it.
    Link("..", "loop/back");
    expected["loop/back/"];
    // Has to come last: creating an entry changes the modification time of the folder that holds
    // it.
    SetTimes();
  }

  void SetTimes() {
    std::vector<std::string> paths{base.path() + "/outside", root};
    // The iterator does not enter linked folders, so the loop cannot trap it, and the outside
    // folder is reached by its real path. Links are left out because utimensat with no flags would
    // act on their targets.
    for (const auto& e : std::filesystem::recursive_directory_iterator(base.path()))
      if (!e.is_symlink()) paths.push_back(e.path().string());
    for (const std::string& path : paths) {
      const timespec times[2] = {{testsupport::kFileTime, 0}, {testsupport::kFileTime, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    // Runs after the general pass, which would otherwise overwrite these two times, and updates
    // the map to match.
    for (auto [name, t] : {std::pair{"old.txt", k1975}, std::pair{"future.txt", k2040}}) {
      const timespec times[2] = {{t, 0}, {t, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/" + name).c_str(), times, 0), 0);
      expected[name].modified = t;
    }
  }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& [name, e] : expected) names.insert(name);
    return names;
  }
  // Folders map to empty strings, the same form TreeContents returns, so one comparison catches
  // missing, extra and altered entries.
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> contents;
    for (const auto& [name, e] : expected) contents[name] = e.content;
    return contents;
  }
};

class ArchiveReaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { every_ = std::make_unique<TEveryName>(); }
  static void TearDownTestSuite() { every_.reset(); }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no reader is tried on an
    // archive that was not fully written.
    ASSERT_EQ(every_->written.status, TArchiveStream::TStatus::Done) << every_->written.failure;
    ASSERT_TRUE(every_->written.fileOk);
  }
  static void NeedProgram(const std::string& program, const std::string& package) {
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed (" << package << "): reader skipped";
  }
  static std::string Archive() { return Quoted(every_->archive); }
  static inline std::unique_ptr<TEveryName> every_;
};

}  // namespace

TEST_F(ArchiveReaders, TheBytesProducedAreTheLengthPlanned) {
  EXPECT_EQ(every_->written.produced, every_->plan->TotalLength());
  // The size on disk counts holes too, so runs of zeros that were skipped over still have to add
  // up to the planned length.
  EXPECT_EQ(std::filesystem::file_size(every_->archive), every_->plan->TotalLength());
  std::set<std::string> planned;
  for (const TArchiveEntry& e : every_->plan->entries) planned.insert(e.name);
  EXPECT_EQ(planned, every_->Names());
}

TEST_F(ArchiveReaders, PythonZipfile) {
  NeedProgram("python3", "python3");
  const TPythonReading reading = ReadWithPython(every_->archive, every_->scratch.path());
  ASSERT_TRUE(reading.read) << reading.output;
  // The script prints null when testzip finds no bad member, and that arrives here as an empty
  // string.
  EXPECT_EQ(reading.bad, "");
  std::set<std::string> names;
  for (const TPythonEntry& e : reading.entries) {
    names.insert(e.name);
    const auto found = every_->expected.find(e.name);
    // An unexpected name is passed over here but still fails the comparison of names after the
    // loop.
    if (found == every_->expected.end()) continue;
    EXPECT_EQ(e.size, found->second.content.size()) << e.name;
    EXPECT_EQ(e.flags & 0x808, 0x808) << e.name;  // UTF-8 name, descriptor
    // For old.txt this is 1980-01-01 00:00:00, the earliest DOS time, while the extended timestamp
    // below must still give 157766400.
    EXPECT_EQ(e.dateTime, DosShown(found->second.modified)) << e.name;
    if (found->second.modified == k2040)
      EXPECT_FALSE(e.unixTime) << e.name;
    else
      EXPECT_EQ(e.unixTime, found->second.modified) << e.name;
  }
  EXPECT_EQ(names, every_->Names());
}

TEST_F(ArchiveReaders, InfoZipUnzip) {
  NeedProgram("unzip", "unzip");
  const TCommandResult test = RunCommand("unzip -t " + Archive());
  EXPECT_EQ(test.status, 0) << test.output;
  EXPECT_NE(test.output.find("No errors detected in compressed data"), std::string::npos) << test.output;
  // The UTF-8 locale lets the names be printed as they are; -Z1 prints one bare name per line.
  const TCommandResult list = RunCommand("LC_ALL=C.UTF-8 unzip -Z1 " + Archive());
  ASSERT_EQ(list.status, 0) << list.output;
  const std::vector<std::string> lines = Lines(list.output);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), every_->Names()) << list.output;
  const std::string out = every_->scratch.file("unzip");
  const TCommandResult extract = RunCommand("LC_ALL=C.UTF-8 unzip -q " + Archive() + " -d " + Quoted(out));
  ASSERT_EQ(extract.status, 0) << extract.output;
  EXPECT_EQ(TreeContents(out), every_->Contents());
  // The extended timestamp sets the exact second; without it, the DOS time's.
  for (const auto& [name, e] : every_->expected) {
    struct stat st {};
    // Folder times are not checked. A file that is missing has already failed the content
    // comparison above.
    if (name.back() == '/' || ::stat((out + "/" + name).c_str(), &st) != 0) continue;
    // Holds for future.txt as well: its second is even, so the two-second steps of DOS time lose
    // nothing.
    EXPECT_EQ(st.st_mtim.tv_sec, e.modified) << name;
  }
}

TEST_F(ArchiveReaders, SevenZip) {
  NeedProgram("7z", "p7zip-full");
  const TCommandResult test = RunCommand("7z t " + Archive());
  EXPECT_EQ(test.status, 0) << test.output;
  EXPECT_NE(test.output.find("Everything is Ok"), std::string::npos) << test.output;
  EXPECT_EQ(test.output.find("WARNING"), std::string::npos) << test.output;
  EXPECT_EQ(test.output.find("ERROR"), std::string::npos) << test.output;
  const TCommandResult list = RunCommand("LC_ALL=C.UTF-8 7z l -ba -slt " + Archive());
  ASSERT_EQ(list.status, 0) << list.output;
  std::set<std::string> listed, expected;
  for (const std::string& line : Lines(list.output))
    if (line.rfind("Path = ", 0) == 0) listed.insert(line.substr(7));
  // 7-Zip lists folders without the final slash, so "nested/" has to be compared as "nested".
  for (const std::string& name : every_->Names())
    expected.insert(name.back() == '/' ? name.substr(0, name.size() - 1) : name);
  EXPECT_EQ(listed, expected) << list.output;
  const std::string out = every_->scratch.file("7z");
  // The -o switch takes its folder with no space between, and -y answers any question so that the
  // command cannot wait for input.
  const TCommandResult extract = RunCommand("LC_ALL=C.UTF-8 7z x -y -o" + Quoted(out) + " " + Archive());
  ASSERT_EQ(extract.status, 0) << extract.output;
  EXPECT_EQ(TreeContents(out), every_->Contents());
}

TEST_F(ArchiveReaders, Bsdtar) {
  NeedProgram("bsdtar", "libarchive-tools");
  const TCommandResult verbose = RunCommand("LC_ALL=C.UTF-8 bsdtar -tvf " + Archive());
  EXPECT_EQ(verbose.status, 0) << verbose.output;
  const TCommandResult list = RunCommand("LC_ALL=C.UTF-8 bsdtar -tf " + Archive());
  ASSERT_EQ(list.status, 0) << list.output;
  const std::vector<std::string> lines = Lines(list.output);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), every_->Names()) << list.output;
  // Read from a pipe, it can only go by the local headers and the descriptors.
  const std::string out = every_->scratch.file("bsdtar");
  // bsdtar's -C changes into the folder and does not create it, so it must exist beforehand.
  std::filesystem::create_directories(out);
  // The shell reports the status of the last command in a pipeline, so the check below is on
  // bsdtar and not on cat.
  const TCommandResult extract = RunCommand("cat " + Archive() + " | LC_ALL=C.UTF-8 bsdtar -xf - -C " + Quoted(out));
  ASSERT_EQ(extract.status, 0) << extract.output;
  EXPECT_EQ(TreeContents(out), every_->Contents());
}
