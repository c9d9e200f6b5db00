// What the dialogs and the language switch leave in the settings file
// (ambrel.reg beside the program): OK stores the whole configuration once, a
// user's pick of language stores only L, and start-up stores nothing.
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "store/regfile.h"
#include "store/registry.h"
#include "support/serverfixture.h"
#include "support/unwritable.h"
#include "windowsfixture.h"
#include "settings/settingsstore.h"

namespace {

const char* const kKey = settings::kSettingsKey;

// Fixture for comparing the settings file with what the user did. Values are seeded before
// MakeWindows, and the file is read back from disk afterwards, so the tests see what was really
// stored and not what the form holds in memory.
class SettingsFile : public WindowsFixture {
 protected:
  std::string StorePath() const { return ProgramDir() + "/ambrel.reg"; }

  // Stores values before the program starts, as an earlier run would have.
  void Seed(const std::function<void(TRegistry&)>& write) {
    // The true lets OpenKey create the key, as the file may not exist yet. Call this before
    // MakeWindows, or the program will have started without the seeded values.
    TRegistry store(StorePath());
    ASSERT_TRUE(store.OpenKey(kKey, true));
    write(store);
    store.CloseKey();
  }

  platform::RegDocument Parse() const {
    platform::RegDocument doc;
    EXPECT_TRUE(platform::ParseRegFile(ReadProgramFile("ambrel.reg"), doc));
    return doc;
  }

  // Matches the end of the stored path, so a root in front of it does not matter: with ids of 8
  // and 3 characters the comparison starts at position 5. The size test comes first because the
  // subtraction would wrap around for a shorter id. The result points into doc and is valid as
  // long as doc is; null means no such key.
  static const platform::RegKey* Key(const platform::RegDocument& doc, const std::string& path) {
    const std::string id = platform::RegKeyId(path);
    for (const platform::RegKey& key : doc.keys) {
      const std::string keyId = platform::RegKeyId(key.path);
      if (keyId.size() >= id.size() && keyId.compare(keyId.size() - id.size(), id.size(), id) == 0) return &key;
    }
    return nullptr;
  }

  // The values of the key as "name=value" lines, in stored order.
  static std::vector<std::string> Values(const platform::RegKey* key) {
    std::vector<std::string> lines;
    // A missing key gives an empty list, so the caller's comparison fails with a readable
    // difference instead of a null dereference.
    if (!key) return lines;
    for (const platform::RegValue& v : key->values)
      lines.push_back(v.name + "=" + (v.kind == platform::RegKind::Dword ? std::to_string(v.number) : v.data));
    return lines;
  }

  // The user picks a language in the main window's list, with the keyboard.
  void UserPicks(int index) {
    // One key press moves the selection by one entry, and the loops stop at the wanted index.
    // Between the two languages that is a single press, hence a single change, which the tests
    // counting writes rely on.
    QComboBox* list = form->LangComboBox;
    list->setFocus();
    while (list->currentIndex() < index) QTest::keyClick(list, Qt::Key_Down);
    while (list->currentIndex() > index) QTest::keyClick(list, Qt::Key_Up);
  }

  void ShowMainWindow() {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }

  size_t WriteFailures() const {
    size_t n = 0;
    // Counts just the boxes with the write-error caption, so other messages do not disturb the
    // number; the comparison adds 1 or 0.
    for (const testsupport::ShownBox& box : boxes->shown) n += box.caption == "Ошибка при записи в реестр";
    return n;
  }
};

TEST_F(SettingsFile, OkStoresEveryFieldInOrder) {
  MakeWindows();
  form->RootPath = ServedDir();
  form->WrongIPs = {"1.1.1.1", "2.2.2.2", "3.3.3.3"};
  form->UseIPFiltering = true;
  const int port = testsupport::FreePort();
  RunOptions([&](TOptionsForm& d) {
    TypeOver(d.PortEdit, QString::number(port));
    ClickCheckBox(d.HideOnStartCheckBox);
    ClickCheckBox(d.SendServerHeaderCheckBox);
    TypeOver(d.IndexCssURL, QStringLiteral("/s.css"));
    ShowTab(d.PageControl1, 1);
    ClickCheckBox(d.LogFilesCheckBox);
    ClickCheckBox(d.LogRemoteHostsCheckBox);
    ShowTab(d.PageControl1, 2);
    QListWidget* list = d.IPFiltersListBox;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    Click(d.IPFilterRemove);
    Click(d.OKButton);
  });
  const platform::RegDocument doc = Parse();
  // The list fixes names, values and order at once. The listing style and the device's UUID are
  // taken from the form, as the test does not choose them.
  EXPECT_EQ(Values(Key(doc, kKey)), (std::vector<std::string>{
                                        "RC=" + ServedDir(), "LS=1", "LC=1", "LF=1", "LH=0", "L=1", "SRS=1",
                                        "SCC=1", "HOS=1", "LD=0", "LRH=1", "UIPF=1", "WrongIPListLen=2", "SSH=1",
                                        "ICURL=/s.css", "Port=" + std::to_string(port), "Announce=1", "AuthOn=0",
                                        "AuthHash=", "ZipFolders=1", "ListingStyle=" + std::to_string(form->ListingStyle),
                                        "UploadDir=", "DeviceUUID=" + form->DeviceUUID, "Dlna=1"}));
  EXPECT_EQ(Values(Key(doc, std::string(kKey) + "\\WrongIPs")),
            (std::vector<std::string>{"IP0=1.1.1.1", "IP1=3.3.3.3"}));
  EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(SettingsFile, OkWithAnotherLanguageWritesTheStoreOnce) {
  MakeWindows();
  form->RootPath = ServedDir();
  ShowMainWindow();
  // With the store unwritable, every attempt to write it shows its own box.
  testsupport::Unwritable locked(ProgramDir());
  if (!locked.ok()) GTEST_SKIP() << locked.why();
  // Forgets boxes from before, so the count below belongs to this OK alone.
  boxes->shown.clear();
  RunOptions([&](TOptionsForm& d) {
    d.Language->setCurrentIndex(0);
    Click(d.OKButton);
  });
  EXPECT_EQ(WriteFailures(), 1u) << "SaveSettings alone, no SaveLanguage after it";
  // The values are in force for this run all the same.
  EXPECT_EQ(form->Language, 0);
  EXPECT_EQ(form->HideButton->text(), QStringLiteral("Спрятать"));
}

TEST_F(SettingsFile, StartWithStoredRussianShowsItFromTheFirstPaintAndWritesNothing) {
  Seed([](TRegistry& r) { r.WriteInteger("L", 0); });
  const std::string before = ReadProgramFile("ambrel.reg");
  MakeWindows();
  QString captionAtFirstPaint;
  struct FirstPaint : QObject {
    QString* seen;
    TForm1* form;
    // Runs before the form handles the event and returns false, so painting goes on as usual. The
    // text is taken at the first paint and kept, which would reveal a window that appears in
    // English and changes afterwards.
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (watched == form && event->type() == QEvent::Paint && seen->isEmpty()) *seen = form->HideButton->text();
      return false;
    }
  } watch;
  watch.seen = &captionAtFirstPaint;
  watch.form = form.get();
  form->installEventFilter(&watch);
  ShowMainWindow();
  // Lets events that follow the first showing run, so that a late write would still be caught by
  // the comparison of the file below.
  QTest::qWait(50);
  form->removeEventFilter(&watch);
  EXPECT_EQ(captionAtFirstPaint, QStringLiteral("Спрятать"));
  EXPECT_EQ(form->LangComboBox->currentIndex(), 0);
  EXPECT_EQ(options->windowTitle(), QStringLiteral("Настройки сервера"));
  EXPECT_EQ(about->Version->text(), QStringLiteral("Версия 0.3"));
  EXPECT_FALSE(form->SkipLanguageSave);
  EXPECT_EQ(ReadProgramFile("ambrel.reg"), before);
}

TEST_F(SettingsFile, UsersPickWritesTheLanguageAlone) {
  Seed([&](TRegistry& r) {
    r.WriteString("RC", "C:\\kept");
    r.WriteBool("LS", false);
    r.WriteInteger("L", 1);
    r.WriteString("ICURL", "/kept.css");
  });
  MakeWindows();
  ShowMainWindow();
  // The parsed document is a temporary that lives to the end of this statement; Values copies the
  // lines out, so the list stays usable afterwards.
  const std::vector<std::string> before = Values(Key(Parse(), kKey));
  ASSERT_EQ(before, (std::vector<std::string>{"RC=C:\\kept", "LS=0", "L=1", "ICURL=/kept.css"}));
  UserPicks(0);
  EXPECT_EQ(form->Language, 0);
  EXPECT_EQ(form->HideButton->text(), QStringLiteral("Спрятать"));
  // Four values were seeded and four remain: storing the whole configuration would have added the
  // others. L changes in place, keeping its position.
  EXPECT_EQ(Values(Key(Parse(), kKey)), (std::vector<std::string>{"RC=C:\\kept", "LS=0", "L=0", "ICURL=/kept.css"}));
  UserPicks(1);
  EXPECT_EQ(Values(Key(Parse(), kKey)), before);
  EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(SettingsFile, StoredLanguageSevenKeepsTheDesignCaptionsAndWritesNothing) {
  // There are tables for 0 and 1, so 7 selects none. The form then has -1 as its language, the
  // texts of the design stay, and the 7 in the file is left untouched.
  Seed([](TRegistry& r) { r.WriteInteger("L", 7); });
  const std::string before = ReadProgramFile("ambrel.reg");
  MakeWindows();
  ShowMainWindow();
  EXPECT_EQ(form->LangComboBox->currentIndex(), -1);
  EXPECT_EQ(form->Language, -1);
  EXPECT_EQ(form->HideButton->text(), QStringLiteral("Hide"));
  EXPECT_EQ(options->PageControl1->tabText(2), QStringLiteral("IP Filtering"));
  EXPECT_EQ(about->Version->text(), QStringLiteral("version set in code"));
  form->Timer1Timer(form.get());
  EXPECT_EQ(form->StatLabel1->text(), QStringLiteral("error"));
  EXPECT_EQ(form->StatLabel2->text(), QStringLiteral("error"));
  EXPECT_EQ(ReadProgramFile("ambrel.reg"), before);
  EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(SettingsFile, EveryWriteOfTheLanguageIsTheUsersOwn) {
  MakeWindows();
  // Locked after the windows are made and before the first showing, so an attempt to store the
  // language during that showing would produce a box and be counted.
  testsupport::Unwritable locked(ProgramDir());
  if (!locked.ok()) GTEST_SKIP() << locked.why();
  ShowMainWindow();
  EXPECT_EQ(WriteFailures(), 0u) << "start-up writes nothing";
  UserPicks(0);
  EXPECT_EQ(WriteFailures(), 1u);
  // A failed write leaves the switch done and the new value in force.
  EXPECT_EQ(form->Language, 0);
  EXPECT_EQ(form->HideButton->text(), QStringLiteral("Спрятать"));
}

}  // namespace
