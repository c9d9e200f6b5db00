// The registry object over its file: types, letter case, what opening for
// writing needs, unparseable files, and that a commit replaces the file whole.
#include "store/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>

#include "support/filesizelimit.h"
#include "support/tempdir.h"
#include "support/unwritable.h"
#include "settings/settingsstore.h"

namespace {

using testsupport::TempDir;

const char* const kKey = settings::kSettingsKey;

// Files in the directory other than the ones named.
std::vector<std::string> Leftovers(const TempDir& dir, std::initializer_list<std::string> expected) {
  std::vector<std::string> extra;
  // Used after commits to show that no temporary file stays behind. Names are compared exactly,
  // and subdirectories are listed but not entered.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
  }
  return extra;
}

TEST(Registry, EveryTypeSurvivesARoundTrip) {
  TempDir dir;
  const std::string file = dir.file("ambrel.reg");
  // "C:\Мои файлы\家族の写真" with a quote: the file holds the text's own UTF-8.
  const std::string text = "C:\\\xD0\x9C\xD0\xBE\xD0\xB8 \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B \"q\"\\\xE5\xAE\xB6\xE6\x97\x8F\xE3\x81\xAE\xE5\x86\x99\xE7\x9C\x9F";
  {
    // The writing object goes out of scope before anything is checked, so the reads below come
    // from a second object that has only the file to go by.
    TRegistry reg(file);
    // A store whose file does not exist yet simply has no keys; asking is not an error.
    ASSERT_FALSE(reg.KeyExists(kKey));
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("RC", text);
    reg.WriteString("Empty", "");
    // The literal is split because b is a hex digit: written together, \xE0b would be read as one
    // escape.
    reg.WriteString("Stray", "a\xE0" "b");  // not UTF-8
    reg.WriteInteger("Min", INT32_MIN);
    reg.WriteInteger("Neg", -1);
    reg.WriteBool("On", true);
    reg.WriteBool("Off", false);
    reg.CloseKey();
  }
  std::string stored = dir.read("ambrel.reg");
  EXPECT_NE(stored.find("\"RC\"=\"C:\\\\\xD0\x9C\xD0\xBE\xD0\xB8 \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B \\\"q\\\"\\\\"
                        "\xE5\xAE\xB6\xE6\x97\x8F\xE3\x81\xAE\xE5\x86\x99\xE7\x9C\x9F\"\n"),
            std::string::npos)
      << stored;
  // Integers are stored as their 32-bit two's complement pattern, so INT32_MIN becomes 80000000,
  // and -1 would be ffffffff.
  EXPECT_NE(stored.find("\"Min\"=dword:80000000\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"On\"=dword:00000001\n\"Off\"=dword:00000000\n"), std::string::npos) << stored;

  TRegistry reg(file);
  ASSERT_TRUE(reg.KeyExists(kKey));
  // No section was written for this path; it counts as existing because the path of an existing
  // key runs through it.
  ASSERT_TRUE(reg.KeyExists("Software\\Norvale"));
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  EXPECT_EQ(reg.ReadString("RC"), text);
  EXPECT_EQ(reg.ReadString("Empty"), "");
  // Stored as U+FFFD, so the file stays one the reader takes.
  EXPECT_EQ(reg.ReadString("Stray"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(reg.ReadInteger("Min"), INT32_MIN);
  EXPECT_EQ(reg.ReadInteger("Neg"), -1);
  EXPECT_TRUE(reg.ReadBool("On"));
  EXPECT_FALSE(reg.ReadBool("Off"));
  // Any number other than zero reads as true, here -1.
  EXPECT_TRUE(reg.ReadBool("Neg"));
  reg.CloseKey();
}

TEST(Registry, TypesAndLetterCase) {
  TempDir dir;
  dir.write("ambrel.reg",
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvale\\Ambrel]\n"
            "\"Exp\"=hex(2):25,53,79,73,25,5c,d0,af,00\n"
            "\"Bin\"=hex:01,00,00,00\n"
            "\"Multi\"=hex(7):61,00,00\n"
            "\"DwordAsHex\"=hex(4):01,00,00,00\n"
            "\"Num\"=dword:00000002\n"
            "\"Text\"=\"1\"\n");
  TRegistry reg(dir.file("ambrel.reg"));
  // Neither this path nor the one in the file uses the letter case of the other, and the value
  // names below vary in the same way.
  ASSERT_TRUE(reg.OpenKeyReadOnly("software\\NORVALE\\ambrel"));
  EXPECT_TRUE(reg.ValueExists("num"));
  EXPECT_EQ(reg.ReadInteger("NUM"), 2);
  EXPECT_TRUE(reg.ReadBool("Num"));
  // Expandable strings read as they are stored.
  EXPECT_EQ(reg.ReadString("Exp"), "%Sys%\\\xD0\xAF");
  // Nothing is converted to text: byte lists, multi-strings and numbers all throw when read as a
  // string.
  for (const char* name : {"Bin", "Multi", "DwordAsHex", "Num"})
    EXPECT_THROW(reg.ReadString(name), ERegistryException) << name;
  // Numbers are just as strict. The text "1" is not parsed, and the four bytes of "DwordAsHex" are
  // not put together into an integer.
  for (const char* name : {"Bin", "Exp", "DwordAsHex", "Text"}) {
    EXPECT_THROW(reg.ReadInteger(name), ERegistryException) << name;
    EXPECT_THROW(reg.ReadBool(name), ERegistryException) << name;
  }
  EXPECT_FALSE(reg.ValueExists("Missing"));
  EXPECT_THROW(reg.ReadString("Missing"), ERegistryException);
  // The key was opened for reading only, so both changing calls throw even though the value
  // exists.
  EXPECT_THROW(reg.WriteString("Text", "x"), ERegistryException);
  EXPECT_THROW(reg.DeleteValue("Text"), ERegistryException);
  reg.CloseKey();
  // Once the key is closed there is nothing to look in: the existence check answers false, while
  // reads and writes throw.
  EXPECT_FALSE(reg.ValueExists("Num"));
  EXPECT_THROW(reg.ReadInteger("Num"), ERegistryException);
  EXPECT_THROW(reg.WriteInteger("Num", 1), ERegistryException);
}

TEST(Registry, WritesKeepEverythingElseOfTheFile) {
  TempDir dir;
  // This text is already in the layout the writer uses, so whatever the writes do not touch can be
  // compared byte for byte.
  const std::string original =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Other]\n\"Keep\"=hex(7):61,00,00\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel]\n\"Rc\"=\"old\"\n\"X\"=\"\xE4\xB8\xAD\"\n\n";
  dir.write("ambrel.reg", original);
  TRegistry reg(dir.file("ambrel.reg"));
  // Without the create argument a missing key is a false return, and no section may appear for it
  // in the final text.
  ASSERT_FALSE(reg.OpenKey("Software\\Norvale\\Missing", false));
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  reg.WriteString("RC", "new");
  // The result tells whether there was a value to delete. The name is matched without letter case,
  // so "x" removes "X" and the second call finds nothing.
  EXPECT_TRUE(reg.DeleteValue("x"));
  EXPECT_FALSE(reg.DeleteValue("x"));
  reg.CloseKey();
  // Opening with create is a change in itself: the new section is committed although no value is
  // written to it.
  ASSERT_TRUE(reg.OpenKey("Software\\Norvale\\Ambrel\\WrongIPs", true));
  reg.CloseKey();
  // The written name keeps the letter case it had; a created key gets a section.
  EXPECT_EQ(dir.read("ambrel.reg"),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Other]\n\"Keep\"=hex(7):61,00,00\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel]\n\"Rc\"=\"new\"\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel\\WrongIPs]\n\n");
  EXPECT_TRUE(Leftovers(dir, {"ambrel.reg"}).empty());
}

TEST(Registry, ReadingOnlyNeverTouchesTheFile) {
  TempDir dir;
  // CR LF line ends and missing blank lines differ from the writer's own layout, so any rewrite
  // would show in the bytes.
  const std::string original = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel]\r\n\"L\"=dword:00000000\r\n";
  dir.write("ambrel.reg", original);
  auto before = std::filesystem::last_write_time(dir.file("ambrel.reg"));
  TRegistry reg(dir.file("ambrel.reg"));
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  EXPECT_EQ(reg.ReadInteger("L"), 0);
  reg.CloseKey();
  // Opening for writing is not yet a change. With nothing written, closing must not commit, and
  // the unchanged time stamp rules out even a rewrite of equal content.
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  reg.CloseKey();
  EXPECT_EQ(dir.read("ambrel.reg"), original);
  EXPECT_EQ(std::filesystem::last_write_time(dir.file("ambrel.reg")), before);
}

TEST(Registry, OpeningForWritingNeedsAWritableFileAndDirectory) {
  TempDir dir;
  const std::string store = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel]\n\"L\"=dword:00000000\n\n";
  dir.write("sub/ambrel.reg", store);
  TRegistry reg(dir.file("sub/ambrel.reg"));
  {
    testsupport::Unwritable guard(dir.file("sub/ambrel.reg"));
    // The skip leaves the whole test, not just this block, so the second guard below can demand
    // success: locking is known to work by then.
    if (!guard.ok()) GTEST_SKIP() << guard.why();
    EXPECT_FALSE(reg.OpenKey(kKey, true));
    // The failed open left no key open for writing, so the write throws at once and not at some
    // later commit.
    EXPECT_THROW(reg.WriteInteger("L", 1), ERegistryException);
    // Reading needs no write rights.
    EXPECT_TRUE(reg.KeyExists(kKey));
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    EXPECT_EQ(reg.ReadInteger("L"), 0);
    reg.CloseKey();
  }
  {
    // Now the directory is locked instead of the file. Opening is refused both for a store that
    // exists and for one that would have to be created, so the caller learns of it before writing
    // any value.
    testsupport::Unwritable guard(dir.file("sub"));
    ASSERT_TRUE(guard.ok()) << guard.why();
    EXPECT_FALSE(reg.OpenKey(kKey, true));
    TRegistry fresh(dir.file("sub/new.reg"));
    EXPECT_FALSE(fresh.OpenKey(kKey, true));
  }
  EXPECT_EQ(dir.read("sub/ambrel.reg"), store);
  EXPECT_FALSE(std::filesystem::exists(dir.file("sub/new.reg")));
}

TEST(Registry, UnparseableFileIsReportedOnReadAndKeptAsideOnTheFirstWrite) {
  TempDir dir;
  // A hand edit that lost a name's quotes: no line of a settings file.
  const std::string handEdit = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel]\nRC=\"C:\\\\new\"\n";
  dir.write("ambrel.reg", handEdit);
  TRegistry reg(dir.file("ambrel.reg"));
  // With no keys to look through, the answer is still true. A caller that checks for the key first
  // therefore goes on to open it and meets the exception, and does not mistake the file for an
  // absent store.
  EXPECT_TRUE(reg.KeyExists(kKey));
  EXPECT_THROW(reg.OpenKeyReadOnly(kKey), ERegistryException);
  EXPECT_EQ(dir.read("ambrel.reg"), handEdit);
  EXPECT_FALSE(std::filesystem::exists(dir.file("ambrel.reg.bad")));

  // Opening for writing succeeds where reading threw, and starts from an empty store: the old "RC"
  // is not there.
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  EXPECT_FALSE(reg.ValueExists("RC"));
  reg.WriteInteger("L", 0);
  reg.CloseKey();
  // The hand edit survives byte for byte under the .bad name, while the store itself is readable
  // again.
  EXPECT_EQ(dir.read("ambrel.reg.bad"), handEdit);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  EXPECT_EQ(reg.ReadInteger("L"), 0);
  reg.CloseKey();

  // Later commits leave the kept file alone.
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("L", 1);
  reg.CloseKey();
  EXPECT_EQ(dir.read("ambrel.reg.bad"), handEdit);
}

// One value that cannot be read (here an escape the file has no use for) costs
// that value alone; a write keeps its line as it came.
TEST(Registry, ADamagedValueAloneCannotBeRead) {
  TempDir dir;
  // In the file this is a backslash followed by the letter n. The reader does not take that pair
  // as a line feed but as an escape it does not know.
  dir.write("ambrel.reg",
            "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel]\n\"RC\"=\"C:\\new\"\n\"L\"=dword:00000000\n");
  TRegistry reg(dir.file("ambrel.reg"));
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  // The damaged value still counts as existing; only reading it throws. That keeps it distinct
  // from a missing value, for which a caller might use a default.
  EXPECT_TRUE(reg.ValueExists("RC"));
  EXPECT_THROW(reg.ReadString("RC"), ERegistryException);
  EXPECT_EQ(reg.ReadInteger("L"), 0);
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  reg.WriteInteger("L", 1);
  reg.CloseKey();
  EXPECT_NE(dir.read("ambrel.reg").find("\n\"RC\"=\"C:\\new\"\n"), std::string::npos) << dir.read("ambrel.reg");
  // One damaged value does not make the file unparseable, so nothing is set aside.
  EXPECT_FALSE(std::filesystem::exists(dir.file("ambrel.reg.bad")));
}

// Only a regular file is a store: a FIFO in its place cannot hold the start,
// nor a device fill the memory; either is reported as a store that cannot be read.
TEST(Registry, AFifoOrADeviceIsNoStore) {
  for (const char* kind : {"fifo", "device"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const std::string store = dir.file("ambrel.reg");
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never reaches
    // an end. Following the link without looking at the file type would thus hang or read without
    // limit.
    if (std::string(kind) == "fifo")
      ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
    else
      std::filesystem::create_symlink("/dev/zero", store);
    TRegistry reg(store);
    const auto start = std::chrono::steady_clock::now();
    // As with a file that does not parse, the key is reported as present so that the open which
    // follows can raise the error.
    EXPECT_TRUE(reg.KeyExists(kKey));
    EXPECT_THROW(reg.OpenKeyReadOnly(kKey), ERegistryException);
    // Unlike an unparseable regular file, such a store is not set aside and replaced: opening for
    // writing fails too.
    EXPECT_FALSE(reg.OpenKey(kKey, true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(Registry, HeldUpdatesReachTheDiskTogether) {
  TempDir dir;
  TRegistry reg(dir.file("ambrel.reg"));
  // While an update is held, closing a key does not commit; its changes wait in memory for
  // EndUpdate.
  reg.BeginUpdate();
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("A", 1);
  reg.CloseKey();
  EXPECT_FALSE(std::filesystem::exists(dir.file("ambrel.reg")));
  ASSERT_TRUE(reg.OpenKey("Software\\Norvale\\Ambrel\\WrongIPs", true));
  reg.WriteString("IP0", "1.2.3.4");
  reg.CloseKey();
  EXPECT_FALSE(std::filesystem::exists(dir.file("ambrel.reg")));
  reg.EndUpdate();
  // An extra EndUpdate with no update held must do no harm, which the comparison after it
  // confirms.
  reg.EndUpdate();
  EXPECT_EQ(dir.read("ambrel.reg"),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel]\n\"A\"=dword:00000001\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel\\WrongIPs]\n\"IP0\"=\"1.2.3.4\"\n\n");
}

TEST(Registry, CommitThatFailsHalfWayLeavesTheOldFileWhole) {
  TempDir dir;
  TRegistry reg(dir.file("ambrel.reg"));
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString("RC", "old");
  reg.CloseKey();
  const std::string before = dir.read("ambrel.reg");

  ASSERT_TRUE(reg.OpenKey(kKey, true));
  // The new text is 4093 bytes longer than the old, since 4096 characters replace the three of
  // "old".
  reg.WriteString("RC", std::string(4096, 'x'));
  {
    // A hundred bytes more than the old file lets the write begin but not finish, so the failure
    // comes in the middle. The limit covers just the commit.
    testsupport::FileSizeLimit limit(before.size() + 100);
    ASSERT_TRUE(limit.ok());
    // The commit happens when the key is closed, so this is where the error appears; WriteString
    // above succeeded.
    EXPECT_THROW(reg.CloseKey(), ERegistryException);
  }
  EXPECT_EQ(dir.read("ambrel.reg"), before);
  EXPECT_TRUE(Leftovers(dir, {"ambrel.reg"}).empty());
  // The failed writes are gone; the next operation starts from the disk.
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
  EXPECT_EQ(reg.ReadString("RC"), "old");
  reg.CloseKey();
}

TEST(Registry, KilledWriterLeavesTheOldFileOrTheNew) {
  TempDir dir;
  const std::string file = dir.file("ambrel.reg");
  // Two different letters and lengths mean that a cut or mixed value equals neither, and the size
  // gives the kill a better chance of landing inside a write.
  const std::string a(20000, 'a');
  const std::string b(30000, 'b');
  {
    TRegistry reg(file);
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("V", a);
    reg.CloseKey();
  }
  for (int round = 0; round < 20; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child runs until it is killed. An exception must not escape into its copy of the test
      // framework, which would go on as a second test run.
      try {
        TRegistry reg(file);
        for (int i = 0;; ++i) {
          reg.OpenKey(kKey, true);
          reg.WriteString("V", i % 2 ? a : b);
          reg.CloseKey();
        }
      } catch (...) {
      }
      // _exit skips destructors and exit handlers; otherwise the child could remove the temporary
      // directory that the parent is still using.
      _exit(1);
    }
    // The delay grows from 500 to 13800 microseconds over the twenty rounds, so the kill falls at
    // different points of the child's write cycle.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * round));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting makes sure the child is gone before the file is read, and leaves no zombie process.
    waitpid(child, &status, 0);
    // A new object each round reads what is on disk. The directory is not checked for leftovers
    // here, since a killed process has no chance to remove its own.
    TRegistry reg(file);
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey)) << "round " << round;
    std::string v = reg.ReadString("V");
    EXPECT_TRUE(v == a || v == b) << "round " << round << ": " << v.size() << " bytes";
    reg.CloseKey();
  }
}

}  // namespace
