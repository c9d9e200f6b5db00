// What the main window says is shared: the server root in the user's terms (the
// home folder as "~"), below the address line and in the tray icon's tooltip,
// in both languages, current after Options and the language switch, opening
// the folder in the file manager; and the path rules behind it.
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QUrl>
#include <filesystem>

#include "support/scopedenv.h"
#include "traycomp/traycomp.h"
#include "ui/sharedfolder.h"
#include "windowsfixture.h"

namespace {

// A home folder of the test's own: "~" is written for it.
class SharedFolder : public WindowsFixture {
 protected:
  // Only the folders are made here, and Public brings its parent, the home folder, with it. Each
  // test calls MakeWindows itself, so PathRules can do without windows and the no-network test can
  // clear the interfaces first.
  void SetUp() override {
    WindowsFixture::SetUp();
    ASSERT_TRUE(QDir().mkpath(Home() + QStringLiteral("/Public")));
  }
  // Must stay the same path as the one home_ puts into HOME, or none of the "~" expectations hold.
  QString Home() const { return QString::fromStdString(ProgramDir()) + QStringLiteral("/home"); }

  // Set while the fixture is constructed, so HOME already points here when SetUp runs and when a
  // test makes its windows.
  testsupport::ScopedEnv home_{"HOME", ProgramDir() + "/home"};
};

// Checks the path functions directly, without any window. The neighbour "home2" and the link
// "homelink" are made first because rows further down need them on disk.
TEST_F(SharedFolder, PathRules) {
  const QString home = Home();
  // A real folder, so the later "not everything" answer for it comes from its being another
  // folder, not from its being missing.
  ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("2")));
  std::filesystem::create_symlink(home.toStdString(), ProgramDir() + "/homelink");
  EXPECT_EQ(HomeFolder(), home);

  struct Shown {
    QString folder, inUserTerms;
  };
  // The match has to end at a path separator: "/home2" starts with the text "/home" but does not
  // lie below it. The "Фото/2024" folder is never created, so the rule must work without the
  // folder existing.
  for (const Shown& row : std::initializer_list<Shown>{
           {home, QStringLiteral("~")},
           {home + QStringLiteral("/Public"), QStringLiteral("~/Public")},
           {home + QStringLiteral("/Фото/2024"), QStringLiteral("~/Фото/2024")},
           {home + QStringLiteral("2"), home + QStringLiteral("2")},  // a neighbour whose name extends the home's
           {QStringLiteral("/"), QStringLiteral("/")},
           {QStringLiteral("/srv/www"), QStringLiteral("/srv/www")},
       })
    EXPECT_EQ(FolderInUserTerms(row.folder), row.inUserTerms) << row.folder.toStdString();

  struct Root {
    std::string root;
    QString folder;
  };
  // The drive letter goes, backslashes become slashes, a trailing slash is dropped and ".." is
  // resolved: "C:\srv\..\home" becomes "/srv/../home" and then "/home". A relative root is taken
  // from the current directory.
  for (const Root& row : std::initializer_list<Root>{
           {"C:", QStringLiteral("/")},
           {"C:\\", QStringLiteral("/")},
           {"C:\\srv\\www", QStringLiteral("/srv/www")},
           {"/srv/www/", QStringLiteral("/srv/www")},
           {"C:\\srv\\..\\home", QStringLiteral("/home")},
           {"served", QDir::currentPath() + QStringLiteral("/served")},  // where the program resolves it
       })
    EXPECT_EQ(RootFolder(row.root), row.folder) << row.root;

  struct Typed {
    QString typed;
    bool expanded;
    QString result;
  };
  // Only a "~" that is the whole text or stands right before a slash counts as the home folder. An
  // expanded path is also tidied: "~/x/../y/" gives the home folder plus "/y".
  for (const Typed& row : std::initializer_list<Typed>{
           {QStringLiteral("~"), true, home},
           {QStringLiteral("~/"), true, home},
           {QStringLiteral("~/x"), true, home + QStringLiteral("/x")},
           {QStringLiteral("~/x/../y/"), true, home + QStringLiteral("/y")},
           {QStringLiteral("~x"), false, QStringLiteral("~x")},
           {QStringLiteral("/srv/~"), false, QStringLiteral("/srv/~")},
           {QStringLiteral(" ~"), false, QStringLiteral(" ~")},
           {QString(), false, QString()},
       }) {
    // ExpandHome rewrites its argument in place and returns whether it did, so it gets a copy of
    // the const row. An unexpanded text must come back unchanged.
    QString text = row.typed;
    EXPECT_EQ(ExpandHome(text), row.expanded) << row.typed.toStdString();
    EXPECT_EQ(text, row.result) << row.typed.toStdString();
  }

  // The opposite direction to RootFolder. The file system root becomes a bare "C:" with no
  // backslash after it, and a trailing slash is dropped.
  EXPECT_EQ(ProgramPathForm(QStringLiteral("/")), QStringLiteral("C:"));
  EXPECT_EQ(ProgramPathForm(QStringLiteral("/home/ann/Public/")), QStringLiteral("C:\\home\\ann\\Public"));

  struct Wide {
    QString folder;
    bool everything;
  };
  // The folder is judged by where it leads, not by its spelling: "home/." and the symbolic link
  // both reach the home folder and count as everything. A missing folder is simply false.
  for (const Wide& row : std::initializer_list<Wide>{
           {QStringLiteral("/"), true},
           {home, true},
           {home + QStringLiteral("/."), true},
           {QString::fromStdString(ProgramDir()) + QStringLiteral("/homelink"), true},
           {home + QStringLiteral("/Public"), false},
           {home + QStringLiteral("2"), false},
           {home + QStringLiteral("/missing"), false},
       })
    EXPECT_EQ(SharesEverything(row.folder), row.everything) << row.folder.toStdString();

  // A text exactly as long as the limit is left alone. The next case has 18 characters for a limit
  // of 9: four from the start, the ellipsis and four from the end.
  EXPECT_EQ(ElideMiddle(QStringLiteral("short"), 5), QStringLiteral("short"));
  EXPECT_EQ(ElideMiddle(QStringLiteral("/media/disk/photos"), 9), QStringLiteral("/med…otos"));
  // A character outside the Basic Multilingual Plane is kept whole or left out, never halved.
  const QString emoji = QStringLiteral("ab\U0001F600cd\U0001F600ef");
  // The string is 10 UTF-16 units long, so each n from 1 to 9 forces a cut. At 7, three units on
  // either side of the ellipsis would split both emoji, so the result may be shorter than n but
  // not longer.
  for (int n = 1; n < emoji.size(); ++n) {
    const QString cut = ElideMiddle(emoji, n);
    EXPECT_LE(cut.size(), n);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)) || cut.contains(QChar(0x2026))) << n;
    for (qsizetype i = 0; i < cut.size(); ++i) {
      // A high surrogate needs a low one right after it, and a low one needs a high one right
      // before it; other units pass.
      const bool paired = cut.at(i).isHighSurrogate()  ? i + 1 < cut.size() && cut.at(i + 1).isLowSurrogate()
                          : cut.at(i).isLowSurrogate() ? i > 0 && cut.at(i - 1).isHighSurrogate()
                                                       : true;
      EXPECT_TRUE(paired) << "cut to " << n << ": half a character at " << i;
    }
  }
}

// The line's text as shown (no markup), and the window that shows it.
QString Shown(const QLabel* label) { return QTextDocumentFragment::fromHtml(label->text()).toPlainText(); }

TEST_F(SharedFolder, TheMainWindowAndTheTrayNameItInBothLanguages) {
  MakeWindows();
  struct Row {
    const char* what;
    QString root;  // the stored root
    QString folder;
    bool whole;  // shown without a cut
  };
  // From the "~" on, this folder is 67 characters long, so it cannot fit the tray's limit in
  // either language, even before the caption is added.
  const QString longRoot = Home() + QStringLiteral("/Фотографии семьи/2024 — отпуск на море/лучшие кадры/без обработки");
  const Row rows[] = {
      {"below the home folder", Home() + QStringLiteral("/Public"), QStringLiteral("~/Public"), true},
      {"the home folder in the program's path form", ProgramPathForm(Home()), QStringLiteral("~"), true},
      {"outside the home folder", QStringLiteral("C:\\srv\\www"), QStringLiteral("/srv/www"), true},
      {"the whole file system", QStringLiteral("C:"), QStringLiteral("/"), true},
      {"too long for the window", longRoot, QStringLiteral("~") + longRoot.mid(Home().size()), false},
  };
  // Indexed by the language number: 0 is Russian, 1 is English.
  const char* const captions[2] = {"Общая папка: ", "Shared folder: "};
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  for (int language : {0, 1}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (language ? ", English" : ", Russian"));
      form->RootPath = row.root.toStdString();
      // The root is set before the switch, because the switch is what brings the line and the tray
      // hint up to date here.
      SwitchLanguage(language);
      const QLabel* line = form->SharedFolderLink;
      const QString whole = QString::fromUtf8(captions[language]) + row.folder;
      if (row.whole) {
        EXPECT_EQ(Shown(line), whole);
      } else {
        // Where the cut falls depends on the width of the text, so only the start, the ellipsis
        // and the end are checked.
        EXPECT_TRUE(Shown(line).startsWith(QString::fromUtf8(captions[language]) + QStringLiteral("~/Фото")) &&
                    Shown(line).contains(QChar(0x2026)) && Shown(line).endsWith(QStringLiteral("обработки")))
            << Shown(line).toStdString();
      }
      // The tooltip and the accessible name carry the full path even when the visible line is cut,
      // so nothing is lost to the user.
      EXPECT_EQ(line->toolTip(), whole);
      EXPECT_EQ(line->accessibleName(), whole);
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(form->SharedFolderLink);
      ASSERT_NE(accessible, nullptr);
      EXPECT_EQ(accessible->text(QAccessible::Name), whole);
      // One line inside the window, below the address line.
      EXPECT_LE(line->sizeHint().width(), line->width());
      EXPECT_EQ(line->height(), line->sizeHint().height());
      EXPECT_LE(line->geometry().right(), form->width());
      EXPECT_LE(line->geometry().bottom(), form->height());
      EXPECT_GT(line->y(), form->AddressLink->geometry().bottom());
      // The tray takes under 64 characters: a long folder loses its middle there too, never the tooltip.
      const QString hint = form->TrayComp1->Hint();
      EXPECT_LT(hint.size(), 64);
      if (row.whole) {
        EXPECT_EQ(hint, QStringLiteral("Ambrel — ") + whole);
      } else {
        // The hint is cut by character count, separately from the line in the window, so it is
        // checked on its own.
        EXPECT_TRUE(hint.startsWith(QStringLiteral("Ambrel — ") + QString::fromUtf8(captions[language]) +
                                    QStringLiteral("~/")) &&
                    hint.contains(QChar(0x2026)) && hint.endsWith(QStringLiteral("обработки")))
            << hint.toStdString();
      }
      EXPECT_EQ(form->TrayComp1->TrayIcon().toolTip(), hint);
    }
  }
}

TEST_F(SharedFolder, BelowTheTwoLinesOfTheRussianNoNetworkLine) {
  // Cleared before MakeWindows, so the windows are built with no network and show the longer line
  // from the start.
  interfaces.clear();
  MakeWindows();
  form->RootPath = (Home() + QStringLiteral("/Public")).toStdString();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  for (int language : {0, 1}) {
    SCOPED_TRACE(language);
    SwitchLanguage(language);
    const QRect address = form->AddressLink->geometry();
    const QRect shared = form->SharedFolderLink->geometry();
    // The height the text needs at the label's width must fit the label's actual height; otherwise
    // the second line would be clipped while the geometry checks below still passed.
    EXPECT_LE(form->AddressLink->heightForWidth(address.width()), address.height());
    EXPECT_GT(shared.top(), address.bottom());
    EXPECT_LE(shared.bottom(), form->height());
  }
}

TEST_F(SharedFolder, FollowsOptionsAndOpensTheFolderInTheFileManager) {
  MakeWindows();
  std::vector<QUrl> opened;
  // Stands in for the desktop: it records the URL and reports success, so no file manager is
  // started.
  form->OpenFolder = [&](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  form->RootPath = ServedDir();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  SwitchLanguage(0);
  // The path is compared uncut below. With "Ambrel — Shared folder: " taking 24 of the 63
  // characters a hint may have, it must stay within 39, so keep this name short.
  const QString other = QString::fromStdString(ServedDir()) + QStringLiteral("/другая");
  ASSERT_TRUE(QDir().mkpath(other));
  RunOptions([&](TOptionsForm& d) {
    TypeOver(d.RootPath, other);
    Click(d.OKButton);
  });
  EXPECT_EQ(Shown(form->SharedFolderLink), QStringLiteral("Общая папка: ") + other);
  EXPECT_EQ(form->TrayComp1->Hint(), QStringLiteral("Ambrel — Общая папка: ") + other);
  // Another language picked in Options switches the line with the rest.
  RunOptions([&](TOptionsForm& d) {
    d.Language->setCurrentIndex(1);
    Click(d.OKButton);
  });
  EXPECT_EQ(Shown(form->SharedFolderLink), QStringLiteral("Shared folder: ") + other);
  EXPECT_EQ(form->TrayComp1->Hint(), QStringLiteral("Ambrel — Shared folder: ") + other);

  // A click on the line's text hands the folder itself to the desktop.
  QTest::mouseClick(form->SharedFolderLink, Qt::LeftButton, {}, QPoint(8, form->SharedFolderLink->height() / 2));
  // One click must open the folder once; the assertion also guards the indexing below.
  ASSERT_EQ(opened.size(), 1u);
  // The URL is built from the real path, Cyrillic name included, not from the text shown in the
  // line.
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(other));
  EXPECT_TRUE(opened[0].isLocalFile());
}

}  // namespace
