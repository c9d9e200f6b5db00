// The producer of a planned archive: every byte where the plan put it, the
// CRC in each descriptor and central record, steps of any size giving the same
// bytes, and the files that changed after the plan: shrunk or gone fails the
// stream naming the file, grown gives the planned bytes only.
#include "doctree/archivestream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archivetools.h"
#include "doctreefixture.h"

using archivetest::Le16;
using archivetest::Le32;
using archivetest::Le64;

namespace {

// Writes small trees through the fixture, takes a plan of them, runs the plan through a stream
// into memory, and reads the result back at the offsets the plan gives. The plan is a snapshot:
// tests that change a file do so after Plan and before the stream reaches it, so the planned sizes
// no longer agree with the disk. Produce drives a stream to its end and records how each step
// behaved, while Stored picks one entry out of the finished bytes.
constexpr uint32_t kCrcOfDigits = 0xCBF43926;  // CRC-32 of "123456789"

class ArchiveStreamTest : public DocTreeFixture {
 protected:
  // Test paths are written with backslashes; direct system calls and streams need the Linux form.
  std::string Linux(const std::string& below) const { return platform::ToLinuxPath(Path(below)); }
  void Write(const std::string& below, const std::string& bytes) const {
    std::ofstream(Linux(below), std::ios::binary) << bytes;
  }
  // The plan is shared and const, so one plan can feed several streams whose output is then
  // compared.
  std::shared_ptr<const TArchivePlan> Plan() const {
    return std::make_shared<const TArchivePlan>(PlanArchive(tree_, Path("")));
  }
  // The same n and seed give the same bytes on every run, so a failure can be repeated.
  static std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
  }
};

struct TStepped {
  std::string bytes;
  TArchiveStream::TStatus status;
  std::string failure;
  size_t largestStep = 0;
  bool eachStepGaveBytes = true;
};

// Runs until the status is no longer More. The last step counts towards largestStep but not
// towards eachStepGaveBytes, since only a step that promises more has to show progress.
TStepped Produce(std::shared_ptr<const TArchivePlan> plan, uint64_t budget) {
  TArchiveStream stream(std::move(plan));
  TStepped out;
  for (;;) {
    const size_t before = out.bytes.size();
    out.status = stream.Step([&out](std::span<const char> b) { out.bytes.append(b.data(), b.size()); }, budget);
    out.largestStep = std::max(out.largestStep, out.bytes.size() - before);
    if (out.status != TArchiveStream::TStatus::More) break;
    out.eachStepGaveBytes = out.eachStepGaveBytes && out.bytes.size() > before;
  }
  out.failure = stream.Failure();
  // Checked after failures too: the stream's own count must equal what the sink received.
  EXPECT_EQ(stream.Produced(), out.bytes.size());
  return out;
}

// The entry's data and descriptor CRC as the archive holds them at the planned places.
struct TStoredEntry {
  std::string data;
  uint32_t crc = 0;
  uint64_t size = 0;
};
// Walks one entry by the plan alone: local header, data, descriptor. For a 9-byte file the
// descriptor starts 9 bytes after the data does, with its signature at +0, CRC at +4 and size at
// +8. The Le readers throw when a field lies past the end, so an archive cut short cannot be
// misread as zeros.
TStoredEntry Stored(const std::string& archive, const TArchiveEntry& e) {
  TStoredEntry s;
  EXPECT_EQ(Le32(archive, e.offset), 0x04034b50u) << e.name;
  // The fixed part of a local header is 30 bytes, and the name follows it directly.
  EXPECT_EQ(archive.substr(e.offset + 30, e.name.size()), e.name);
  const size_t data = e.offset + zipformat::LocalHeaderSize(e);
  s.data = archive.substr(data, e.size);
  const size_t d = data + e.size;
  EXPECT_EQ(Le32(archive, d), 0x08074b50u) << e.name;
  s.crc = static_cast<uint32_t>(Le32(archive, d + 4));
  // Descriptor sizes are 8 bytes wide in a Zip64 entry and 4 otherwise. Both forms put the
  // compressed size at +8, which equals the file's size because the data is stored uncompressed.
  s.size = e.Zip64Sizes() ? Le64(archive, d + 8) : Le32(archive, d + 8);
  return s;
}

}  // namespace

TEST_F(ArchiveStreamTest, EveryByteWhereThePlanPutIt) {
  Write("nine.txt", "123456789");
  Write("empty", "");
  MakeDir("d");
  // Three full chunks and a remainder, so the CRC has to be carried across several reads.
  const std::string big = RandomBytes(3 * TArchiveStream::kChunk + 1234, 7);
  Write("d\\big.bin", big);
  const auto plan = Plan();
  const TStepped out = Produce(plan, SIZE_MAX);
  ASSERT_EQ(out.status, TArchiveStream::TStatus::Done) << out.failure;
  ASSERT_EQ(out.bytes.size(), plan->TotalLength());
  ASSERT_EQ(plan->entries.size(), 4u);  // d/, empty, nine.txt, d/big.bin

  const TStoredEntry nine = Stored(out.bytes, plan->entries[2]);
  EXPECT_EQ(nine.data, "123456789");
  EXPECT_EQ(nine.crc, kCrcOfDigits);
  EXPECT_EQ(nine.size, 9u);
  EXPECT_EQ(Stored(out.bytes, plan->entries[3]).data, big);
  // The CRC-32 of no bytes is 0.
  EXPECT_EQ(Stored(out.bytes, plan->entries[1]).crc, 0u);
  EXPECT_EQ(Stored(out.bytes, plan->entries[0]).size, 0u);

  // The central directory, record after record, with each entry's CRC and offset.
  size_t at = plan->centralOffset;
  // In a central record the CRC is at +16, the local header's offset at +42 and the name at +46.
  // Each step uses CentralRecordSize, so a wrong size makes the next signature check fail.
  for (const TArchiveEntry& e : plan->entries) {
    ASSERT_EQ(Le32(out.bytes, at), 0x02014b50u) << e.name;
    EXPECT_EQ(Le32(out.bytes, at + 16), Stored(out.bytes, e).crc) << e.name;
    EXPECT_EQ(Le32(out.bytes, at + 42), e.offset) << e.name;
    EXPECT_EQ(out.bytes.substr(at + 46, e.name.size()), e.name);
    at += zipformat::CentralRecordSize(e);
  }
  EXPECT_EQ(at, plan->centralOffset + plan->centralSize);
  // The end record follows the directory at once, with no Zip64 records between. Its total entry
  // count is at +10, and without a comment it is 22 bytes long.
  EXPECT_EQ(Le32(out.bytes, at), 0x06054b50u);
  EXPECT_EQ(Le16(out.bytes, at + 10), 4u);
  EXPECT_EQ(at + 22, out.bytes.size());
}

TEST_F(ArchiveStreamTest, StepsOfAnySizeGiveTheSameBytes) {
  // Sizes run from 0 for f0 to 38883 for f39, so small budgets stop at many different places
  // within the entries.
  for (int i = 0; i < 40; ++i) Write("f" + std::to_string(i), RandomBytes(static_cast<size_t>(i) * 997, i));
  Write("large", RandomBytes(2 * TArchiveStream::kChunk + 5, 99));
  const auto plan = Plan();
  const TStepped whole = Produce(plan, SIZE_MAX);
  ASSERT_EQ(whole.status, TArchiveStream::TStatus::Done);
  ASSERT_EQ(whole.bytes.size(), plan->TotalLength());
  // A budget of 0 must still move forward, otherwise Produce would loop for ever.
  for (uint64_t budget : {uint64_t{0}, uint64_t{1}, uint64_t{100}, uint64_t{4096}, uint64_t{TArchiveStream::kChunk}}) {
    const TStepped stepped = Produce(plan, budget);
    ASSERT_EQ(stepped.status, TArchiveStream::TStatus::Done) << budget;
    EXPECT_TRUE(stepped.bytes == whole.bytes) << budget;
    EXPECT_TRUE(stepped.eachStepGaveBytes) << budget;
    // About the budget: past it by one chunk or one batch of records at most.
    EXPECT_LE(stepped.largestStep, budget + TArchiveStream::kChunk + TArchiveStream::kRecordBatch) << budget;
  }
}

TEST_F(ArchiveStreamTest, AnEmptyPlanIsTheEndRecordAlone) {
  const TStepped out = Produce(Plan(), TArchiveStream::kChunk);
  ASSERT_EQ(out.status, TArchiveStream::TStatus::Done);
  // Four signature bytes and 18 zeros make the 22-byte end record: the counts, directory size,
  // offset and comment length are all 0.
  EXPECT_EQ(out.bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST_F(ArchiveStreamTest, AFileTruncatedAfterThePlanFailsNamingIt) {
  Write("a.txt", "first");
  Write("b.txt", "second file");
  Write("c.txt", "third");
  const auto plan = Plan();
  ASSERT_EQ(::truncate(Linux("b.txt").c_str(), 2), 0);
  const TStepped out = Produce(plan, TArchiveStream::kChunk);
  ASSERT_EQ(out.status, TArchiveStream::TStatus::Failed);
  EXPECT_EQ(out.failure, Linux("b.txt") + ": shrank from 11 to 2 bytes");
  // The archive ends where that entry would have begun.
  EXPECT_EQ(out.bytes.size(), plan->entries[1].offset);
}

TEST_F(ArchiveStreamTest, AFileThatShrinksWhileItIsReadFailsNamingIt) {
  Write("long.bin", RandomBytes(1 << 20, 3));
  const auto plan = Plan();
  TArchiveStream stream(plan);
  std::string bytes;
  auto sink = [&bytes](std::span<const char> b) { bytes.append(b.data(), b.size()); };
  // A budget of 1 stops the stream soon after the first data is out, leaving the file partly read.
  while (bytes.size() < zipformat::LocalHeaderSize(plan->entries[0]) + 1)
    ASSERT_EQ(stream.Step(sink, 1), TArchiveStream::TStatus::More);
  // Cuts the file to 102400 bytes, below the 262144 already read, so the next read finds the end.
  ASSERT_EQ(::truncate(Linux("long.bin").c_str(), 100 * 1024), 0);
  EXPECT_EQ(stream.Run(sink), TArchiveStream::TStatus::Failed);
  EXPECT_EQ(stream.Failure(), Linux("long.bin") + ": ended at byte 262144 of 1048576");
  // One whole chunk of data was sent, and no descriptor follows it.
  EXPECT_EQ(bytes.size(), zipformat::LocalHeaderSize(plan->entries[0]) + TArchiveStream::kChunk);
}

TEST_F(ArchiveStreamTest, AFileGoneAfterThePlanFailsNamingIt) {
  MakeDir("d");
  Write("d\\gone.txt", "soon");
  const auto plan = Plan();
  ASSERT_EQ(::unlink(Linux("d\\gone.txt").c_str()), 0);
  const TStepped out = Produce(plan, SIZE_MAX);
  ASSERT_EQ(out.status, TArchiveStream::TStatus::Failed);
  EXPECT_EQ(out.failure, Linux("d\\gone.txt") + ": cannot be opened");
}

TEST_F(ArchiveStreamTest, AFileThatGrewGivesThePlannedBytesOnly) {
  const std::string original = RandomBytes(TArchiveStream::kChunk + 17, 5);
  Write("grows.bin", original);
  // An untouched twin whose CRC, produced in the same run, is the reference for the file that
  // grows.
  Write("same.bin", original);
  const auto plan = Plan();
  std::ofstream(Linux("grows.bin"), std::ios::binary | std::ios::app) << RandomBytes(TArchiveStream::kChunk, 6);
  const TStepped out = Produce(plan, TArchiveStream::kChunk);
  ASSERT_EQ(out.status, TArchiveStream::TStatus::Done) << out.failure;
  ASSERT_EQ(out.bytes.size(), plan->TotalLength());
  const TStoredEntry grown = Stored(out.bytes, plan->entries[0]);
  const TStoredEntry same = Stored(out.bytes, plan->entries[1]);
  EXPECT_TRUE(grown.data == original);
  EXPECT_EQ(grown.size, original.size());
  // The CRC is of the bytes sent, as of the unchanged copy.
  EXPECT_EQ(grown.crc, same.crc);
}
