// The IP filtering tab: the character check, the list buttons and their
// prompts and warnings in both languages, and the test of one mask.
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "ui/ipfiltereditor.h"
#include "windowsfixture.h"

namespace {

// Checks the filtering rules at two levels: first the character check called directly, then the
// options dialog driven by clicks and scripted prompts. A dialog test puts its starting masks and
// flags on the form, and OnTab opens the dialog, runs the test's callback and presses OK. The
// input prompts take their answers from a list of steps in the order they open, while message
// boxes are recorded in boxes->shown and take replies from boxes->answers. Assertions then compare
// the form's mask list with what the user did. The form and the recorded boxes outlast a dialog
// run, so tests that loop reset them on each pass.
TEST(HasWrongChars, MasksAndAddressesTakeOnlyTheirCharacters) {
  // The two verdicts part over '-' and '*': "10.0-15.*.*" passes as a mask and fails as an
  // address. Arrangement is not judged, so "" and "..." pass both ways.
  struct Row {
    // Raw bytes rather than a QString, so a row can hold input that is not valid UTF-8, such as a
    // lone 0xE0.
    const char* text;
    bool wrongAsMask;
    bool wrongAsAddress;
  } rows[] = {
      {"", false, false},
      {"192.168.0.1", false, false},
      {"10.0-15.*.*", false, true},
      {"-", false, true},
      {"...", false, false},
      {"10.0.0. 1", true, true},
      {"10.a", true, true},
      {"10,1", true, true},
      {"\xD0\xB0", true, true},   // Cyrillic "а"
      {"\xE0", true, true},       // a byte that is not UTF-8
      {"1.2\x80", true, true},    // any byte from 0x80 up
      {"1+2", true, true},
  };
  // The second argument picks the rule: false judges the text as a mask, true as an address.
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row it
  // was.
  for (const Row& row : rows) {
    EXPECT_EQ(HasWrongChars(row.text, false), row.wrongAsMask) << row.text;
    EXPECT_EQ(HasWrongChars(row.text, true), row.wrongAsAddress) << row.text;
  }
}

// Fixture that turns filtering on before a dialog opens; with it off the list and its editing
// buttons are disabled and the clicks below would do nothing.
class IPFilterTab : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    // Has to come before the assignments, which go through form.
    MakeWindows();
    form->RootPath = ServedDir();
    form->UseIPFiltering = true;
  }
  // Opens the dialog on the IP filtering tab, lets user act, then presses OK.
  void OnTab(const std::function<void(TOptionsForm&)>& user, std::vector<ModalScript::Step> prompts = {}) {
    // The run is modal: it returns once the dialog has closed, so a test may read the form and the
    // recorded boxes right after OnTab.
    RunOptions(
        [&](TOptionsForm& d) {
          // Pages count from 0, so 2 is the third one, which holds the filter list.
          ShowTab(d.PageControl1, 2);
          user(d);
          // A failed ASSERT inside user leaves that callback alone, so this line still closes the
          // dialog. The check skips OK when the callback has closed it already.
          if (d.isVisible()) Click(d.OKButton);
        },
        std::move(prompts));
  }
};

// The texts the tab shows in one language. The tables below fill it by position, so a new or moved
// field must take the same place in both of them.
struct EditorTexts {
  // The value given to form->Language, not an index into the tables.
  int32_t language;
  const char* addCaption;
  const char* addPrompt;
  const char* editCaption;
  const char* editPrompt;
  const char* badCaption;
  const char* badText;
  const char* editNothingCaption;
  const char* removeNothingCaption;
  // Shared by Edit and Remove when no row is selected; just the two captions differ.
  const char* nothingText;
  const char* emptyCaption;
  const char* emptyText;
  const char* clearCaption;
  const char* clearText;
};

const EditorTexts kRussian = {
    0,
    "Добавление диапазона IP",
    "Введите маску IP-адресов:",
    "Изменение диапазона IP",
    "Отредактируйте маску IP-адресов:",
    "Не могу принять такую маску!",
    "В маске есть недопустимый(е) символ(ы)\n(например, Пробел или что-то другое).\nПожалуйста, удалите их все.",
    "Что изменять-то?",
    "Не знаю, что удалять",
    "Не выделен ни один из диапазонов!",
    "Нечего удалять!",
    "Список диапазонов IP пуст",
    "Очистка списка",
    "Будут удалены все показанные диапазоны!\nПодтверждаете?",
};
// Box and prompt texts are compared whole, so the backticks and the spelling count: a change here
// must go together with one in the dialog.
const EditorTexts kEnglish = {
    1,
    "Adding an IP range",
    "Specify IP address mask:",
    "Editing an IP range",
    "Change IP address mask:",
    "Can`t accept this mask!",
    "Non-acceptable symbol(s) present in mask\n(e.g. Space or something other).\nPlease delete all of those.",
    "What to edit?",
    "Dont know what to remove",
    "No one of ranges is selected!",
    "There`s no thing to remove!",
    "IP ranges list is empty",
    "Clearing the list",
    "All ranges shown will be removed!\nDo You confirm?",
};

// Prompt captions and values are seen as QString, so the UTF-8 tables are converted for them; box
// texts are compared with the tables directly.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

TEST_F(IPFilterTab, RefusedMaskIsOfferedAgainInTheConfiguredLanguage) {
  // A language value of 7, outside the two tables, is expected to bring the English texts.
  EditorTexts other = kEnglish;
  other.language = 7;
  for (const EditorTexts& t : {kRussian, kEnglish, other}) {
    SCOPED_TRACE(t.language);
    form->Language = t.language;
    // OK stored the longer list on the previous pass, so the starting list is set again.
    form->WrongIPs = {"1.1.1.1"};
    boxes->shown.clear();
    std::vector<PromptSeen> seen;
    OnTab(
        [&](TOptionsForm& d) {
          // The pending language choice does not matter.
          d.Language->setCurrentIndex(t.language == 0 ? 1 : 0);
          // This single click opens all three prompts: a refused mask brings the prompt back until
          // the text is accepted or the prompt is cancelled.
          Click(d.IPFilterAdd);
          // Puts the choice back before OK, which would otherwise take the pending one as the new
          // language. A value such as 7 has no row in the list, hence -1, no selection.
          d.Language->setCurrentIndex(t.language < 0 || t.language > 1 ? -1 : t.language);
        },
        {TypeIntoPrompt(QStringLiteral("10.0.0. 1"), &seen), TypeIntoPrompt(Q("10.0.0.1ж"), &seen),
         TypeIntoPrompt(QStringLiteral("10.0.0.1"), &seen)});
    // ASSERT rather than EXPECT, because the lines below index into seen.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].caption, Q(t.addCaption));
    EXPECT_EQ(seen[0].prompt, Q(t.addPrompt));
    EXPECT_EQ(seen[0].value, QString());
    EXPECT_EQ(seen[1].value, QStringLiteral("10.0.0. 1")) << "the refused text comes back for correction";
    // With everything selected, typing replaces the refused text instead of adding to it.
    EXPECT_TRUE(seen[1].allSelected);
    EXPECT_EQ(seen[1].maxLength, 255);
    EXPECT_EQ(seen[2].value, Q("10.0.0.1ж"));
    // Two of the three texts are refused, one for its space and one for its Cyrillic letter, so
    // there are two warnings.
    ASSERT_EQ(boxes->shown.size(), 2u);
    for (const testsupport::ShownBox& box : boxes->shown) {
      EXPECT_EQ(box.caption, t.badCaption);
      EXPECT_EQ(box.text, t.badText);
      EXPECT_EQ(box.flags, platform::MB_ICONWARNING);
    }
    // The accepted mask goes after the existing one, and the two refused texts leave no entry.
    EXPECT_EQ(form->WrongIPs, (std::vector<std::string>{"1.1.1.1", "10.0.0.1"}));
  }
}

TEST_F(IPFilterTab, AddAcceptsAnyArrangementAndTheEmptyMaskAndCancelChangesNothing) {
  form->WrongIPs = {"5.5.5.5"};
  // Five clicks use six steps: the first four take one each, and the fifth takes "1 2", which is
  // refused, and then the cancel of the prompt that comes back.
  OnTab([&](TOptionsForm& d) { for (int i = 0; i < 5; ++i) Click(d.IPFilterAdd); },
        {TypeIntoPrompt(QStringLiteral("-")), TypeIntoPrompt(QStringLiteral("...")), TypeIntoPrompt(QString()),
         CancelPrompt(),
         // Cancelling after a refusal leaves the list as it was too.
         TypeIntoPrompt(QStringLiteral("1 2")), CancelPrompt()});
  // An accepted empty prompt adds an empty mask, unlike a cancelled one, which adds nothing.
  EXPECT_EQ(form->WrongIPs, (std::vector<std::string>{"5.5.5.5", "-", "...", ""}));
  // The one box is the refusal of "1 2"; cancelling raises none.
  EXPECT_EQ(boxes->shown.size(), 1u);
}

TEST_F(IPFilterTab, EditReplacesTheSelectedMaskInPlaceAlsoByDoubleClick) {
  form->WrongIPs = {"1.1.1.1", "2.2.2.2", "3.3.3.3"};
  std::vector<PromptSeen> seen;
  OnTab(
      [&](TOptionsForm& d) {
        QListWidget* list = d.IPFiltersListBox;
        // The clicks below take their positions from visualItemRect and would follow another
        // height, so the fixed row height is checked for its own sake.
        EXPECT_EQ(list->visualItemRect(list->item(0)).height(), 14);
        // visualItemRect gives viewport coordinates, so the events go to the viewport and not to
        // the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        Click(d.IPFilterEdit);
        // The double click needs no Edit button: it opens the prompt with the mask of the row
        // under the mouse.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
      },
      {TypeIntoPrompt(QStringLiteral("2.2.2.*"), &seen), CancelPrompt(&seen)});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].caption, Q(kEnglish.editCaption));
  EXPECT_EQ(seen[0].prompt, Q(kEnglish.editPrompt));
  EXPECT_EQ(seen[0].value, QStringLiteral("2.2.2.2"));
  EXPECT_TRUE(seen[0].allSelected);
  EXPECT_EQ(seen[1].value, QStringLiteral("3.3.3.3"));
  // The new mask keeps the second place, and the cancelled edit leaves the third mask as it was.
  EXPECT_EQ(form->WrongIPs, (std::vector<std::string>{"1.1.1.1", "2.2.2.*", "3.3.3.3"}));
}

TEST_F(IPFilterTab, RemoveDeletesTheSelectedMaskAndClearAsksFirst) {
  form->WrongIPs = {"1.1.1.1", "2.2.2.2", "3.3.3.3"};
  // Replies are used in order: the first Clear gets No, the second Yes.
  boxes->answers = {platform::IDNO, platform::IDYES};
  OnTab([&](TOptionsForm& d) {
    QListWidget* list = d.IPFiltersListBox;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    Click(d.IPFilterRemove);
    ASSERT_EQ(list->count(), 2);
    // Removing row 0 moves the next mask up into its place.
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("2.2.2.2"));
    Click(d.IPFiltersClear);
    EXPECT_EQ(list->count(), 2) << "answered No";
    Click(d.IPFiltersClear);
    EXPECT_EQ(list->count(), 0) << "answered Yes";
  });
  // Both boxes come from Clear; Remove deletes without asking.
  ASSERT_EQ(boxes->shown.size(), 2u);
  EXPECT_EQ(boxes->shown[0].caption, kEnglish.clearCaption);
  EXPECT_EQ(boxes->shown[0].text, kEnglish.clearText);
  EXPECT_EQ(boxes->shown[0].flags, platform::MB_ICONQUESTION | platform::MB_YESNO);
  EXPECT_TRUE(form->WrongIPs.empty());
}

TEST_F(IPFilterTab, NothingSelectedOrEmptyListIsRefusedInEitherLanguage) {
  for (const EditorTexts& t : {kRussian, kEnglish}) {
    SCOPED_TRACE(t.language);
    form->Language = t.language;
    form->WrongIPs = {"1.1.1.1"};
    boxes->shown.clear();
    // One reply is enough, since of the four clicks just the first Clear asks a question; the
    // others bring warnings.
    boxes->answers = {platform::IDYES};
    OnTab([&](TOptionsForm& d) {
      Click(d.IPFilterEdit);
      Click(d.IPFilterRemove);
      // The first Clear finds one mask, asks and empties the list, so the second finds nothing to
      // remove.
      Click(d.IPFiltersClear);
      Click(d.IPFiltersClear);
    });
    ASSERT_EQ(boxes->shown.size(), 4u);
    EXPECT_EQ(boxes->shown[0].caption, t.editNothingCaption);
    EXPECT_EQ(boxes->shown[0].text, t.nothingText);
    EXPECT_EQ(boxes->shown[1].caption, t.removeNothingCaption);
    EXPECT_EQ(boxes->shown[1].text, t.nothingText);
    EXPECT_EQ(boxes->shown[2].caption, t.clearCaption);
    EXPECT_EQ(boxes->shown[3].caption, t.emptyCaption);
    EXPECT_EQ(boxes->shown[3].text, t.emptyText);
    EXPECT_EQ(boxes->shown[3].flags, platform::MB_ICONWARNING);
  }
}

TEST_F(IPFilterTab, FilteringOffGreysTheListButNotTheTestButton) {
  // Colours are read from the running palette, so the test does not depend on the desktop theme.
  const QColor window = QApplication::palette().color(QPalette::Base);
  const QColor buttonFace = QApplication::palette().color(QPalette::Button);
  form->WrongIPs = {"1.1.1.1"};
  OnTab([&](TOptionsForm& d) {
    EXPECT_TRUE(d.IPFiltersListBox->isEnabled());
    EXPECT_EQ(d.IPFiltersListBox->palette().color(QPalette::Base), window);
    ClickCheckBox(d.UseIPFilteringCheckBox);
    EXPECT_FALSE(d.IPFiltersListBox->isEnabled());
    // The Disabled group is the one a disabled list is painted with, so the grey is looked up
    // there.
    EXPECT_EQ(d.IPFiltersListBox->palette().color(QPalette::Disabled, QPalette::Base), buttonFace);
    for (QPushButton* b : {d.IPFilterAdd, d.IPFilterEdit, d.IPFilterRemove, d.IPFiltersClear})
      EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(d.TestipfiltButton->isEnabled());
    ClickCheckBox(d.UseIPFilteringCheckBox);
    EXPECT_TRUE(d.IPFilterAdd->isEnabled());
    // Third click on the box: off, on, off again. OK therefore has to store filtering as off.
    ClickCheckBox(d.UseIPFilteringCheckBox);
  });
  EXPECT_FALSE(form->UseIPFiltering);
  // Switching filtering off keeps the masks for later use.
  EXPECT_EQ(form->WrongIPs, std::vector<std::string>{"1.1.1.1"});

  // Loaded with filtering off, the dialog opens greyed.
  RunOptions([&](TOptionsForm& d) {
    EXPECT_FALSE(d.IPFilterAdd->isEnabled());
    EXPECT_FALSE(d.IPFiltersListBox->isEnabled());
    Click(d.CancelButton);
  });
}

TEST_F(IPFilterTab, TestButtonRefusesWrongCharactersInEnglishOnly) {
  // With Russian configured, the test button's texts below are still the English ones.
  form->Language = 0;
  struct Row {
    // The first row types one text because its '*' is refused as an address, before a mask is
    // asked for.
    std::vector<QString> typed;  // address, then mask
    const char* text;
  } rows[] = {
      {{QStringLiteral("10.0.0.*")}, "This is not a valid [fake] IP"},
      {{QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.x")}, "Wrong characters found in this [fake] IP range"},
  };
  for (const Row& row : rows) {
    boxes->shown.clear();
    std::vector<PromptSeen> seen;
    std::vector<ModalScript::Step> prompts;
    for (const QString& t : row.typed) prompts.push_back(TypeIntoPrompt(t, &seen));
    OnTab([&](TOptionsForm& d) { Click(d.TestipfiltButton); }, std::move(prompts));
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, "Can`t test");
    EXPECT_EQ(boxes->shown[0].text, row.text);
    EXPECT_EQ(boxes->shown[0].flags, platform::MB_ICONWARNING);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].caption, QStringLiteral("enter [fake] IP"));
    EXPECT_EQ(seen[0].prompt, QString());
    // True for the second row alone, whose address passes and so leads on to the mask prompt.
    if (seen.size() > 1) {
      EXPECT_EQ(seen[1].caption, QStringLiteral("enter [fake] IP filtering mask"));
    }
  }
}

TEST_F(IPFilterTab, TestButtonShowsTheResultOfTheTypedMask) {
  form->WrongIPs = {"10.*"};
  struct Row {
    QString address;
    QString mask;
    const char* result;
  } rows[] = {
      {QStringLiteral("192.168.0.7"), QStringLiteral("192.168.0.*"), "TForm1::TestWrongIP()==true (denied IP)"},
      {QStringLiteral("192.168.1.7"), QStringLiteral("192.168.0.*"), "TForm1::TestWrongIP()==false (allowed IP)"},
      // The list is not consulted.
      {QStringLiteral("10.0.0.1"), QStringLiteral("11"), "TForm1::TestWrongIP()==false (allowed IP)"},
  };
  for (const Row& row : rows) {
    boxes->shown.clear();
    OnTab([&](TOptionsForm& d) { Click(d.TestipfiltButton); },
          {TypeIntoPrompt(row.address), TypeIntoPrompt(row.mask)});
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, "Test result");
    EXPECT_EQ(boxes->shown[0].text, row.result) << row.address.toStdString() << " " << row.mask.toStdString();
    EXPECT_EQ(boxes->shown[0].flags, platform::MB_ICONINFORMATION);
  }
}

TEST_F(IPFilterTab, CancelledTestPromptsTestTheEmptyAddressAndLogIt) {
  // Works with filtering off too.
  form->UseIPFiltering = false;
  // Cancelling the first prompt does not end the test: the second still opens, so two steps are
  // needed, and an empty address is then judged.
  OnTab([&](TOptionsForm& d) { Click(d.TestipfiltButton); }, {CancelPrompt(), CancelPrompt()});
  ASSERT_EQ(boxes->shown.size(), 1u);
  EXPECT_EQ(boxes->shown[0].text, "TForm1::TestWrongIP()==true (denied IP)");
  const std::string log = ReadProgramFile("ambrel.log");
  // The line break directly after the colon and space shows that the logged address is empty.
  EXPECT_NE(log.find("Strange IP address discovered: \n"), std::string::npos) << log;
}

}  // namespace
