// A folder of 70,000 empty files: more entries than the classic end record
// counts, so the ZIP64 end record and locator carry them. The plan in steps,
// its cost per entry, the production, and every reader that is installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "archivetools.h"
#include "core/eventlog.h"
#include "core/serverconfig.h"
#include "doctree/doctree.h"
#include "support/tempdir.h"

using namespace archivetest;

namespace {

// Plans and writes one archive of 70,001 entries, then lets separate tests examine it. The fixture
// builds TManyFiles once for the whole suite and keeps it in a static pointer, so the tests share
// one plan, one archive and one scratch folder and must leave the archive as it is. The first test
// compares the plan with the file's length and end records; the others each hand the archive to
// one outside reader and compare its count or names.
constexpr size_t kFiles = 70000;
constexpr size_t kEntries = kFiles + 1;  // and their folder

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the plan holds: its entries and the names' storage beyond them.
size_t PlanBytes(const TArchivePlan& plan) {
  // Capacity is counted rather than size, so room the vector has reserved but not filled is part
  // of the cost.
  size_t bytes = plan.entries.capacity() * sizeof(TArchiveEntry);
  for (const TArchiveEntry& e : plan.entries) {
    // libstdc++ keeps up to 15 characters inside the string object, which sizeof has already
    // counted. A longer string has its own block with one more byte for the terminating zero. A
    // name such as many/f00000 has 11 characters and adds nothing.
    if (e.name.capacity() > 15) bytes += e.name.capacity() + 1;
    if (e.linuxBelow.capacity() > 15) bytes += e.linuxBelow.capacity() + 1;
  }
  return bytes;
}

struct TManyFiles {
  testsupport::TempDir base, scratch, programDir;
  TServerConfig config;
  TEventLog log;
  TDocTree tree{config, log};
  std::shared_ptr<const TArchivePlan> plan;
  std::string archive;
  TWritten written;
  double planSeconds = 0, produceSeconds = 0;
  size_t steps = 0;

  TManyFiles() {
    log.LogFileName = programDir.file("ambrel.log");
    config.RootPath = base.path() + "/root";
    const std::string many = config.RootPath + "/many";
    std::filesystem::create_directories(many);
    char name[32];
    for (size_t i = 0; i < kFiles; ++i) {
      // Five digits with leading zeros make the order by name the order by number, so file i is
      // entry i + 1, behind the folder. The tests that look up names by index rely on this.
      std::snprintf(name, sizeof name, "/f%05zu", i);
      // The result is not checked here; a file that could not be made shows up as a wrong entry
      // count in the tests.
      platform::UniqueFd(::open((many + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    auto start = std::chrono::steady_clock::now();
    // In steps as an event loop would take them, a thousand entries a pass.
    TArchiveWalk walk(tree, config.RootPath);
    // Step returns true once the walk is finished. Counting starts at 1 because that last call
    // skips the increment, so steps is the number of calls made.
    for (steps = 1; !walk.Step(1000); ++steps) {
    }
    planSeconds = SecondsSince(start);
    plan = std::make_shared<const TArchivePlan>(walk.TakePlan());
    archive = scratch.file("many.zip");
    start = std::chrono::steady_clock::now();
    written = WriteArchive(plan, archive);
    produceSeconds = SecondsSince(start);
  }
};

class ArchiveManyEntries : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since making 70,000 files for each test would be
  // slow. The reset afterwards destroys the temporary folders along with the rest.
  static void SetUpTestSuite() { many_ = std::make_unique<TManyFiles>(); }
  static void TearDownTestSuite() { many_.reset(); }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no reader is judged on an
    // archive that was not completed.
    ASSERT_EQ(many_->written.status, TArchiveStream::TStatus::Done) << many_->written.failure;
    ASSERT_TRUE(many_->written.fileOk);
  }
  static void NeedProgram(const std::string& program, const std::string& package) {
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed (" << package << "): reader skipped";
  }
  static std::string Archive() { return Quoted(many_->archive); }
  // Runs a reader and says how long it took.
  static TCommandResult Timed(const std::string& what, const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    TCommandResult result = RunCommand(command);
    std::printf("[  figure  ] %s on %zu entries: %.2f s\n", what.c_str(), kEntries, SecondsSince(start));
    return result;
  }
  static inline std::unique_ptr<TManyFiles> many_;
};

}  // namespace

TEST_F(ArchiveManyEntries, PlanInStepsAndProduceWithZip64EndRecords) {
  const TArchivePlan& plan = *many_->plan;
  ASSERT_EQ(plan.entries.size(), kEntries);
  EXPECT_EQ(plan.entries.front().name, "many/");
  EXPECT_EQ(plan.entries.back().name, "many/f69999");
  // Integer division gives 70, the least number of passes that can cover the entries at a thousand
  // each.
  EXPECT_GE(many_->steps, kEntries / 1000);
  const double perEntry = static_cast<double>(PlanBytes(plan)) / kEntries;
  std::printf("[  figure  ] plan of %zu entries in %zu steps: %.3f s, %.0f bytes an entry (%zu of them the entry)\n",
              kEntries, many_->steps, many_->planSeconds, perEntry, sizeof(TArchiveEntry));
  std::printf("[  figure  ] produced %llu bytes in %.3f s\n", static_cast<unsigned long long>(many_->written.produced),
              many_->produceSeconds);
  // A ceiling on memory: 300 bytes an entry would be about 21 MB for this plan.
  EXPECT_LT(perEntry, 300);
  EXPECT_EQ(many_->written.produced, plan.TotalLength());
  EXPECT_EQ(std::filesystem::file_size(many_->archive), plan.TotalLength());

  // The classic count holds its mark; the ZIP64 record the count.
  std::ifstream in(many_->archive, std::ios::binary);
  // The last 98 bytes are the ZIP64 record (56), its locator (20) and the classic record (22), so
  // they start at 0, 56 and 76 in the buffer.
  in.seekg(-98, std::ios::end);
  std::string end(98, '\0');
  in.read(end.data(), 98);
  EXPECT_EQ(Le32(end, 0), 0x06064b50u);
  EXPECT_EQ(Le64(end, 32), kEntries);
  EXPECT_EQ(Le32(end, 56), 0x07064b50u);
  EXPECT_EQ(Le32(end, 76), 0x06054b50u);
  // 70,001 does not fit 16 bits. A count merely cut off would read 4465 here instead of the mark.
  EXPECT_EQ(Le16(end, 76 + 10), 0xFFFFu);
}

TEST_F(ArchiveManyEntries, PythonZipfile) {
  NeedProgram("python3", "python3");
  const auto start = std::chrono::steady_clock::now();
  const TPythonReading reading = ReadWithPython(many_->archive, many_->scratch.path());
  std::printf("[  figure  ] Python's zipfile on %zu entries: %.2f s\n", kEntries, SecondsSince(start));
  // Output is cut to 2000 characters in the messages, as a reader may print a line for every
  // entry.
  ASSERT_TRUE(reading.read) << reading.output.substr(0, 2000);
  EXPECT_EQ(reading.bad, "");
  ASSERT_EQ(reading.entries.size(), kEntries);
  // Index 12346 is f12345, because the folder takes index 0.
  EXPECT_EQ(reading.entries[12346].name, "many/f12345");
}

TEST_F(ArchiveManyEntries, InfoZipUnzip) {
  NeedProgram("unzip", "unzip");
  const TCommandResult test = Timed("unzip -t", "unzip -tq " + Archive());
  EXPECT_EQ(test.status, 0) << test.output.substr(0, 2000);
  EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output.substr(0, 2000);
  // -Z1 prints bare names, one a line, so the number of lines is the number of entries, the folder
  // included.
  const TCommandResult list = RunCommand("LC_ALL=C.UTF-8 unzip -Z1 " + Archive());
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(Lines(list.output).size(), kEntries);
}

TEST_F(ArchiveManyEntries, SevenZip) {
  NeedProgram("7z", "p7zip-full");
  const TCommandResult test = Timed("7z t", "7z t " + Archive());
  EXPECT_EQ(test.status, 0) << test.output.substr(0, 2000);
  EXPECT_NE(test.output.find("Everything is Ok"), std::string::npos) << test.output.substr(0, 2000);
  // 7z counts folders apart from files, so this is kFiles and not kEntries.
  EXPECT_NE(test.output.find("Files: 70000"), std::string::npos) << test.output.substr(0, 2000);
  EXPECT_EQ(test.output.find("WARNING"), std::string::npos) << test.output.substr(0, 2000);
}

TEST_F(ArchiveManyEntries, Bsdtar) {
  NeedProgram("bsdtar", "libarchive-tools");
  const TCommandResult list = Timed("bsdtar -tf", "bsdtar -tf " + Archive());
  EXPECT_EQ(list.status, 0) << list.output.substr(0, 2000);
  // The folder has a line of its own in this listing, hence kEntries.
  EXPECT_EQ(Lines(list.output).size(), kEntries);
}
