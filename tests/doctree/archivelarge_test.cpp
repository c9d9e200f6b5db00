// A 5 GiB file (sparse: zeros but for its last bytes, so it costs no disk) and a
// small one behind it: the ZIP64 extra in both headers, the 8-byte descriptor,
// an offset past 4 GiB in the central record, and the ZIP64 end records. The
// archive is written with holes for the zeros, and every installed reader reads
// all 5 GiB of it back through its own CRC. Slow (about half a minute here, most
// of it the readers'), so it is one test, making the archive once, named so.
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

// Makes a real archive from a small file, a 5 GiB sparse file and another small file, then checks
// it from inside and through outside programs. TFiveGiB does the costly work once in its
// constructor, and the check functions only read what it left: plan, written result and archive
// path. The plan is checked against the bytes on disk first, then Python, unzip, 7z and bsdtar are
// run where they are installed. The setup results must be tested before the checks, which
// dereference the plan.
constexpr uint64_t kBigSize = 5ULL << 30;
constexpr char kTail[] = "tail";  // the big file's last bytes

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Members are built in the order declared, so config and log must stay above tree, which is
// constructed from them.
struct TFiveGiB {
  testsupport::TempDir base, scratch, programDir;
  TServerConfig config;
  TEventLog log;
  TDocTree tree{config, log};
  std::shared_ptr<const TArchivePlan> plan;
  std::string archive;
  TWritten written;
  double planSeconds = 0, produceSeconds = 0;

  TFiveGiB() {
    log.LogFileName = programDir.file("ambrel.log");
    config.RootPath = base.path() + "/root";
    std::filesystem::create_directories(config.RootPath);
    std::ofstream(config.RootPath + "/before.txt") << "before";
    // By name the order is before.txt, big.bin, c after.txt, which puts this file's header behind
    // the 5 GiB.
    std::ofstream(config.RootPath + "/c after.txt") << "after";
    // ftruncate sets the length without writing data, and pwrite fills just the last 4 bytes,
    // leaving out the terminating zero of kTail. On a failure or a short write the constructor
    // returns early with plan still null, which the test looks for.
    platform::UniqueFd big(::open((config.RootPath + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!big || ::ftruncate(big.get(), static_cast<off_t>(kBigSize)) != 0 ||
        ::pwrite(big.get(), kTail, 4, static_cast<off_t>(kBigSize - 4)) != 4)
      return;
    auto start = std::chrono::steady_clock::now();
    plan = std::make_shared<const TArchivePlan>(PlanArchive(tree, config.RootPath));
    planSeconds = SecondsSince(start);
    archive = scratch.file("big.zip");
    start = std::chrono::steady_clock::now();
    written = WriteArchive(plan, archive);
    produceSeconds = SecondsSince(start);
  }
};

// Returns true when the program is absent, so a caller passes over that one reader and the others
// still run.
bool Missing(const std::string& program, const std::string& package) {
  if (HaveProgram(program)) return false;
  std::printf("[  SKIPPED ] %s is not installed (%s): reader skipped\n", program.c_str(), package.c_str());
  return true;
}

TCommandResult Timed(const std::string& what, const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  TCommandResult result = RunCommand(command);
  std::printf("[  figure  ] %s on the 5 GiB archive: %.1f s\n", what.c_str(), SecondsSince(start));
  return result;
}

// A failed ASSERT leaves this function only; the readers are still tried afterwards.
void CheckPlanAndBytes(const TFiveGiB& big) {
  const TArchivePlan& plan = *big.plan;
  ASSERT_EQ(plan.entries.size(), 3u);  // before.txt, big.bin, c after.txt
  const TArchiveEntry& file = plan.entries[1];
  const TArchiveEntry& after = plan.entries[2];
  EXPECT_EQ(file.size, kBigSize);
  EXPECT_TRUE(file.Zip64Sizes());
  // big.bin starts right behind before.txt, at 30 + 10 + 9 + 6 + 16 = 71, so its sizes need ZIP64
  // and its offset does not. For the file after it the reverse holds.
  EXPECT_FALSE(file.Zip64Offset());
  EXPECT_FALSE(after.Zip64Sizes());
  EXPECT_TRUE(after.Zip64Offset());
  EXPECT_TRUE(plan.End().Zip64());
  std::printf("[  figure  ] plan: %.4f s; produced %llu bytes (5 GiB through pread and crc32) in %.1f s\n",
              big.planSeconds, static_cast<unsigned long long>(big.written.produced), big.produceSeconds);
  EXPECT_EQ(big.written.produced, plan.TotalLength());
  EXPECT_EQ(std::filesystem::file_size(big.archive), plan.TotalLength());
  struct stat st {};
  ASSERT_EQ(::stat(big.archive.c_str(), &st), 0);
  // st_blocks counts units of 512 bytes, whatever the file system's block size. The limit is 64
  // MiB, far below the 5 GiB that written zeros would take.
  EXPECT_LT(st.st_blocks * 512, 64 << 20) << "the archive's zeros were written out";
  // The descriptor after the 5 GiB: 8-byte sizes, and the next entry right behind it.
  std::ifstream in(big.archive, std::ios::binary);
  std::string descriptor(24, '\0');
  // With big.bin at 71 and a header of 30 + 7 + 20 + 9 = 66 bytes, the descriptor starts at
  // 5368709257. Reading its 24 bytes ends at 5368709281, where the next local header must begin; a
  // short read would make tellg fail the last check.
  in.seekg(static_cast<std::streamoff>(file.offset + zipformat::LocalHeaderSize(file) + kBigSize));
  in.read(descriptor.data(), 24);
  EXPECT_EQ(Le32(descriptor, 0), 0x08074b50u);
  EXPECT_EQ(Le64(descriptor, 8), kBigSize);
  EXPECT_EQ(Le64(descriptor, 16), kBigSize);
  EXPECT_EQ(static_cast<uint64_t>(in.tellg()), after.offset);
}

void CheckPython(const TFiveGiB& big) {
  if (Missing("python3", "python3")) return;
  const auto start = std::chrono::steady_clock::now();
  const TPythonReading reading = ReadWithPython(big.archive, big.scratch.path());
  std::printf("[  figure  ] Python's zipfile testzip on the 5 GiB archive: %.1f s\n", SecondsSince(start));
  ASSERT_TRUE(reading.read) << reading.output;
  EXPECT_EQ(reading.bad, "");
  ASSERT_EQ(reading.entries.size(), 3u);
  EXPECT_EQ(reading.entries[1].name, "big.bin");
  EXPECT_EQ(reading.entries[1].size, kBigSize);
  // Reading this entry by name makes Python use the 64-bit offset from the central record. The
  // path goes in as an argument, so it needs quoting for the shell but not for the Python code.
  const TCommandResult after = RunCommand(
      "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "sys.stdout.write(z.read(\"c after.txt\").decode())' " +
      Quoted(big.archive));
  EXPECT_EQ(after.output, "after");
}

void CheckOtherReaders(const TFiveGiB& big) {
  const std::string archive = Quoted(big.archive);
  if (!Missing("unzip", "unzip")) {
    const TCommandResult test = Timed("unzip -t", "unzip -t " + archive);
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;
    EXPECT_EQ(RunCommand("unzip -p " + archive + " 'c after.txt'").output, "after");
  }
  if (!Missing("7z", "p7zip-full")) {
    const TCommandResult test = Timed("7z t", "7z t " + archive);
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_NE(test.output.find("Everything is Ok"), std::string::npos) << test.output;
    // Warnings are looked for in the text as well, so an archive 7z accepts with a remark still
    // fails.
    EXPECT_EQ(test.output.find("WARNING"), std::string::npos) << test.output;
  }
  if (!Missing("bsdtar", "libarchive-tools")) {
    const TCommandResult list = Timed("bsdtar -tvf", "LC_ALL=C.UTF-8 bsdtar -tvf " + archive);
    EXPECT_EQ(list.status, 0) << list.output;
    // 5 * 2^30 in full; the spaces around it keep a longer number from matching.
    EXPECT_NE(list.output.find(" 5368709120 "), std::string::npos) << list.output;
    EXPECT_EQ(RunCommand("bsdtar -xOf " + archive + " 'c after.txt'").output, "after");
  }
}

}  // namespace

// The order matters: a null plan means the setup stopped early, and then written holds no result
// worth reading.
TEST(ArchiveFiveGiBSlow, SparseFileThroughEveryReader) {
  const TFiveGiB big;
  ASSERT_TRUE(big.plan) << "the sparse file could not be made";
  ASSERT_EQ(big.written.status, TArchiveStream::TStatus::Done) << big.written.failure;
  ASSERT_TRUE(big.written.fileOk);
  CheckPlanAndBytes(big);
  CheckPython(big);
  CheckOtherReaders(big);
}
