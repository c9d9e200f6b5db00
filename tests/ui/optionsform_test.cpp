// The Options dialog driven as a user would: controls loaded from the
// configuration on each opening, OK's checks, what OK stores and switches, Cancel.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include "access/password.h"
#include "support/rawclient.h"
#include "support/scopedenv.h"
#include "ui/sharedfolder.h"
#include "windowsfixture.h"

namespace {

// Base of the dialog tests here, PasswordOption and RootField included. A test sets fields on
// form, then passes RunOptions a function that works on the open dialog and ends by closing it.
// RunOptions returns the dialog result, after which form, the store file and the recorded message
// boxes are compared.
class OptionsDialog : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    MakeWindows();
    // An existing folder, so OK passes the root check unless a test types something else.
    form->RootPath = ServedDir();
  }
};

TEST_F(OptionsDialog, ControlsAtTheirPlaces) {
  struct Row {
    const char* name;
    // Left, top, width and height, relative to the control's parent. The log and filter controls
    // are therefore measured from their own tab page and not from the dialog, which is why their
    // values overlap those of the Main tab.
    QRect place;
  } rows[] = {
      {"PageControl1", {2, 3, 499, 452}},
      {"OKButton", {160, 466, 75, 25}},
      {"CancelButton", {276, 466, 75, 25}},
      {"RootPath", {206, 14, 189, 21}},
      {"BrowseButton", {399, 13, 78, 23}},
      {"Language", {206, 49, 145, 21}},
      {"PortEdit", {412, 49, 65, 21}},
      {"ShowStatCheckBox", {34, 87, 348, 17}},
      {"ShowCatContCheckBox", {34, 116, 426, 17}},
      {"IndexCssURL", {289, 131, 187, 21}},
      {"HideOnStartCheckBox", {34, 155, 348, 17}},
      {"SendServerHeaderCheckBox", {34, 183, 348, 17}},
      {"StartWithSessionCheckBox", {34, 211, 426, 17}},
      {"AuthOnCheckBox", {34, 239, 240, 17}},
      {"PasswordEdit", {289, 237, 187, 21}},
      {"AnnounceCheckBox", {34, 291, 426, 17}},
      {"ZipFoldersCheckBox", {34, 319, 426, 17}},
      {"ListingStyleBox", {206, 347, 145, 21}},
      {"UploadCheckBox", {34, 381, 168, 17}},
      {"UploadDirEdit", {206, 379, 189, 21}},
      {"UploadBrowseButton", {399, 378, 78, 23}},
      {"DlnaCheckBox", {34, 407, 426, 17}},
      {"LogSessionsCheckBox", {31, 33, 388, 17}},
      {"LogConnectsCheckBox", {31, 61, 388, 17}},
      {"LogFilesCheckBox", {31, 89, 388, 17}},
      {"LogHeadersCheckBox", {31, 116, 388, 17}},
      {"LogDebugCheckBox", {31, 142, 388, 17}},
      {"LogRemoteHostsCheckBox", {31, 168, 388, 17}},
      {"TestipfiltButton", {469, 3, 19, 19}},
      {"UseIPFilteringCheckBox", {17, 23, 429, 17}},
      {"IPFiltersListBox", {22, 54, 251, 119}},
      {"IPFilterAdd", {277, 59, 212, 25}},
      {"IPFilterEdit", {277, 86, 212, 25}},
      {"IPFilterRemove", {277, 113, 212, 25}},
      {"IPFiltersClear", {277, 140, 212, 25}},
  };
  for (const Row& row : rows) {
    auto* control = options->findChild<QWidget*>(QString::fromLatin1(row.name));
    ASSERT_NE(control, nullptr) << row.name;
    EXPECT_EQ(control->geometry(), row.place) << row.name;
  }
  // Focus order of the Main tab.
  QWidget* expected[] = {options->RootPath,           options->BrowseButton,       options->Language,
                         options->PortEdit,           options->ShowStatCheckBox,   options->ShowCatContCheckBox,
                         options->HideOnStartCheckBox, options->SendServerHeaderCheckBox,
                         options->StartWithSessionCheckBox, options->IndexCssURL,
                         options->AuthOnCheckBox,     options->PasswordEdit};
  // Twelve controls give eleven neighbouring pairs. The focus chain also holds widgets that take
  // no focus, such as labels, so the inner loop walks past those before comparing. The order is
  // not simply top to bottom: IndexCssURL follows StartWithSessionCheckBox although it sits higher
  // on the page.
  for (size_t i = 0; i + 1 < std::size(expected); ++i) {
    QWidget* next = expected[i]->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
    EXPECT_EQ(next, expected[i + 1]) << expected[i]->objectName().toStdString() << " -> "
                                     << next->objectName().toStdString() << " " << next->metaObject()->className();
  }
  // The tab's last rows are its last stops too, top to bottom: from a control of the Main tab to the Logs tab.
  QWidget* beforeAnnounce = options->AnnounceCheckBox->previousInFocusChain();
  while (beforeAnnounce->focusPolicy() == Qt::NoFocus) beforeAnnounce = beforeAnnounce->previousInFocusChain();
  // Asks only that the stop before the announce box is on the Main tab, not which control it is.
  EXPECT_EQ(beforeAnnounce->parentWidget(), options->TabSheet1) << beforeAnnounce->objectName().toStdString();
  QWidget* afterAnnounce = options->AnnounceCheckBox->nextInFocusChain();
  while (afterAnnounce->focusPolicy() == Qt::NoFocus) afterAnnounce = afterAnnounce->nextInFocusChain();
  EXPECT_EQ(afterAnnounce, options->ZipFoldersCheckBox) << afterAnnounce->objectName().toStdString();
  QWidget* afterZip = options->ZipFoldersCheckBox->nextInFocusChain();
  while (afterZip->focusPolicy() == Qt::NoFocus) afterZip = afterZip->nextInFocusChain();
  EXPECT_EQ(afterZip, options->ListingStyleBox) << afterZip->objectName().toStdString();
  QWidget* afterListing = options->ListingStyleBox->nextInFocusChain();
  while (afterListing->focusPolicy() == Qt::NoFocus) afterListing = afterListing->nextInFocusChain();
  EXPECT_EQ(afterListing, options->UploadCheckBox) << afterListing->objectName().toStdString();
  // Here the direct neighbours are compared, with no skipping: not even a label may stand between
  // the upload box, its edit and its browse button in the chain.
  EXPECT_EQ(options->UploadCheckBox->nextInFocusChain(), options->UploadDirEdit);
  EXPECT_EQ(options->UploadDirEdit->nextInFocusChain(), options->UploadBrowseButton);
  QWidget* afterUploads = options->UploadBrowseButton->nextInFocusChain();
  while (afterUploads->focusPolicy() == Qt::NoFocus) afterUploads = afterUploads->nextInFocusChain();
  EXPECT_EQ(afterUploads, options->DlnaCheckBox) << afterUploads->objectName().toStdString();
  QWidget* afterRows = options->DlnaCheckBox->nextInFocusChain();
  while (afterRows->focusPolicy() == Qt::NoFocus) afterRows = afterRows->nextInFocusChain();
  // The chain runs on through pages that are not in front, so the last control of the Main tab is
  // followed by the first one of the Logs tab.
  EXPECT_EQ(afterRows, options->LogSessionsCheckBox) << afterRows->objectName().toStdString();
  EXPECT_FALSE(options->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(options->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(options->OKButton->isDefault());
  // The page control grows with the dialog; the buttons stay where they are.
  RunOptions([&](TOptionsForm& d) {
    // Its top-left corner stays; it grows as the dialog does.
    EXPECT_EQ(d.PageControl1->pos(), QPoint(2, 3));
    // Taken before the resize so that growth is measured against the real opening size. From the
    // 499 by 452 listed above, 40 and 30 more give 539 by 482.
    const QSize before = d.PageControl1->size();
    d.resize(d.width() + 40, d.height() + 30);
    // Lets the event loop run, so that the resize has taken effect on the children before they are
    // measured.
    QTest::qWait(20);
    EXPECT_EQ(d.PageControl1->pos(), QPoint(2, 3));
    EXPECT_EQ(d.PageControl1->size(), before + QSize(40, 30));
    EXPECT_EQ(d.OKButton->geometry(), QRect(160, 466, 75, 25));
    Click(d.CancelButton);
  });
}

// Off, the field suggests the root's Uploads folder unticked and stores
// nothing; ticked, the folder is made when missing and stored as typed.
TEST_F(OptionsDialog, UploadFolderSuggestedOffThenTickedAndMade) {
  // An empty UploadDir is the configuration's way of saying that uploads are off; there is no
  // separate flag in this test.
  form->UploadDir.clear();
  std::string suggested;
  RunOptions([&](TOptionsForm& d) {
    EXPECT_FALSE(d.UploadCheckBox->isChecked());
    EXPECT_FALSE(d.UploadDirEdit->isEnabled());
    EXPECT_FALSE(d.UploadBrowseButton->isEnabled());
    suggested = d.UploadDirEdit->text().toStdString();
    Click(d.OKButton);
  });
  // The suggestion joins the root and the folder name with a backslash even when the root is
  // written with slashes: "/srv/site" gives "/srv/site\Uploads".
  EXPECT_EQ(suggested, ServedDir() + "\\Uploads");
  EXPECT_EQ(form->UploadDir, "");
  // Pressing OK with the box unticked must not create the folder that was merely suggested.
  EXPECT_FALSE(std::filesystem::exists(ServedDir() + "/Uploads"));

  const std::string wanted = ServedDir() + "/in/coming";
  RunOptions([&](TOptionsForm& d) {
    ClickCheckBox(d.UploadCheckBox);
    EXPECT_TRUE(d.UploadDirEdit->isEnabled());
    d.UploadDirEdit->setText(QString::fromStdString(wanted));
    Click(d.OKButton);
  });
  EXPECT_EQ(form->UploadDir, wanted);
  EXPECT_TRUE(std::filesystem::is_directory(wanted));
  // Shown again as stored, ticked.
  RunOptions([&](TOptionsForm& d) {
    EXPECT_TRUE(d.UploadCheckBox->isChecked());
    EXPECT_EQ(d.UploadDirEdit->text().toStdString(), wanted);
    // Unticking clears the stored path, so the folder typed earlier is not remembered in
    // UploadDir.
    ClickCheckBox(d.UploadCheckBox);
    Click(d.OKButton);
  });
  EXPECT_EQ(form->UploadDir, "");
}

TEST_F(OptionsDialog, RootPathLosesOneTrailingBackslashAndMustExist) {
  struct Row {
    const char* name;
    std::string typed;
    // Serves two checks: for a refused row it is compared with the edit, and for an accepted one
    // with form->RootPath, as the dialog has closed by then.
    std::string editAfter;  // what the edit shows after OK
    bool accepted;
    bool asked = false;  // the whole file system: OK asks first (answered yes)
  };
  const std::string served = ServedDir();
  // Builds the backslash form of the served folder: "/srv/www" becomes "C:\srv\www". Both
  // spellings name the same folder and both must be accepted, each stored as it was typed.
  std::string programForm = "C:" + served;
  for (char& c : programForm)
    if (c == '/') c = '\\';
  // A root named outside any single-byte code page is taken as its UTF-8.
  const std::string family = served + "/\xE5\xAE\xB6\xE6\x97\x8F\xE3\x81\xAE\xE5\x86\x99\xE7\x9C\x9F";
  // The two rows with this name expect acceptance, so the folder has to exist first.
  ASSERT_TRUE(std::filesystem::create_directory(family));
  // One trailing backslash goes, whatever the outcome. "C:\" becomes "C:", the whole file system,
  // and brings the question; two backslashes leave one, which is still accepted; the missing
  // folder loses its backslash in the edit although OK refuses it.
  const Row rows[] = {
      {"CJK directory", family, family, true},
      {"CJK directory in program form", programForm + "\\\xE5\xAE\xB6\xE6\x97\x8F\xE3\x81\xAE\xE5\x86\x99\xE7\x9C\x9F",
       programForm + "\\\xE5\xAE\xB6\xE6\x97\x8F\xE3\x81\xAE\xE5\x86\x99\xE7\x9C\x9F", true},
      {"drive and backslash", "C:\\", "C:", true, true},
      {"directory and backslash", served + "\\", served, true},
      {"two backslashes lose one", served + "\\\\", served + "\\", true},
      {"program form of a directory", programForm, programForm, true},
      {"missing directory", served + "/missing\\", served + "/missing", false},
      {"empty", "", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No row types this value, so a changed RootPath proves that OK copied and an unchanged one
    // that it did not. The boxes are emptied for each row as well, because they are counted below.
    form->RootPath = "C:\\before";
    form->Language = 1;
    boxes->shown.clear();
    const int result = RunOptions([&](TOptionsForm& d) {
      // Moves away from the Main tab, so that a refusal has to bring it back to pass the check
      // inside the block.
      ShowTab(d.PageControl1, 1);
      TypeOver(d.RootPath, QString::fromStdString(row.typed));
      Click(d.OKButton);
      // An accepted OK has already closed the dialog and skips this block. After a refusal it is
      // still open, and Cancel closes it, which is where the Rejected result below comes from.
      if (d.isVisible()) {
        EXPECT_EQ(d.RootPath->text().toStdString(), row.editAfter);
        EXPECT_EQ(d.PageControl1->currentWidget(), d.TabSheet1) << "refusal shows the Main tab";
        Click(d.CancelButton);
      }
    });
    if (row.accepted) {
      EXPECT_EQ(result, QDialog::Accepted);
      EXPECT_EQ(form->RootPath, row.editAfter);
      // The question about sharing everything is the one box an accepted root may bring; the other
      // accepted rows must show none.
      ASSERT_EQ(boxes->shown.size(), row.asked ? 1u : 0u);
      if (row.asked) {
        EXPECT_EQ(boxes->shown[0].caption, "SHARE EVERY FILE?");
      }
    } else {
      EXPECT_EQ(result, QDialog::Rejected);
      EXPECT_EQ(form->RootPath, "C:\\before") << "a refusal copies nothing";
      ASSERT_EQ(boxes->shown.size(), 1u);
      EXPECT_EQ(boxes->shown[0].caption, "WRONG ROOT PATH");
      EXPECT_EQ(boxes->shown[0].text, "Specified path must exist!");
      EXPECT_EQ(boxes->shown[0].flags, platform::MB_ICONWARNING);
    }
  }
}

TEST_F(OptionsDialog, WarningsFollowTheConfiguredLanguageNotThePendingChoice) {
  // The third row uses a language outside 0 and 1 and expects the English warnings, so English is
  // what an unknown value falls back to.
  struct Row {
    int32_t language;
    const char* rootCaption;
    const char* rootText;
    const char* cssCaption;
    const char* cssText;
  } rows[] = {
      {0, "НЕВЕРНЫЙ КОРНЕВОЙ КАТАЛОГ", "Указанный путь должен существовать!", "НЕВЕРНЫЙ URL CSS-ФАЙЛА ДЛЯ ИНДЕКС-СТРАНИЦ",
       "Вы не можете вводить локальные пути в этот URL!\nURL должен быть АДРЕСОМ ИНТЕРНЕТ.\n"
       "Просьба прочесть РУКОВОДСТВО ПОЛЬЗОВАТЕЛЯ."},
      {1, "WRONG ROOT PATH", "Specified path must exist!", "WRONG URL OF CSS-FILE FOR INDEX-PAGES",
       "You cannot enter local file paths in this URL!\nThe URL should be an INTERNET ADDRESS.\n"
       "Please read USER`S MANUAL."},
      {7, "WRONG ROOT PATH", "Specified path must exist!", "WRONG URL OF CSS-FILE FOR INDEX-PAGES",
       "You cannot enter local file paths in this URL!\nThe URL should be an INTERNET ADDRESS.\n"
       "Please read USER`S MANUAL."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    form->Language = row.language;
    boxes->shown.clear();
    RunOptions([&](TOptionsForm& d) {
      // The pending choice is the other language; the warnings ignore it.
      d.Language->setCurrentIndex(row.language == 0 ? 1 : 0);
      // One opening provokes both warnings. The first OK meets the missing root; the root is then
      // corrected so that the second OK has just the stylesheet URL to object to. The boxes
      // therefore come in that order, root at 0 and stylesheet at 1.
      TypeOver(d.RootPath, QStringLiteral("/no/such/directory"));
      Click(d.OKButton);
      TypeOver(d.RootPath, QString::fromStdString(ServedDir()));
      TypeOver(d.IndexCssURL, QStringLiteral("C:/styles/index.css"));
      Click(d.OKButton);
      EXPECT_TRUE(d.isVisible());
      Click(d.CancelButton);
    });
    ASSERT_EQ(boxes->shown.size(), 2u);
    EXPECT_EQ(boxes->shown[0].caption, row.rootCaption);
    EXPECT_EQ(boxes->shown[0].text, row.rootText);
    EXPECT_EQ(boxes->shown[1].caption, row.cssCaption);
    EXPECT_EQ(boxes->shown[1].text, row.cssText);
    EXPECT_EQ(boxes->shown[1].flags, platform::MB_ICONWARNING);
    // Cancel also drops the pending choice, so even the value 7 is left as it was.
    EXPECT_EQ(form->Language, row.language);
  }
}

TEST_F(OptionsDialog, StylesheetUrlRefusedOrAccepted) {
  // The rows mark out the rule. Refused are a colon straight after a first letter, as in "c:", and
  // a backslash, even a single one inside "/styles\index.css". "ab:c" has its colon in third place
  // and passes, as does "http:". An empty URL is accepted as well.
  struct Row {
    const char* url;
    bool accepted;
  } rows[] = {
      {"C:/styles/index.css", false},
      {"c:", false},
      {"\\\\server\\share\\index.css", false},
      {"/styles\\index.css", false},
      {"", true},
      {"/index.css", true},
      {"http://www.example.org/index.css", true},
      {"ab:c", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    // Differs from every row's URL, so that a refusal which copied the new value could not go
    // unnoticed.
    form->IndexCssURL = "/before.css";
    // Checked and stored even while the catalog listing is off and the edit disabled.
    form->ShowCatCont = false;
    boxes->shown.clear();
    RunOptions([&](TOptionsForm& d) {
      EXPECT_FALSE(d.IndexCssURL->isEnabled());
      // Set directly, because a disabled edit takes no typing.
      d.IndexCssURL->setText(QString::fromUtf8(row.url));
      ShowTab(d.PageControl1, 2);
      Click(d.OKButton);
      if (d.isVisible()) {
        EXPECT_EQ(d.PageControl1->currentWidget(), d.TabSheet1);
        Click(d.CancelButton);
      }
    });
    if (row.accepted) {
      EXPECT_TRUE(boxes->shown.empty());
      EXPECT_EQ(form->IndexCssURL, row.url);
    } else {
      ASSERT_EQ(boxes->shown.size(), 1u);
      EXPECT_EQ(boxes->shown[0].caption, "WRONG URL OF CSS-FILE FOR INDEX-PAGES");
      EXPECT_EQ(form->IndexCssURL, "/before.css");
    }
  }
}

TEST_F(OptionsDialog, FormShowLoadsEveryFieldAndOkCopiesEveryControlBack) {
  // The fields get a mix of true and false, and the clicks then invert each box. A control wired
  // to the wrong field, or left out in either direction, gives a wrong value in the checks after
  // OK.
  form->Language = 1;
  form->ShowStat = true;
  form->ShowCatCont = true;
  form->HideOnStart = false;
  form->LogSessions = true;
  form->LogConnects = true;
  form->LogFiles = false;
  form->LogHeaders = false;
  form->LogDebug = false;
  form->LogRemoteHosts = false;
  form->UseIPFiltering = true;
  form->WrongIPs = {"10.0.0.*", "192.168"};
  form->SendServerHeader = false;
  form->IndexCssURL = "/a.css";
  // Placeholder texts for both statistics lines, so that the "--" expected after OK must have been
  // written by it.
  form->StatLabel1->setText(QStringLiteral("TOTAL"));
  form->StatLabel2->setText(QStringLiteral("active"));
  // A marker for the language switch: switching would write "Hide" over it. Finding it unchanged
  // at the end shows that OK with the same language leaves the captions alone.
  form->HideButton->setText(QStringLiteral("untouched"));

  RunOptions([&](TOptionsForm& d) {
    EXPECT_EQ(d.RootPath->text().toStdString(), ServedDir());
    EXPECT_EQ(d.Language->currentIndex(), 1);
    EXPECT_TRUE(d.ShowStatCheckBox->isChecked());
    EXPECT_TRUE(d.UseIPFilteringCheckBox->isChecked());
    // Fatal, since item(1) is null on a shorter list. Inside the lambda it leaves just the lambda
    // and not the whole test.
    ASSERT_EQ(d.IPFiltersListBox->count(), 2);
    EXPECT_EQ(d.IPFiltersListBox->item(1)->text(), QStringLiteral("192.168"));
    EXPECT_EQ(d.IndexCssURL->text(), QStringLiteral("/a.css"));
    // Flip every check box.
    EXPECT_TRUE(d.AnnounceCheckBox->isChecked());
    // Announce, ZipFolders and Dlna are not set above, so their ticks come from the values the
    // configuration starts with, and the clicks below turn them off.
    EXPECT_TRUE(d.ZipFoldersCheckBox->isChecked());
    EXPECT_TRUE(d.DlnaCheckBox->isChecked());
    for (QCheckBox* box : {d.ShowStatCheckBox, d.ShowCatContCheckBox, d.HideOnStartCheckBox,
                           d.SendServerHeaderCheckBox, d.AnnounceCheckBox, d.ZipFoldersCheckBox, d.DlnaCheckBox})
      ClickCheckBox(box);
    ShowTab(d.PageControl1, 1);
    for (QCheckBox* box : {d.LogSessionsCheckBox, d.LogConnectsCheckBox, d.LogFilesCheckBox, d.LogHeadersCheckBox,
                           d.LogDebugCheckBox, d.LogRemoteHostsCheckBox})
      ClickCheckBox(box);
    ShowTab(d.PageControl1, 2);
    ClickCheckBox(d.UseIPFilteringCheckBox);
    // By now ShowCatContCheckBox has been clicked off, which disables this edit, so the text is
    // set and not typed. OK must store it all the same.
    d.IndexCssURL->setText(QStringLiteral("http://www.example.org/b.css"));
    Click(d.OKButton);
  });

  EXPECT_EQ(form->RootPath, ServedDir());
  EXPECT_EQ(form->Language, 1);
  EXPECT_FALSE(form->ShowStat);
  EXPECT_FALSE(form->ShowCatCont);
  EXPECT_TRUE(form->HideOnStart);
  EXPECT_TRUE(form->SendServerHeader);
  EXPECT_FALSE(form->Announce);
  EXPECT_FALSE(form->ZipFolders);
  EXPECT_FALSE(form->Dlna);
  EXPECT_FALSE(form->LogSessions);
  EXPECT_FALSE(form->LogConnects);
  EXPECT_TRUE(form->LogFiles);
  EXPECT_TRUE(form->LogHeaders);
  EXPECT_TRUE(form->LogDebug);
  EXPECT_TRUE(form->LogRemoteHosts);
  EXPECT_FALSE(form->UseIPFiltering);
  EXPECT_EQ(form->WrongIPs, (std::vector<std::string>{"10.0.0.*", "192.168"})) << "kept while filtering is off";
  EXPECT_EQ(form->IndexCssURL, "http://www.example.org/b.css");
  // Statistics off: both lines read "--" at once; the language did not change, so no switch ran.
  EXPECT_EQ(form->StatLabel1->text(), QStringLiteral("--"));
  EXPECT_EQ(form->StatLabel2->text(), QStringLiteral("--"));
  EXPECT_EQ(form->HideButton->text(), QStringLiteral("untouched"));
}

TEST_F(OptionsDialog, OkWithAnotherLanguageSwitchesEveryWindowWithoutSavingTheLanguageAgain) {
  form->Language = 1;
  // The main window's box agrees with Language before the dialog opens, so choosing 0 there is a
  // real change and the 0 read from this box afterwards was put there by OK.
  form->LangComboBox->setCurrentIndex(1);
  form->SkipLanguageSave = false;
  form->StatLabel1->setText(QStringLiteral("TOTAL"));
  RunOptions([&](TOptionsForm& d) {
    d.Language->setCurrentIndex(0);
    Click(d.OKButton);
  });
  EXPECT_EQ(form->Language, 0);
  EXPECT_EQ(form->LangComboBox->currentIndex(), 0);
  EXPECT_FALSE(form->SkipLanguageSave) << "the switch clears the flag it was given";
  EXPECT_EQ(form->HideButton->text(), QStringLiteral("Спрятать"));
  EXPECT_EQ(options->windowTitle(), QStringLiteral("Настройки сервера"));
  EXPECT_EQ(options->OKButton->text(), QStringLiteral("ДА"));
  EXPECT_EQ(about->OKButton->text(), QStringLiteral("ДА"));
  // Contrast with the test above: a language change with statistics left on must not reset this
  // line to "--".
  EXPECT_EQ(form->StatLabel1->text(), QStringLiteral("TOTAL")) << "statistics stay on";
}

TEST_F(OptionsDialog, CancelAndCloseButtonDiscardTheWorkingCopy) {
  form->WrongIPs = {"1.2.3.4"};
  form->UseIPFiltering = true;
  form->LogFiles = false;
  // Both ways out have to act alike, and the second pass starts from whatever the first left
  // behind, so a leak from it would show here as well.
  for (bool byCloseButton : {false, true}) {
    SCOPED_TRACE(byCloseButton ? "close button" : "Cancel");
    const int result = RunOptions(
        [&](TOptionsForm& d) {
          ShowTab(d.PageControl1, 2);
          // Each click opens a nested prompt, answered by the steps passed at the end of the call,
          // in order: "10.*" for the first and "11.*" for the second. With the one configured
          // entry the list then holds three.
          Click(d.IPFilterAdd);
          Click(d.IPFilterAdd);
          EXPECT_EQ(d.IPFiltersListBox->count(), 3);
          // The log tab comes last on purpose: the dialog closes on it, and the reopening below
          // expects to find it in front.
          ShowTab(d.PageControl1, 1);
          ClickCheckBox(d.LogFilesCheckBox);
          TypeOver(d.RootPath, QStringLiteral("C:\\elsewhere"));
          if (byCloseButton)
            d.close();
          else
            Click(d.CancelButton);
        },
        {TypeIntoPrompt(QStringLiteral("10.*")), TypeIntoPrompt(QStringLiteral("11.*"))});
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(form->WrongIPs, std::vector<std::string>{"1.2.3.4"});
    EXPECT_FALSE(form->LogFiles);
    EXPECT_EQ(form->RootPath, ServedDir());
  }
  // The next opening shows the configuration again, on the tab the dialog closed on.
  RunOptions([&](TOptionsForm& d) {
    EXPECT_EQ(d.PageControl1->currentWidget(), d.TabSheet2);
    // One entry and not three: the additions were made to the dialog's own list, which is filled
    // again from WrongIPs on opening.
    EXPECT_EQ(d.IPFiltersListBox->count(), 1);
    EXPECT_FALSE(d.LogFilesCheckBox->isChecked());
    EXPECT_EQ(d.RootPath->text().toStdString(), ServedDir());
    QTest::keyClick(&d, Qt::Key_Escape);
  });
}

TEST_F(OptionsDialog, EditsSurviveMinimizeAndRestore) {
  RunOptions([&](TOptionsForm& d) {
    TypeOver(d.RootPath, QStringLiteral("C:\\typed"));
    // Opening the dialog loads it from the configuration. Coming back from the minimised state
    // must not count as an opening, or the typed path would be replaced by the served folder.
    d.showMinimized();
    QTest::qWait(20);
    d.showNormal();
    QTest::qWait(20);
    EXPECT_EQ(d.RootPath->text(), QStringLiteral("C:\\typed"));
    Click(d.CancelButton);
  });
}

TEST_F(OptionsDialog, CatalogCheckBoxEnablesTheStylesheetEdit) {
  const QColor window = QApplication::palette().color(QPalette::Base);
  const QColor buttonFace = QApplication::palette().color(QPalette::Button);
  form->ShowCatCont = true;
  RunOptions([&](TOptionsForm& d) {
    EXPECT_TRUE(d.IndexCssURL->isEnabled());
    EXPECT_EQ(d.IndexCssURL->palette().color(QPalette::Base), window);
    ClickCheckBox(d.ShowCatContCheckBox);
    EXPECT_FALSE(d.IndexCssURL->isEnabled());
    // Read from the Disabled colour group, because the edit is disabled at this point. It should
    // then have the colour of a button face, while the enabled edit has the normal base colour.
    EXPECT_EQ(d.IndexCssURL->palette().color(QPalette::Disabled, QPalette::Base), buttonFace);
    Click(d.CancelButton);
  });
  // Reopening restores the state from the configuration.
  RunOptions([&](TOptionsForm& d) {
    // The click in the first run was cancelled, so both the tick and the edit's enabled state must
    // come back from ShowCatCont.
    EXPECT_TRUE(d.ShowCatContCheckBox->isChecked());
    EXPECT_TRUE(d.IndexCssURL->isEnabled());
    Click(d.CancelButton);
  });
}

TEST_F(OptionsDialog, EnterPressesOkAndLanguageOutsideTheListSelectsNothing) {
  // With no matching item the box selects nothing. OK then copies the box's index and not the old
  // value, so 7 turns into -1 although the user changed nothing.
  form->Language = 7;
  RunOptions([&](TOptionsForm& d) {
    EXPECT_EQ(d.Language->currentIndex(), -1);
    d.RootPath->setFocus();
    // The line edit does not act on Return for the dialog, so QDialog passes it to the default
    // button, which is OK.
    QTest::keyClick(d.RootPath, Qt::Key_Return);
  });
  EXPECT_FALSE(options->isVisible());
  EXPECT_EQ(form->Language, -1) << "no selection reads as -1";
}

// The password: the box and the field as a user meets them in each language,
// the hash stored (never the password, in the store or the log), an empty
// field keeping the set one, a new one replacing it, and asking for one with
// none set refused.
class PasswordOption : public OptionsDialog {
 protected:
  // The stored value's line, "" when there is none.
  std::string StoredLine(const std::string& name) const {
    // The name is searched for together with its quotes and the equals sign, so a longer name that
    // merely contains it does not match. The result runs up to the line's end without it, for
    // example "AuthOn"=dword:00000001. On a last line with no newline the length becomes huge and
    // substr cuts it at the end of the text.
    const std::string store = ReadProgramFile("ambrel.reg");
    const size_t at = store.find("\"" + name + "\"=");
    return at == std::string::npos ? std::string() : store.substr(at, store.find('\n', at) - at);
  }
  // The stored hash once the one being made has been stored.
  std::string StoredHashOnceMade(const std::string& before) {
    // The hash reaches the store some time after OK has closed the dialog, so events are pumped
    // until the line holds a hash other than before. Pass "" when none was stored. If the wait
    // runs out, the expectation fails and the line last read is returned.
    std::string line;
    EXPECT_TRUE(testsupport::PumpUntil([&] {
      line = StoredLine("AuthHash");
      return line.find("$argon2id$") != std::string::npos && line != before;
    }));
    return line;
  }
  // Reads the name a screen reader would get. "(none)" matches no expected name, so a control
  // without an accessible interface fails the comparison instead of crashing the test.
  static std::string Accessible(QWidget* control) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    return accessible ? accessible->text(QAccessible::Name).toStdString() : "(none)";
  }
};

TEST_F(PasswordOption, StoresTheHashOfThePasswordNeverThePasswordInBothLanguages) {
  const struct Language {
    int32_t language;
    const char* box;
    const char* field;
    const char* hint;
    const char* note;
    const char* typed;
  } languages[] = {
      {0, "Запрашивать пароль", "Пароль", "(не изменён)", "Пароль не пустит гостей, но по сети он передаётся без шифрования.",
       "летний сад 1"},
      {1, "Ask for a password", "Password", "(unchanged)",
       "The password keeps guests out, but it crosses the network unencrypted.", "garden gate 2"},
  };
  form->LogHeaders = true;
  std::string lastHash;
  for (const Language& l : languages) {
    SCOPED_TRACE(l.language);
    SwitchLanguage(l.language);
    form->AuthOn = false;
    form->AuthHash.clear();
    // Clears the stored hash as well. In the second pass the one from the first language would
    // otherwise still be in the file, and StoredHashOnceMade("") would take it for the new one
    // straight away.
    form->SaveSettings();
    // A first password.
    RunOptions([&](TOptionsForm& d) {
      EXPECT_FALSE(d.AuthOnCheckBox->isChecked());
      EXPECT_FALSE(d.PasswordEdit->isEnabled()) << "usable while the box is ticked";
      EXPECT_EQ(d.PasswordEdit->echoMode(), QLineEdit::Password);
      EXPECT_EQ(d.PasswordEdit->placeholderText(), QString()) << "no hint while none is set";
      EXPECT_EQ(Accessible(d.AuthOnCheckBox), l.box);
      EXPECT_EQ(Accessible(d.PasswordEdit), l.field);
      EXPECT_EQ(Accessible(d.PasswordNote), l.note);
      EXPECT_EQ(d.PasswordNote->text().toStdString(), l.note);
      EXPECT_TRUE(d.PasswordNote->isVisible());
      ClickCheckBox(d.AuthOnCheckBox);
      EXPECT_TRUE(d.PasswordEdit->isEnabled());
      TypeOver(d.PasswordEdit, QString::fromUtf8(l.typed));
      // displayText() is what the field paints. In password mode that is mask characters, so the
      // typed text must not be found in it.
      EXPECT_EQ(d.PasswordEdit->displayText().toStdString().find(l.typed), std::string::npos) << "shown in clear";
      Click(d.OKButton);
    });
    EXPECT_TRUE(form->AuthOn);
    EXPECT_EQ(StoredLine("AuthOn"), "\"AuthOn\"=dword:00000001");
    const std::string first = StoredHashOnceMade("");
    EXPECT_TRUE(PasswordMatches(form->AuthHash, l.typed));
    // The file and the form must hold the same hash. The next check sets it against the hash kept
    // by the previous language, or against an empty string in the first pass.
    EXPECT_EQ(first, "\"AuthHash\"=\"" + form->AuthHash + "\"");
    EXPECT_NE(form->AuthHash, lastHash);
    EXPECT_EQ(ReadProgramFile("ambrel.reg").find(l.typed), std::string::npos);
    EXPECT_EQ(ReadProgramFile("ambrel.log").find(l.typed), std::string::npos);
    EXPECT_TRUE(boxes->shown.empty());

    // Opened again: the field is empty with its hint; left so, the hash stays.
    RunOptions([&](TOptionsForm& d) {
      EXPECT_TRUE(d.AuthOnCheckBox->isChecked());
      EXPECT_EQ(d.PasswordEdit->text(), QString());
      EXPECT_EQ(d.PasswordEdit->placeholderText().toStdString(), l.hint);
      Click(d.OKButton);
    });
    // Because a new hash arrives late, checking at once would pass even if OK had wrongly started
    // to make one from the empty field. The pause gives such a hash time to appear.
    testsupport::PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(StoredLine("AuthHash"), first);
    EXPECT_TRUE(PasswordMatches(form->AuthHash, l.typed));

    // A new one replaces it.
    const std::string typed = std::string(l.typed) + " new";
    RunOptions([&](TOptionsForm& d) {
      TypeOver(d.PasswordEdit, QString::fromUtf8(typed));
      Click(d.OKButton);
    });
    // Waits for a line that differs from the first hash; without the argument the old line would
    // satisfy the wait. After this the new password must match and the old one must not.
    StoredHashOnceMade(first);
    EXPECT_TRUE(PasswordMatches(form->AuthHash, typed));
    EXPECT_FALSE(PasswordMatches(form->AuthHash, l.typed));

    // Turned off: the hash stays for a later turning on.
    const std::string kept = form->AuthHash;
    RunOptions([&](TOptionsForm& d) {
      ClickCheckBox(d.AuthOnCheckBox);
      EXPECT_FALSE(d.PasswordEdit->isEnabled());
      // The field is disabled and empty at this point, and OK must read that neither as a new
      // password nor as a wish to delete the old one.
      Click(d.OKButton);
    });
    EXPECT_FALSE(form->AuthOn);
    EXPECT_EQ(StoredLine("AuthOn"), "\"AuthOn\"=dword:00000000");
    EXPECT_EQ(form->AuthHash, kept);
    lastHash = kept;
  }
}

TEST_F(PasswordOption, AskingForAPasswordWithNoneSetIsRefused) {
  const struct Language {
    int32_t language;
    const char* caption;
    const char* text;
  } languages[] = {
      {0, "НЕТ ПАРОЛЯ", "Введите пароль, который сервер будет запрашивать!"},
      {1, "NO PASSWORD", "Type the password the server is to ask for!"},
  };
  for (const Language& l : languages) {
    SCOPED_TRACE(l.language);
    form->Language = l.language;
    form->AuthOn = false;
    form->AuthHash.clear();
    boxes->shown.clear();
    const int result = RunOptions([&](TOptionsForm& d) {
      ClickCheckBox(d.AuthOnCheckBox);
      // Another tab is in front when OK refuses, so the refusal has to return to the Main tab and
      // put the focus in the password field.
      ShowTab(d.PageControl1, 1);
      Click(d.OKButton);
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.PageControl1->currentWidget(), d.TabSheet1);
      EXPECT_EQ(d.focusWidget(), d.PasswordEdit);
      Click(d.CancelButton);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, l.caption);
    EXPECT_EQ(boxes->shown[0].text, l.text);
    EXPECT_EQ(boxes->shown[0].flags, platform::MB_ICONWARNING);
    EXPECT_FALSE(form->AuthOn);
    // Nothing in this test saves settings beforehand, so the store is still empty and anything in
    // it would come from the refused OK.
    EXPECT_EQ(ReadProgramFile("ambrel.reg"), "") << "a refusal stores nothing";
  }
}

// Televisions cannot give a password: the media server's box is unticked and
// unusable while the password's is ticked, says why, and the choice made
// before comes back when the password's box is unticked.
TEST_F(PasswordOption, TheMediaServerIsOffWhileAPasswordIsAskedFor) {
  // Both earlier choices are tried: with true alone, a box that is simply ticked whenever the
  // password goes off would pass as well.
  for (const bool wanted : {true, false}) {
    SCOPED_TRACE(wanted);
    form->Dlna = wanted;
    form->AuthOn = true;
    // With a hash set, OK may be pressed with the password field empty and is not refused for lack
    // of a password.
    form->AuthHash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2g";
    RunOptions([&](TOptionsForm& d) {
      EXPECT_FALSE(d.DlnaCheckBox->isEnabled());
      EXPECT_FALSE(d.DlnaCheckBox->isChecked());
      EXPECT_FALSE(d.DlnaCheckBox->toolTip().isEmpty());
      // The password box is switched off and on again. The media box follows: unticked at first,
      // then back to wanted, then unticked once more, and OK is pressed in that last state.
      ClickCheckBox(d.AuthOnCheckBox);
      EXPECT_TRUE(d.DlnaCheckBox->isEnabled());
      EXPECT_EQ(d.DlnaCheckBox->isChecked(), wanted);
      ClickCheckBox(d.AuthOnCheckBox);
      EXPECT_FALSE(d.DlnaCheckBox->isChecked());
      Click(d.OKButton);
    });
    EXPECT_TRUE(form->AuthOn);
    // OK must not copy the box as it looks. With wanted true the box is unticked, yet Dlna stays
    // true while DlnaOn() is false, because that also takes the password into account.
    EXPECT_EQ(form->Dlna, wanted) << "the choice is kept for when the password is off";
    EXPECT_FALSE(form->DlnaOn());
  }
}

// The root field with a home folder of the test's own: Browse…, "~", and the
// question before the whole file system or the whole home folder is shared.
class RootField : public OptionsDialog {
 protected:
  // The subfolder is needed by the tests that share something below the home folder, and creating
  // it makes the home folder too.
  void SetUp() override {
    OptionsDialog::SetUp();
    ASSERT_TRUE(std::filesystem::create_directories(home + "/x"));
  }
  // The program's path form of a Linux folder, typed out: "C:" and the path with backslashes.
  static std::string Stored(std::string folder) {
    // For example "/srv/x" gives "C:\srv\x". The argument has to be an absolute path, or the text
    // after "C:" would not begin with a backslash.
    for (char& c : folder)
      if (c == '/') c = '\\';
    return "C:" + folder;
  }

  // Has to stay above homeVar: members are initialised in the order of their declaration, and
  // homeVar is built from this string.
  std::string home = ProgramDir() + "/home";
  testsupport::ScopedEnv homeVar{"HOME", home};
};

TEST_F(RootField, BrowseFillsTheFieldWithThePickedFolderInBothLanguages) {
  const std::string picked = ServedDir() + "/\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE";  // "Фото"
  ASSERT_TRUE(std::filesystem::create_directory(picked));
  struct Asked {
    QWidget* parent;
    QString caption, start;
  };
  std::vector<Asked> asked;
  QString answer;
  // Stands in for the folder chooser, so no real dialog opens. Each call is recorded and returns
  // answer as it is at that moment, which lets the test change the reply between clicks; an empty
  // reply means cancelled.
  options->ChooseFolder = [&](QWidget* parent, const QString& caption, const QString& start) {
    asked.push_back({parent, caption, start});
    return answer;
  };
  const char* const names[2] = {"Выбрать корневой каталог сервера", "Choose the server root folder"};
  const char* const fieldNames[2] = {"Корневой каталог сервера:", "Server root path:"};
  for (int language : {0, 1}) {
    SCOPED_TRACE(language);
    SwitchLanguage(language);
    form->RootPath = ServedDir();
    asked.clear();
    boxes->shown.clear();
    const int result = RunOptions([&](TOptionsForm& d) {
      // Screen readers (and tests) find both controls by name.
      QAccessibleInterface* button = QAccessible::queryAccessibleInterface(d.BrowseButton);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text(QAccessible::Name).toStdString(), names[language]);
      QAccessibleInterface* field = QAccessible::queryAccessibleInterface(d.RootPath);
      ASSERT_NE(field, nullptr);
      EXPECT_EQ(field->text(QAccessible::Name).toStdString(), fieldNames[language]);
      // Cancelled: the field keeps its text.
      answer.clear();
      Click(d.BrowseButton);
      EXPECT_EQ(d.RootPath->text().toStdString(), ServedDir());
      answer = QString::fromStdString(picked);
      Click(d.BrowseButton);
      // The chooser gives a plain path with slashes, and the field shows it in the program's form
      // with "C:" and backslashes.
      EXPECT_EQ(d.RootPath->text().toStdString(), Stored(picked));
      // The next opening of the chooser starts at the folder picked.
      answer.clear();
      Click(d.BrowseButton);
      // A field naming no folder starts it at home.
      TypeOver(d.RootPath, QStringLiteral("/no/such/folder"));
      Click(d.BrowseButton);
      // The field named a missing folder for the last click; a valid one has to be put back, or OK
      // would refuse it.
      TypeOver(d.RootPath, QString::fromStdString(Stored(picked)));
      Click(d.OKButton);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(form->RootPath, Stored(picked));
    EXPECT_TRUE(boxes->shown.empty());
    ASSERT_EQ(asked.size(), 4u);
    // The starts of the four clicks: the served folder for the cancelled one, the same again
    // because cancelling changed nothing, then the picked folder, then home because the field
    // named no folder. The third is a plain path although the field held the "C:" form.
    const std::string starts[] = {ServedDir(), ServedDir(), picked, home};
    for (size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].parent, options.get());
      EXPECT_EQ(asked[i].caption.toStdString(), names[language]);
      EXPECT_EQ(asked[i].start.toStdString(), starts[i]) << i;
    }
  }
}

TEST_F(RootField, TildeNamesTheHomeFolder) {
  struct Row {
    const char* typed;
    bool accepted;
    std::string stored;  // when accepted
    bool asked;          // the whole home folder: OK asks first (answered yes)
  };
  // A tilde counts only alone or before a slash, so "~x" is an ordinary name and is refused as
  // missing. Trailing separators of both kinds are dropped and ".." is resolved, so the first four
  // rows all store the same path.
  const Row rows[] = {
      {"~/x", true, Stored(home + "/x"), false},
      {"~/x/", true, Stored(home + "/x"), false},
      {"~/x\\", true, Stored(home + "/x"), false},
      {"~/x/../x", true, Stored(home + "/x"), false},
      {"~", true, Stored(home), true},
      {"~/missing", false, "", false},
      {"~x", false, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    form->RootPath = ServedDir();
    form->Language = 1;
    boxes->shown.clear();
    const int result = RunOptions([&](TOptionsForm& d) {
      TypeOver(d.RootPath, QString::fromUtf8(row.typed));
      Click(d.OKButton);
      if (d.isVisible()) {
        // The field keeps what was typed.
        EXPECT_EQ(d.RootPath->text().toStdString(), row.typed);
        Click(d.CancelButton);
      }
    });
    EXPECT_EQ(result, row.accepted ? QDialog::Accepted : QDialog::Rejected);
    // What is stored is the full path and not the tilde, so the shared folder stays the same
    // should HOME change later.
    EXPECT_EQ(form->RootPath, row.accepted ? row.stored : ServedDir());
    std::vector<std::string> captions;
    for (const auto& box : boxes->shown) captions.push_back(box.caption);
    EXPECT_EQ(captions, row.accepted ? (row.asked ? std::vector<std::string>{"SHARE EVERY FILE?"}
                                                  : std::vector<std::string>{})
                                     : std::vector<std::string>{"WRONG ROOT PATH"});
  }
}

TEST_F(RootField, SharingTheWholeFileSystemOrTheHomeFolderAsksFirst) {
  // A second name for the home folder. Comparing the typed text with HOME would miss it, so OK has
  // to recognise where the link leads; the question still names the link as it was typed.
  std::filesystem::create_symlink(home, ProgramDir() + "/homelink");
  struct Row {
    const char* what;
    std::string typed;
    std::string folder;  // as the question names it
  };
  const Row rows[] = {
      {"the drive", "C:", "/"},
      {"the file system's root", "/", "/"},
      {"the home folder", home, home},
      {"the home folder in the program's path form", Stored(home), home},
      {"the home folder by a tilde", "~", home},
      {"the home folder through a link", ProgramDir() + "/homelink", ProgramDir() + "/homelink"},
  };
  const struct Language {
    int32_t language;
    const char* caption;
    const char* question;
  } languages[] = {
      {0, "ОТКРЫТЬ ДОСТУП КО ВСЕМ ФАЙЛАМ?",
       "Все файлы в этой папке будут видны всем устройствам вашей сети. Открыть к ней доступ?"},
      {1, "SHARE EVERY FILE?", "Every file in this folder will be visible to every device on your network. Share it?"},
  };
  for (const Language& language : languages) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (language.language ? ", English" : ", Russian"));
      form->Language = language.language;
      form->RootPath = ServedDir();
      // Puts the starting root in the store, so there is a text to compare with both after the
      // refusal and after the consent.
      form->SaveSettings();
      const std::string storedBefore = ReadProgramFile("ambrel.reg");
      ASSERT_FALSE(storedBefore.empty());
      boxes->shown.clear();
      // No: the dialog stays open on the Main tab and nothing is stored; then OK again, and yes.
      boxes->answers = {platform::IDNO, platform::IDYES};
      const int result = RunOptions([&](TOptionsForm& d) {
        TypeOver(d.RootPath, QString::fromStdString(row.typed));
        ShowTab(d.PageControl1, 1);
        Click(d.OKButton);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.PageControl1->currentWidget(), d.TabSheet1);
        EXPECT_EQ(form->RootPath, ServedDir());
        // After No, neither the form nor the file may have changed, though the field still holds
        // the typed folder.
        EXPECT_EQ(ReadProgramFile("ambrel.reg"), storedBefore);
        // Nothing is typed again: the same field is submitted a second time and the question must
        // come back, as the first No was not a final answer.
        Click(d.OKButton);
      });
      EXPECT_EQ(result, QDialog::Accepted);
      EXPECT_NE(form->RootPath, ServedDir());
      EXPECT_NE(ReadProgramFile("ambrel.reg"), storedBefore);
      // One question at each OK.
      ASSERT_EQ(boxes->shown.size(), 2u);
      for (const auto& box : boxes->shown) {
        EXPECT_EQ(box.caption, language.caption);
        // The folder stands above the question with an empty line between them. For the row "C:"
        // that folder is "/", and for the tilde it is the full home path, so the user sees what is
        // really meant.
        EXPECT_EQ(box.text, row.folder + "\n\n" + language.question);
        EXPECT_EQ(box.flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
      }
    }
  }
  // A folder below the home folder is shared without a question.
  boxes->shown.clear();
  RunOptions([&](TOptionsForm& d) {
    TypeOver(d.RootPath, QString::fromStdString(home + "/x"));
    Click(d.OKButton);
  });
  // Typed as a full path it is stored unchanged, whereas "~/x" for the same folder is stored in
  // the "C:" form.
  EXPECT_EQ(form->RootPath, home + "/x");
  EXPECT_TRUE(boxes->shown.empty());
}

}  // namespace
