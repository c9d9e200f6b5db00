// Loading and saving the configuration through the store file beside the
// program: what is written, what is read back, the banned-range entries, and
// the message boxes of a store that cannot be read or written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/serverhost.h"
#include "sys/messagebox.h"
#include "support/filesizelimit.h"
#include "support/messagerecorder.h"
#include "support/scopedenv.h"
#include "support/serverfixture.h"
#include "support/tempdir.h"
#include "support/unwritable.h"
#include "settings/settingsstore.h"

namespace {

const char kReadCaption[] = "Ошибка при чтении реестра";
const char kWriteCaption[] = "Ошибка при записи в реестр";
const char kAdvice[] = "Возможно, требуются права администратора\nСоветую сообщить об ошибке автору программы";
const std::string kKeyHeader = settings::kSettingsKeyLine + "\n";
const std::string kIpHeader = settings::kWrongIPsKeyLine + "\n";

class SettingsStore : public ::testing::Test {
 protected:
  // On a free port by default; nullopt: on the stored one.
  std::unique_ptr<TServerHost> Start(std::optional<int> port = 0) {
    // Port 0 lets the system choose a free port, so tests can run side by side; the store and the
    // log both lie in dir.
    return std::make_unique<TServerHost>(HostOptions{.port = port, .programDir = dir.path()});
  }
  void Store(const std::string& sections) { dir.write("ambrel.reg", "REGEDIT4\n\n" + sections); }
  std::string Stored() const { return dir.read("ambrel.reg"); }

  // unread: the values the read message names, after the advice.
  void ExpectOneBox(const char* caption, const std::string& unread = "") {
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, caption);
    EXPECT_EQ(boxes.shown[0].text,
              unread.empty() ? std::string(kAdvice) : std::string(kAdvice) + "\n\nНе прочитаны значения: " + unread);
    EXPECT_EQ(boxes.shown[0].flags, platform::MB_ICONERROR | platform::MB_OK);
    boxes.shown.clear();
  }

  testsupport::TempDir dir;
  testsupport::MessageRecorder boxes;
  // The folder a new install shares lies in a home of the test's own.
  testsupport::TempDir home;
  testsupport::ScopedEnv homeVar{"HOME", home.path()};
  testsupport::ScopedEnv configVar{"XDG_CONFIG_HOME", std::nullopt};
  std::string PublicRoot() const {
    std::string root = "C:" + home.file("Public");
    for (char& c : root)
      if (c == '/') c = '\\';
    return root;
  }
};

std::string IpSection(int count, const std::string& prefix = "10.0.0.") {
  std::string s = kIpHeader;
  for (int i = 0; i < count; ++i)
    s += "\"IP" + std::to_string(i) + "\"=\"" + prefix + std::to_string(i) + "\"\n";
  return s + "\n";
}

TEST_F(SettingsStore, NoStoreKeepsTheDefaultsSilentlyAndSharesThePublicFolder) {
  auto host = Start();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(host->RootPath, PublicRoot());
  EXPECT_TRUE(std::filesystem::is_directory(home.file("Public")));
  EXPECT_EQ(host->Language, 1);
  EXPECT_TRUE(host->LogSessions);
  EXPECT_TRUE(host->WrongIPs.empty());
  EXPECT_EQ(host->ListingStyle, 1) << "a new install shows the modern listing";
  EXPECT_TRUE(host->ZipFolders);
  EXPECT_EQ(host->UploadDir, "") << "uploads stay off until asked for";
  EXPECT_FALSE(std::filesystem::exists(dir.file("ambrel.reg")));
}

// A store that exists keeps its root, "C:" included, and one without a root keeps "C:".
TEST_F(SettingsStore, AStoreKeepsItsRootOrTheDescribedDefault) {
  for (const std::string& values : {std::string("\"RC\"=\"C:\"\n"), std::string("\"L\"=dword:00000000\n"), std::string()}) {
    SCOPED_TRACE(values);
    Store(values.empty() ? std::string() : kKeyHeader + values);
    auto host = Start();
    EXPECT_EQ(host->RootPath, "C:");
    EXPECT_EQ(host->ListingStyle, 0) << "a store without the value keeps the classic listing";
    EXPECT_TRUE(boxes.shown.empty());
  }
}

TEST_F(SettingsStore, SavedConfigurationIsWrittenInOrderAndLoadsBack) {
  auto host = Start();
  // Every field away from its default, so one that is not stored or read shows.
  host->RootPath = "D:\\\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B\\\xE5\xAE\xB6";  // "D:\Файлы\家"
  host->IndexCssURL = "http://host/\"a\".css";
  host->LogSessions = false;
  host->LogConnects = false;
  host->LogFiles = true;
  host->LogHeaders = true;
  host->Language = 0;
  host->ShowStat = false;
  host->ShowCatCont = false;
  host->HideOnStart = true;
  host->LogDebug = true;
  host->LogRemoteHosts = true;
  host->UseIPFiltering = true;
  host->SendServerHeader = true;
  host->Announce = false;
  host->AuthOn = true;
  host->AuthHash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2g";
  host->ZipFolders = false;
  host->ListingStyle = 1;
  host->UploadDir = "D:\\Uploads";
  host->DeviceUUID = "uuid:0f1e2d3c-4b5a-4697-8877-665544332211";
  host->Dlna = false;
  host->WrongIPs = {"192.168.0.*", "10.0.0.5-10.0.1.20", "1-2"};
  const int port = testsupport::FreePort();
  ASSERT_GT(port, 0);
  host->Port = port;
  host->ApplyPort();
  host->SaveSettings();
  EXPECT_TRUE(boxes.shown.empty());
  char portLine[64];
  std::snprintf(portLine, sizeof portLine, "\"Port\"=dword:%08x\n", port);
  const std::string expected = std::string("REGEDIT4\n\n") + kKeyHeader +
                               "\"RC\"=\"D:\\\\\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B\\\\\xE5\xAE\xB6\"\n"
                               "\"LS\"=dword:00000000\n"
                               "\"LC\"=dword:00000000\n"
                               "\"LF\"=dword:00000001\n"
                               "\"LH\"=dword:00000001\n"
                               "\"L\"=dword:00000000\n"
                               "\"SRS\"=dword:00000000\n"
                               "\"SCC\"=dword:00000000\n"
                               "\"HOS\"=dword:00000001\n"
                               "\"LD\"=dword:00000001\n"
                               "\"LRH\"=dword:00000001\n"
                               "\"UIPF\"=dword:00000001\n"
                               "\"WrongIPListLen\"=dword:00000003\n"
                               "\"SSH\"=dword:00000001\n"
                               "\"ICURL\"=\"http://host/\\\"a\\\".css\"\n" +
                               portLine + "\"Announce\"=dword:00000000\n"
                               "\"AuthOn\"=dword:00000001\n"
                               "\"AuthHash\"=\"$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2g\"\n"
                               "\"ZipFolders\"=dword:00000000\n"
                               "\"ListingStyle\"=dword:00000001\n"
                               "\"UploadDir\"=\"D:\\\\Uploads\"\n"
                               "\"DeviceUUID\"=\"uuid:0f1e2d3c-4b5a-4697-8877-665544332211\"\n"
                               "\"Dlna\"=dword:00000000\n\n" + kIpHeader +
                               "\"IP0\"=\"192.168.0.*\"\n"
                               "\"IP1\"=\"10.0.0.5-10.0.1.20\"\n"
                               "\"IP2\"=\"1-2\"\n"
                               "\n";
  EXPECT_EQ(Stored(), expected);
  host->SaveSettings();
  EXPECT_EQ(Stored(), expected);
  host.reset();

  // Without a port for the run, the stored one is listened on.
  auto again = Start(std::nullopt);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(again->Port, port);
  EXPECT_EQ(again->ServerSocket1.LocalPort(), port);
  EXPECT_EQ(again->RootPath, "D:\\\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B\\\xE5\xAE\xB6");
  EXPECT_EQ(again->IndexCssURL, "http://host/\"a\".css");
  EXPECT_FALSE(again->LogSessions);
  EXPECT_FALSE(again->LogConnects);
  EXPECT_TRUE(again->LogFiles);
  EXPECT_TRUE(again->LogHeaders);
  EXPECT_EQ(again->Language, 0);
  EXPECT_FALSE(again->ShowStat);
  EXPECT_FALSE(again->ShowCatCont);
  EXPECT_TRUE(again->HideOnStart);
  EXPECT_TRUE(again->LogDebug);
  EXPECT_TRUE(again->LogRemoteHosts);
  EXPECT_TRUE(again->UseIPFiltering);
  EXPECT_FALSE(again->Announce);
  EXPECT_TRUE(again->AuthOn);
  EXPECT_EQ(again->AuthHash, "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2g");
  EXPECT_FALSE(again->ZipFolders);
  EXPECT_EQ(again->ListingStyle, 1);
  EXPECT_EQ(again->UploadDir, "D:\\Uploads");
  EXPECT_EQ(again->DeviceUUID, "uuid:0f1e2d3c-4b5a-4697-8877-665544332211");
  EXPECT_FALSE(again->Dlna);
  EXPECT_TRUE(again->SendServerHeader);
  EXPECT_EQ(again->WrongIPs, (std::vector<std::string>{"192.168.0.*", "10.0.0.5-10.0.1.20", "1-2"}));
}

struct ListCase {
  const char* name;
  const char* count;  // the stored WrongIPListLen, as the eight dword digits
  std::string ipSection;
  std::vector<std::string> loaded;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class StoredList : public SettingsStore, public ::testing::WithParamInterface<ListCase> {};

TEST_P(StoredList, Loads) {
  const ListCase& c = GetParam();
  Store(std::string(kKeyHeader) + "\"WrongIPListLen\"=dword:" + c.count + "\n\n" + c.ipSection);
  auto host = Start();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(host->WrongIPs, c.loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, StoredList,
    ::testing::Values(
        ListCase{"missing_entry_is_skipped", "00000003",
                 std::string(kIpHeader) + "\"IP0\"=\"1.1.1.1\"\n\"IP2\"=\"3.3.3.3\"\n", {"1.1.1.1", "3.3.3.3"}},
        ListCase{"count_limits_the_entries", "00000002", IpSection(5), {"10.0.0.0", "10.0.0.1"}},
        ListCase{"zero_count_loads_nothing", "00000000", IpSection(5), {}},
        ListCase{"negative_count_loads_nothing", "ffffffff", IpSection(5), {}},
        ListCase{"no_subkey", "00000004", "", {}},
        ListCase{"surrounding_white_space_is_trimmed", "00000003",
                 std::string(kIpHeader) + "\"IP0\"=\"127.0.0.2 \"\n\"IP1\"=\"\t10.0.0.*\"\n\"IP2\"=\" 1-2 \t\"\n",
                 {"127.0.0.2", "10.0.0.*", "1-2"}},
        ListCase{"huge_count_is_quick", "7fffffff",
                 std::string(kIpHeader) + "\"IP0\"=\"1.1.1.1\"\n\"ip7\"=\"8.8.8.8\"\n\"IP01\"=\"x\"\n",
                 {"1.1.1.1", "8.8.8.8"}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// A store of many sections and a long list: every entry in order, none lost
// or taken from another section.
TEST_F(SettingsStore, ManySectionsAndALongListLoadWhole) {
  std::string text;
  // Each foreign section has an IP0 of its own with the value "x", so an entry taken from the
  // wrong section shows up in the result.
  for (int i = 0; i < 3000; ++i) text += "[HKEY_LOCAL_MACHINE\\Software\\Other" + std::to_string(i) + "]\n\"IP0\"=\"x\"\n\n";
  text += kKeyHeader + "\"WrongIPListLen\"=dword:00000bb8\n\n" + kIpHeader;
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    expected.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    text += "\"IP" + std::to_string(i) + "\"=\"" + expected.back() + "\"\n";
  }
  Store(text + "\n");
  auto host = Start();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(host->WrongIPs, expected);
}

// The stored Port, read after the other values but Announce, with a port given for this run:
// the run listens on its own port and the record shows that one, while a save
// keeps the stored port (one outside 1 to 65535 reads as 80).
TEST_F(SettingsStore, PortGivenForTheRunIsUsedButNotStored) {
  struct Case {
    const char* name;
    const char* storedLine;  // the Port line of the store, or ""
    const char* savedLine;
    bool readBox;
  } cases[] = {
      {"none stored", "", "\"Port\"=dword:00000050\n", false},
      {"8081 stored", "\"Port\"=dword:00001f91\n", "\"Port\"=dword:00001f91\n", false},
      {"65535 stored", "\"Port\"=dword:0000ffff\n", "\"Port\"=dword:0000ffff\n", false},
      {"0 stored", "\"Port\"=dword:00000000\n", "\"Port\"=dword:00000050\n", false},
      {"65536 stored", "\"Port\"=dword:00010000\n", "\"Port\"=dword:00000050\n", false},
      {"-1 stored", "\"Port\"=dword:ffffffff\n", "\"Port\"=dword:00000050\n", false},
      {"a text stored", "\"Port\"=\"8081\"\n", "\"Port\"=dword:00000050\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(kKeyHeader + "\"ICURL\"=\"/a.css\"\n" + c.storedLine + "\n");
    auto host = Start();
    if (c.readBox)
      ExpectOneBox(kReadCaption, "Port");
    else
      EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(host->IndexCssURL, "/a.css") << "the values before Port are read";
    EXPECT_GT(host->ServerSocket1.LocalPort(), 0);
    EXPECT_EQ(host->Port, host->ServerSocket1.LocalPort());
    // Written afresh, in the table's order.
    std::filesystem::remove(dir.file("ambrel.reg"));
    host->SaveSettings();
    EXPECT_TRUE(boxes.shown.empty());
    const std::string stored = Stored();
    EXPECT_NE(stored.find("\"ICURL\"=\"/a.css\"\n" + std::string(c.savedLine) +
                          "\"Announce\"=dword:00000001\n\"AuthOn\"=dword:00000000\n\"AuthHash\"=\"\"\n"
                          "\"ZipFolders\"=dword:00000001\n\"ListingStyle\"=dword:00000000\n\"UploadDir\"=\"\"\n"
                          "\"DeviceUUID\"=\"" + host->DeviceUUID + "\"\n\"Dlna\"=dword:00000001\n\n"),
              std::string::npos)
        << stored;
  }
}

// Without a stored device UUID, every start of the same store has the same one
// (a new install's start writes nothing), and a save keeps it; a stored one is kept.
TEST_F(SettingsStore, TheDeviceUuidStaysFromStartToStartAndASaveKeepsIt) {
  auto host = Start();
  const std::string made = host->DeviceUUID;
  EXPECT_TRUE(IsDeviceUuid(made)) << made;
  EXPECT_EQ(made[19], '5') << "a name-based UUID: " << made;
  host.reset();
  EXPECT_FALSE(std::filesystem::exists(dir.file("ambrel.reg")));
  host = Start();
  EXPECT_EQ(host->DeviceUUID, made);
  host->SaveSettings();
  host.reset();
  EXPECT_NE(Stored().find("\"DeviceUUID\"=\"" + made + "\"\n"), std::string::npos) << Stored();
  Store(kKeyHeader + "\"DeviceUUID\"=\"uuid:0f1e2d3c-4b5a-4697-8877-665544332211\"\n");
  EXPECT_EQ(Start()->DeviceUUID, "uuid:0f1e2d3c-4b5a-4697-8877-665544332211");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SettingsStore, SavingFewerEntriesDeletesTheSurplus) {
  auto host = Start();
  host->WrongIPs = {"1.0.0.0", "2.0.0.0", "3.0.0.0", "4.0.0.0", "5.0.0.0"};
  host->SaveSettings();
  host->WrongIPs = {"6.0.0.0", "7.0.0.0"};
  host->SaveSettings();
  EXPECT_TRUE(boxes.shown.empty());
  std::string stored = Stored();
  EXPECT_NE(stored.find("\"WrongIPListLen\"=dword:00000002\n"), std::string::npos);
  // The blank line right after IP1 shows that IP3 and IP4 are gone as well as IP2.
  EXPECT_NE(stored.find(std::string(kIpHeader) + "\"IP0\"=\"6.0.0.0\"\n\"IP1\"=\"7.0.0.0\"\n\n"), std::string::npos)
      << stored;
  EXPECT_EQ(stored.find("IP2"), std::string::npos) << stored;
}

TEST_F(SettingsStore, SavingAnEmptyListLeavesTheEntriesUnread) {
  auto host = Start();
  host->WrongIPs = {"1.0.0.0", "2.0.0.0", "3.0.0.0", "4.0.0.0", "5.0.0.0"};
  host->SaveSettings();
  host->WrongIPs.clear();
  host->SaveSettings();
  std::string stored = Stored();
  EXPECT_NE(stored.find("\"WrongIPListLen\"=dword:00000000\n"), std::string::npos);
  // Unlike a shorter list, an empty one does not delete the surplus: even IP4 is still in the
  // file, and the count of 0 is what keeps the next load from reading the old entries.
  EXPECT_NE(stored.find("\"IP4\"=\"5.0.0.0\"\n"), std::string::npos) << stored;
  host.reset();
  EXPECT_TRUE(Start()->WrongIPs.empty());
  EXPECT_TRUE(boxes.shown.empty());
}

// A value that cannot be read keeps its default and is named; the values after
// it still load, and the store stays as it was until a save.
TEST_F(SettingsStore, ValueOfTheWrongTypeKeepsItsDefaultAndTheRestLoad) {
  const std::string store = std::string(kKeyHeader) +
                            "\"RC\"=\"D:\\\\web\"\n\"LS\"=\"1\"\n\"LC\"=dword:00000000\n\"L\"=dword:00000000\n"
                            "\"UIPF\"=dword:00000001\n\"ICURL\"=dword:00000007\n\"WrongIPListLen\"=dword:00000001\n\n" +
                            kIpHeader + "\"IP0\"=\"10.0.0.*\"\n\n";
  Store(store);
  auto host = Start();
  // LS holds a text where a dword belongs and ICURL a dword where a text belongs. Both are
  // gathered into a single box, in reading order, and the load goes on past them.
  ExpectOneBox(kReadCaption, "LS, ICURL");
  EXPECT_EQ(host->RootPath, "D:\\web");
  EXPECT_TRUE(host->LogSessions);
  EXPECT_FALSE(host->LogConnects);
  EXPECT_EQ(host->Language, 0);
  EXPECT_TRUE(host->UseIPFiltering);
  EXPECT_EQ(host->IndexCssURL, "");
  EXPECT_EQ(host->WrongIPs, std::vector<std::string>{"10.0.0.*"});
  EXPECT_EQ(Stored(), "REGEDIT4\n\n" + store);
}

TEST_F(SettingsStore, AnEntryThatCannotBeReadIsSkippedAndTheOthersLoad) {
  Store(std::string(kKeyHeader) + "\"WrongIPListLen\"=dword:00000003\n\n" + kIpHeader +
        "\"IP0\"=\"1.1.1.1\"\n\"IP1\"=dword:00000001\n\"IP2\"=\"3.3.3.3\"\n");
  auto host = Start();
  // A missing entry is skipped silently, but one of the wrong type is named. Its place is closed
  // up in the list.
  ExpectOneBox(kReadCaption, "IP1");
  EXPECT_EQ(host->WrongIPs, (std::vector<std::string>{"1.1.1.1", "3.3.3.3"}));
}

TEST_F(SettingsStore, FlagStoredAsTwoReadsTrueAndIsWrittenBackAsOne) {
  Store(std::string(kKeyHeader) + "\"LF\"=dword:00000002\n\n");
  auto host = Start();
  EXPECT_TRUE(host->LogFiles);
  host->SaveSettings();
  EXPECT_NE(Stored().find("\"LF\"=dword:00000001\n"), std::string::npos) << Stored();
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SettingsStore, LanguageChangeWritesOnlyTheLanguageIntoAStoreThatHoldsTheRest) {
  const std::string before = std::string(kKeyHeader) +
                             "\"RC\"=\"D:\\\\web\"\n\"LS\"=dword:00000002\n\"L\"=dword:00000001\n"
                             "\"Foreign\"=hex:01,02\n\"LC\"=\"odd\"\n\n" +
                             IpSection(2);
  Store(before);
  auto host = Start();
  boxes.shown.clear();  // the text "LC" stops the load; the language change is what is tested
  host->Language = 0;
  host->RootPath = "E:";
  host->SaveLanguage();
  EXPECT_TRUE(boxes.shown.empty());
  std::string after = before;
  after.replace(after.find("\"L\"=dword:00000001"), 18, "\"L\"=dword:00000000");
  EXPECT_EQ(Stored(), "REGEDIT4\n\n" + after);

  // A store without the key (gone, or never written: a new install) gets every
  // value in force: the language alone would read at the next start as a store
  // without a root, which is the whole file system.
  std::filesystem::remove(dir.file("ambrel.reg"));
  host->SaveLanguage();
  const std::string whole = Stored();
  EXPECT_NE(whole.find("\"RC\"=\"E:\"\n"), std::string::npos) << whole;
  EXPECT_NE(whole.find("\"L\"=dword:00000000\n"), std::string::npos) << whole;
  host.reset();
  std::filesystem::remove(dir.file("ambrel.reg"));
  auto fresh = Start();
  EXPECT_EQ(fresh->RootPath, PublicRoot());
  fresh->Language = 0;
  fresh->SaveLanguage();
  fresh.reset();
  auto again = Start();
  EXPECT_EQ(again->RootPath, PublicRoot()) << "the new install's share, not C:";
  EXPECT_EQ(again->Language, 0);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SettingsStore, ReadOnlyStoreLoadsButEveryWriteShowsTheMessage) {
  const std::string store = std::string(kKeyHeader) + "\"RC\"=\"D:\\\\web\"\n\"L\"=dword:00000000\n\n";
  Store(store);
  testsupport::Unwritable guard(dir.file("ambrel.reg"));
  if (!guard.ok()) GTEST_SKIP() << guard.why();
  auto host = Start();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(host->RootPath, "D:\\web");
  host->RootPath = "E:";
  host->SaveSettings();
  ExpectOneBox(kWriteCaption);
  // A failed save does not roll back the setting in memory, and the file keeps its old text.
  EXPECT_EQ(host->RootPath, "E:");
  host->SaveLanguage();
  ExpectOneBox(kWriteCaption);
  EXPECT_EQ(Stored(), "REGEDIT4\n\n" + store);
}

TEST_F(SettingsStore, DirectoryMadeReadOnlyWhileRunningGetsNoStore) {
  // Writable at the start, so the store is to lie beside the program.
  auto host = Start();
  // The directory is guarded here, not the file, since no store exists yet. Creating one has to
  // fail, with one box for each save and nothing left behind.
  testsupport::Unwritable guard(dir.path());
  if (!guard.ok()) GTEST_SKIP() << guard.why();
  EXPECT_TRUE(boxes.shown.empty());
  host->SaveSettings();
  ExpectOneBox(kWriteCaption);
  host->SaveLanguage();
  ExpectOneBox(kWriteCaption);
  EXPECT_FALSE(std::filesystem::exists(dir.file("ambrel.reg")));
}

TEST_F(SettingsStore, UnparseableStoreIsReportedLeftAloneAndKeptOnSave) {
  // A hand edit that lost a name's quotes: no settings file. The share is then
  // the folder a new install shares, not the whole file system.
  const std::string handEdit = std::string("REGEDIT4\n\n") + kKeyHeader + "RC=\"D:\\\\web\"\n\"L\"=dword:00000000\n";
  dir.write("ambrel.reg", handEdit);
  auto host = Start();
  ExpectOneBox(kReadCaption);
  EXPECT_EQ(host->RootPath, PublicRoot());
  EXPECT_TRUE(std::filesystem::is_directory(home.file("Public")));
  EXPECT_EQ(host->Language, 1);
  EXPECT_EQ(Stored(), handEdit);
  EXPECT_FALSE(std::filesystem::exists(dir.file("ambrel.reg.bad")));

  host->RootPath = "D:\\web";
  host->SaveSettings();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(dir.read("ambrel.reg.bad"), handEdit);
  host.reset();
  auto again = Start();
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(again->RootPath, "D:\\web");
}

// A value whose bytes cannot be read (an unescaped backslash, a dword of other
// than eight digits, a text that is not UTF-8) keeps its default and is named,
// and the rest load; a root that cannot be read is the new-install share.
TEST_F(SettingsStore, ADamagedValueKeepsItsDefaultAndADamagedRootIsTheNewInstallShare) {
  const std::string handEdit = std::string("REGEDIT4\n\n") + kKeyHeader +
                               "\"RC\"=\"D:\\web\"\n\"L\"=dword:00000000\n\"LC\"=dword:0\n\"ICURL\"=\"\xC0\"\n"
                               "\"UIPF\"=dword:00000001\n";
  dir.write("ambrel.reg", handEdit);
  auto host = Start();
  ExpectOneBox(kReadCaption, "RC, LC, ICURL");
  EXPECT_EQ(host->RootPath, PublicRoot());
  EXPECT_EQ(host->Language, 0);
  EXPECT_TRUE(host->LogConnects);
  EXPECT_EQ(host->IndexCssURL, "");
  EXPECT_TRUE(host->UseIPFiltering);
  EXPECT_EQ(Stored(), handEdit);
}

// Nor does a damaged password flag let guests in: it reads as on, and a
// damaged hash as none, which no password matches.
TEST_F(SettingsStore, ADamagedPasswordFlagAsksForThePassword) {
  const struct Row {
    const char* name;
    std::string values;
    const char* unread;
    bool on;
    const char* hash;
  } rows[] = {
      {"flag as a text", "\"AuthOn\"=\"0\"\n\"AuthHash\"=\"$argon2id$x\"\n", "AuthOn", true, "$argon2id$x"},
      {"flag of three digits", "\"AuthOn\"=dword:000\n", "AuthOn", true, ""},
      {"hash as a number", "\"AuthOn\"=dword:00000001\n\"AuthHash\"=dword:00000001\n", "AuthHash", true, ""},
      {"off and a hash", "\"AuthOn\"=dword:00000000\n\"AuthHash\"=\"$argon2id$x\"\n", "", false, "$argon2id$x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Store(kKeyHeader + "\"RC\"=\"C:\"\n" + row.values);
    auto host = Start();
    if (*row.unread)
      ExpectOneBox(kReadCaption, row.unread);
    else
      EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(host->AuthOn, row.on);
    EXPECT_EQ(host->AuthHash, row.hash);
    EXPECT_EQ(host->RootPath, "C:");
  }
}

TEST_F(SettingsStore, SaveThatFailsHalfWayLeavesTheOldStoreWhole) {
  auto host = Start();
  host->WrongIPs = {"1.0.0.0"};
  host->SaveSettings();
  const std::string before = Stored();
  host->RootPath = std::string(8192, 'x');
  host->WrongIPs = {"2.0.0.0", "3.0.0.0"};
  {
    // The limit leaves room for the old store and 200 bytes more, while the new text holds 8192
    // characters in RootPath alone, so the write begins and then fails on the way. The inner block
    // ends the limit's life before the results are checked.
    testsupport::FileSizeLimit limit(before.size() + 200);
    ASSERT_TRUE(limit.ok());
    host->SaveSettings();
  }
  ExpectOneBox(kWriteCaption);
  EXPECT_EQ(Stored(), before);
  // A half-written helper file must not stay behind; besides the store only the log is expected.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "ambrel.reg" || name == "ambrel.log") << name;
  }
}

}  // namespace
