// The walk that plans a folder's archive: what the listings list and nothing
// else, links followed and loops cut, the order, the facts of each entry, the
// offsets and length, and a walk in steps giving the walk at once.
#include "doctree/archiveplan.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include "archivetools.h"
#include "doctreefixture.h"
#include "support/fixturefiles.h"

namespace {

std::vector<std::string> Names(const TArchivePlan& plan) {
  std::vector<std::string> names;
  for (const TArchiveEntry& e : plan.entries) names.push_back(e.name);
  return names;
}

class ArchivePlanTest : public DocTreeFixture {
 protected:
  std::string Linux(const std::string& below) const { return platform::ToLinuxPath(Path(below)); }
  void Link(const std::string& target, const std::string& below) const {
    ASSERT_EQ(::symlink(target.c_str(), Linux(below).c_str()), 0) << below;
  }
  void Write(const std::string& below, const std::string& bytes) const {
    std::ofstream(Linux(below), std::ios::binary) << bytes;
  }
  void SetTime(const std::string& below, time_t t) const {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Linux(below).c_str(), times, 0), 0) << below;
  }
  TArchivePlan Plan(const std::string& below = "") const { return PlanArchive(tree_, Path(below)); }
};

}  // namespace

TEST_F(ArchivePlanTest, HoldsWhatTheListingsShowAndNothingElse) {
  MakeFile("shown.txt", 3);
  MakeDir("docs");
  MakeFile("docs\\in.txt", 1);
  MakeFile(".hidden.txt", 1);
  MakeDir(".hiddendir");
  MakeFile(".hiddendir\\secret.txt", 1);
  MakeDir("docs\\.git");
  MakeFile("docs\\.git\\config", 1);
  // Names no request reaches: the mapping reads "|", "*" and "\" as separators
  // or drops them, and a name of dots is one dot.
  MakeFile("pipe|name.txt", 1);
  MakeFile("star*name.txt", 1);
  std::ofstream(Linux("") + "/back\\slash.txt") << "x";
  MakeDir("...");
  MakeFile("...\\lost.txt", 1);
  // What is neither file nor folder, and a link to nothing.
  ASSERT_EQ(::mkfifo(Linux("fifo").c_str(), 0644), 0);
  Link("nowhere", "dangling");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = Linux("sock");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  // Dots inside a name are the name's own.
  MakeFile("a..b.txt", 2);

  EXPECT_EQ(Names(Plan()), (std::vector<std::string>{"a..b.txt", "docs/", "shown.txt", "docs/in.txt"}));
}

TEST_F(ArchivePlanTest, FoldersComeBeforeWhatTheyHoldInTheListingsOrder) {
  MakeDir("c");
  MakeFile("c\\y");
  MakeFile("B.txt");
  MakeDir("a");
  MakeDir("a\\Z");
  MakeFile("a\\Z\\deep");
  MakeFile("a\\x");
  MakeDir("empty");
  EXPECT_EQ(Names(Plan()), (std::vector<std::string>{"a/", "B.txt", "c/", "empty/", "a/x", "a/Z/", "a/Z/deep", "c/y"}));
  // A folder below the root plans what is below it, named from there.
  EXPECT_EQ(Names(Plan("a")), (std::vector<std::string>{"x", "Z/", "Z/deep"}));
}

TEST_F(ArchivePlanTest, LinksAreFollowedAndLoopsAreNotDescended) {
  ASSERT_EQ(::mkdir((basePath_ + "/outside").c_str(), 0755), 0);
  std::ofstream(basePath_ + "/outside/far.txt") << "far";
  ASSERT_EQ(::symlink("../root", (basePath_ + "/outside/up").c_str()), 0);
  Link("../outside", "out");              // a folder out of the root
  Link("../outside", "twin");             // the same folder again, on another path: not a loop
  Link("../outside/far.txt", "far.txt");  // a file out of the root
  MakeDir("loop");
  Link("..", "loop\\back");  // the root, which is on the path
  Link(".", "loop\\self");
  EXPECT_EQ(Names(Plan()), (std::vector<std::string>{"far.txt", "loop/", "out/", "twin/", "loop/back/", "loop/self/",
                                                     "out/far.txt", "out/up/", "twin/far.txt", "twin/up/"}));
  const TArchivePlan plan = Plan();
  EXPECT_EQ(plan.entries[0].size, 3u);
  EXPECT_EQ(plan.LinuxPath(plan.entries[6]), Linux("out\\far.txt"));
}

TEST_F(ArchivePlanTest, NamesThatAreNotUtf8AreShownAsTheListingShowsThem) {
  MakeDir("dir\xFE");
  MakeFile("dir\xFE\\in.txt", 4);
  MakeFile("bad\xFF.txt", 2);
  MakeFile("\xD0\x9B\xD0\xB5\xD1\x82\xD0\xBE.txt", 1);
  const TArchivePlan plan = Plan();
  ASSERT_EQ(Names(plan), (std::vector<std::string>{"bad\xEF\xBF\xBD.txt", "dir\xEF\xBF\xBD/",
                                                   "\xD0\x9B\xD0\xB5\xD1\x82\xD0\xBE.txt", "dir\xEF\xBF\xBD/in.txt"}));
  EXPECT_EQ(plan.LinuxPath(plan.entries[0]), Linux("bad\xFF.txt"));
  EXPECT_EQ(plan.LinuxPath(plan.entries[1]), Linux("dir\xFE"));
  EXPECT_EQ(plan.LinuxPath(plan.entries[2]), Linux("\xD0\x9B\xD0\xB5\xD1\x82\xD0\xBE.txt"));
  EXPECT_TRUE(plan.entries[2].linuxBelow.empty());
  EXPECT_EQ(plan.LinuxPath(plan.entries[3]), Linux("dir\xFE\\in.txt"));
}

TEST_F(ArchivePlanTest, EachEntryHasItsSizeTimesAndOffset) {
  MakeDir("d");
  Write("d\\f.txt", "123456789");
  MakeFile("big", 0x100000000LL);  // sparse: 4 GiB of nothing
  MakeFile("old");
  MakeFile("future");
  SetTime("d\\f.txt", testsupport::kFileTime);
  SetTime("d", testsupport::kFileTime + 1);
  SetTime("old", 157766400);      // 1975
  SetTime("future", 2208988800);  // 2040
  const TArchivePlan plan = Plan();
  ASSERT_EQ(Names(plan), (std::vector<std::string>{"big", "d/", "future", "old", "d/f.txt"}));
  const TArchiveEntry& big = plan.entries[0];
  const TArchiveEntry& d = plan.entries[1];
  const TArchiveEntry& f = plan.entries[4];
  EXPECT_EQ(big.size, 0x100000000ULL);
  EXPECT_TRUE(big.Zip64Sizes());
  EXPECT_TRUE(d.folder);
  EXPECT_EQ(d.size, 0u);
  EXPECT_EQ(d.modified, testsupport::kFileTime + 1);
  EXPECT_EQ(f.size, 9u);
  EXPECT_FALSE(f.folder);
  EXPECT_FALSE(f.Zip64Sizes());
  EXPECT_EQ(f.modified, testsupport::kFileTime);
  for (const TArchiveEntry& e : plan.entries) {
    const auto shown = archivetest::DosShown(e.modified);
    EXPECT_EQ(e.dos, zipformat::DosTimeOf(shown[0], shown[1], shown[2], shown[3], shown[4], shown[5])) << e.name;
  }
  // Each local header starts where the one before ends; the directory follows the last.
  uint64_t at = 0, central = 0;
  for (const TArchiveEntry& e : plan.entries) {
    EXPECT_EQ(e.offset, at) << e.name;
    at += zipformat::EntrySpan(e);
    central += zipformat::CentralRecordSize(e);
  }
  EXPECT_EQ(plan.centralOffset, at);
  EXPECT_EQ(plan.centralSize, central);
  EXPECT_TRUE(plan.entries[2].Zip64Offset());  // behind the 4 GiB file
  EXPECT_EQ(plan.TotalLength(), at + central + zipformat::EndRecordsSize(plan.End()));
  EXPECT_TRUE(plan.End().Zip64());
}

TEST_F(ArchivePlanTest, AFolderThatIsNotThereOrIsAFilePlansAnEmptyArchive) {
  MakeFile("file", 10);
  for (const char* below : {"missing", "file"}) {
    const TArchivePlan plan = Plan(below);
    EXPECT_TRUE(plan.entries.empty()) << below;
    EXPECT_EQ(plan.TotalLength(), 22u) << below;
  }
  EXPECT_EQ(Plan().TotalLength(), Plan().centralOffset + Plan().centralSize + 22);
}

TEST_F(ArchivePlanTest, AWalkInStepsOfOneIsTheWalkAtOnce) {
  for (int d = 0; d < 5; ++d) {
    MakeDir("d" + std::to_string(d));
    for (int f = 0; f < 7; ++f) MakeFile("d" + std::to_string(d) + "\\f" + std::to_string(f), f);
    MakeDir("d" + std::to_string(d) + "\\sub");
    MakeFile("d" + std::to_string(d) + "\\sub\\x", 3);
  }
  MakeFile(".hidden");
  const TArchivePlan whole = Plan();
  TArchiveWalk walk(tree_, Path(""));
  size_t steps = 1;
  while (!walk.Step(1)) ++steps;
  const TArchivePlan& stepped = walk.Plan();
  ASSERT_EQ(Names(stepped), Names(whole));
  for (size_t i = 0; i < whole.entries.size(); ++i) EXPECT_EQ(stepped.entries[i].offset, whole.entries[i].offset);
  EXPECT_EQ(stepped.TotalLength(), whole.TotalLength());
  // Every directory entry ("." and ".." too) and every folder's reading took a step of its own.
  EXPECT_GE(steps, whole.entries.size() + 11);
  EXPECT_TRUE(walk.Step(1));
}

// Run as an ordinary user, for whom modes count (root reads everything).
TEST_F(ArchivePlanTest, FilesThatCannotBeReadAreLeftOutAndFoldersListAsEmpty) {
  MakeFile("open.txt", 1);
  MakeFile("locked.txt", 1);
  MakeDir("closed");
  MakeFile("closed\\inside.txt", 1);
  ASSERT_EQ(::chmod(Linux("locked.txt").c_str(), 0200), 0);
  ASSERT_EQ(::chmod(Linux("closed").c_str(), 0300), 0);
  ASSERT_EQ(::chmod(basePath_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Linux("").c_str(), 0755), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    std::string names;
    for (const std::string& name : Names(Plan())) names += name + "\n";
    _exit(::write(pipeFds[1], names.data(), names.size()) == static_cast<ssize_t>(names.size()) ? 0 : 4);
  }
  ::close(pipeFds[1]);
  std::string names;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) names.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(names, "closed/\nopen.txt\n");
}
