// The Options dialog's listing page box: loaded from ListingStyle, stored by
// OK, and served at once; Cancel leaves it; its caption and items in both languages.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "support/serverfixture.h"
#include "windowsfixture.h"

namespace {

class ListingOption : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    MakeWindows();
    form->RootPath = ServedDir();
  }
  std::string StoredLine() const {
    const std::string store = ReadProgramFile("ambrel.reg");
    const size_t at = store.find("\"ListingStyle\"=");
    return at == std::string::npos ? std::string() : store.substr(at, store.find('\n', at) - at);
  }
  std::string ServedPageStart() {
    testsupport::RawClient c;
    EXPECT_TRUE(c.Connect(form->ServerSocket1.LocalPort()));
    EXPECT_TRUE(c.Send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    const std::string answer = c.ReadUntilClose();
    return answer.substr(answer.find("\r\n\r\n") + 4, 15);
  }
};

TEST_F(ListingOption, OkStoresTheChoiceAndTheServerShowsItAtOnce) {
  const struct Step {
    const char* what;
    int key;  // the key pressed in the box, 0 for none
    bool ok;  // OK, or else Cancel
    int shownBefore;
    int32_t after;
    const char* stored;  // "" while nothing was stored
    const char* served;
  } steps[] = {
      {"classic picked and cancelled", Qt::Key_Up, false, 1, 1, "", "<!doctype html>"},
      {"classic picked", Qt::Key_Up, true, 1, 0, "\"ListingStyle\"=dword:00000000", "<html><head><ti"},
      {"OK unchanged", 0, true, 0, 0, "\"ListingStyle\"=dword:00000000", "<html><head><ti"},
      {"modern picked", Qt::Key_Down, true, 0, 1, "\"ListingStyle\"=dword:00000001", "<!doctype html>"},
  };
  ASSERT_EQ(form->ListingStyle, 1) << "a new install starts with the modern page";
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    RunOptions([&](TOptionsForm& d) {
      EXPECT_EQ(d.ListingStyleBox->currentIndex(), s.shownBefore);
      if (s.key) {
        d.ListingStyleBox->setFocus();
        QTest::keyClick(d.ListingStyleBox, static_cast<Qt::Key>(s.key));
      }
      Click(s.ok ? d.OKButton : d.CancelButton);
    });
    EXPECT_EQ(form->ListingStyle, s.after);
    EXPECT_EQ(StoredLine(), s.stored);
    EXPECT_EQ(ServedPageStart(), s.served);
  }
  // A value neither page stands for is shown (and served) as the classic one.
  form->ListingStyle = 5;
  RunOptions([&](TOptionsForm& d) {
    EXPECT_EQ(d.ListingStyleBox->currentIndex(), 0);
    Click(d.CancelButton);
  });
  EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(ListingOption, TheBoxSpeaksBothLanguages) {
  const char* const captions[2][3] = {{"Страница каталога:", "Классическая", "Современная"},
                                      {"Listing page:", "Classic", "Modern"}};
  for (int language : {0, 1}) {
    SCOPED_TRACE(language);
    SwitchLanguage(language);
    RunOptions([&](TOptionsForm& d) {
      EXPECT_EQ(d.ListingStyleLabel->text().toStdString(), captions[language][0]);
      EXPECT_EQ(d.ListingStyleBox->itemText(0).toStdString(), captions[language][1]);
      EXPECT_EQ(d.ListingStyleBox->itemText(1).toStdString(), captions[language][2]);
      EXPECT_EQ(d.ListingStyleLabel->buddy(), d.ListingStyleBox);
      EXPECT_TRUE(d.ListingStyleBox->isVisibleTo(d.TabSheet1));
      // The label's text ends before the box begins.
      EXPECT_LE(d.ListingStyleLabel->geometry().right(), d.ListingStyleBox->geometry().left());
      Click(d.CancelButton);
    });
  }
}

}  // namespace
