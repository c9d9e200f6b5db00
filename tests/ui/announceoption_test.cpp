// The Options dialog's Announce box: loaded from the value, stored by OK, and
// a change applied at once, once: the host's announcement withdrawn or started
// (with nothing listening on the test's system bus, a started one waits for
// the daemon); an unchanged OK and Cancel leave it alone.
#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "support/serverfixture.h"
#include "windowsfixture.h"

namespace {

using Status = AnnounceState::Status;

class AnnounceOption : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    MakeWindows();
    form->RootPath = ServedDir();
    // Counted behind the window's own handler, as the host runs it.
    form->OnAnnounceChange = [this, window = form->OnAnnounceChange] {
      ++changes;
      if (window) window();
    };
  }
  std::string StoredLine() const {
    const std::string store = ReadProgramFile("ambrel.reg");
    const size_t at = store.find("\"Announce\"=");
    return at == std::string::npos ? std::string() : store.substr(at, store.find('\n', at) - at);
  }
  int changes = 0;
};

TEST_F(AnnounceOption, OkStoresTheBoxAndAppliesAChangeOnce) {
  const struct Step {
    const char* what;
    bool click;        // the user clicks the box
    bool newPort;      // and types a new port
    bool ok;           // OK, or else Cancel
    bool shownBefore;  // the box as the dialog opens
    bool after;
    Status status;
    int changes;
    const char* stored;  // "" while nothing was stored
  } steps[] = {
      {"unticked", true, false, true, true, false, Status::Off, 1, "\"Announce\"=dword:00000000"},
      {"OK unchanged", false, false, true, false, false, Status::Off, 0, "\"Announce\"=dword:00000000"},
      {"ticked and cancelled", true, false, false, false, false, Status::Off, 0, "\"Announce\"=dword:00000000"},
      {"ticked", true, false, true, false, true, Status::NotAvailable, 1, "\"Announce\"=dword:00000001"},
      {"OK unchanged again", false, false, true, true, true, Status::NotAvailable, 0, "\"Announce\"=dword:00000001"},
      {"unticked with a new port", true, true, true, true, false, Status::Off, 1, "\"Announce\"=dword:00000000"},
      {"ticked with a new port", true, true, true, false, true, Status::NotAvailable, 1,
       "\"Announce\"=dword:00000001"},
  };
  ASSERT_TRUE(form->Announce) << "on by default";
  ASSERT_EQ(form->Announcement().status, Status::NotAvailable);
  EXPECT_EQ(StoredLine(), "");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    changes = 0;
    const int port = s.newPort ? testsupport::FreePort() : form->ServerSocket1.LocalPort();
    RunOptions([&](TOptionsForm& d) {
      EXPECT_EQ(d.AnnounceCheckBox->isChecked(), s.shownBefore);
      if (s.click) ClickCheckBox(d.AnnounceCheckBox);
      TypeOver(d.PortEdit, QString::number(port));
      Click(s.ok ? d.OKButton : d.CancelButton);
    });
    EXPECT_EQ(form->Announce, s.after);
    EXPECT_EQ(form->Announcement().status, s.status);
    EXPECT_EQ(changes, s.changes);
    EXPECT_EQ(StoredLine(), s.stored);
    if (s.ok) {
      EXPECT_EQ(form->ServerSocket1.LocalPort(), port);
    }
  }
  EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(AnnounceOption, TheBoxIsNamedInBothLanguages) {
  const char* const names[2] = {"Объявлять в домашней сети", "Announce on the home network"};
  for (int language : {0, 1}) {
    SCOPED_TRACE(language);
    SwitchLanguage(language);
    RunOptions([&](TOptionsForm& d) {
      EXPECT_EQ(d.AnnounceCheckBox->text().toStdString(), names[language]);
      QAccessibleInterface* box = QAccessible::queryAccessibleInterface(d.AnnounceCheckBox);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text(QAccessible::Name).toStdString(), names[language]);
      EXPECT_TRUE(d.AnnounceCheckBox->isVisibleTo(d.TabSheet1));
      Click(d.CancelButton);
    });
  }
}

}  // namespace
