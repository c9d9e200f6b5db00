// The About box: its fixed layout, the version it carries, and the keys that close it.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "windowsfixture.h"

namespace {

class AboutBoxTest : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    MakeWindows();
  }
  // Opens the box modally and presses key on whatever has the focus.
  int OpenAndPress(Qt::Key key) {
    ModalScript script;
    QWidget* focused = nullptr;
    script.Then([&](QWidget* modal) {
      EXPECT_EQ(modal, about.get());
      focused = modal->focusWidget();
      // If nothing has the focus, the key goes to the box itself, so the script still runs its
      // step and the focus check below reports the failure.
      QTest::keyClick(focused ? focused : modal, key);
    });
    // Started before exec(), which blocks until the box closes; the step runs inside that call.
    script.Start();
    const int result = about->exec();
    EXPECT_FALSE(script.TimedOut()) << "the box stayed open";
    EXPECT_EQ(focused, about->OKButton) << "OK has the focus when the box opens";
    return result;
  }
};

TEST_F(AboutBoxTest, EscapeOrEnterRightAfterOpeningCloses) {
  // Qt has separate codes for the main Return key and the Enter key of the number pad, so both are
  // tried.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    OpenAndPress(key);
    EXPECT_FALSE(about->isVisible());
  }
  ModalScript script;
  // The button is clicked as well, after the keys. If the click did not close the box, exec()
  // would go on until the script times out.
  script.Then([&](QWidget*) { QTest::mouseClick(about->OKButton, Qt::LeftButton); });
  script.Start();
  about->exec();
  EXPECT_FALSE(script.TimedOut());
}

TEST_F(AboutBoxTest, FixedLayoutWithTheVersionOfTheProgram) {
  EXPECT_EQ(about->VersionText, "0.3");
  EXPECT_EQ(about->size(), QSize(536, 348));
  // Equal minimum and maximum sizes leave the user nothing to resize.
  EXPECT_EQ(about->minimumSize(), about->maximumSize()) << "fixed size";
  EXPECT_FALSE(about->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(about->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(about->Image1->geometry(), QRect(24, 13, 170, 124));
  EXPECT_EQ(about->OKButton->geometry(), QRect(90, 306, 51, 25));
  EXPECT_EQ(about->Version->text(), QStringLiteral("version set in code"));
  // Alignment is a set of flags that may also hold a vertical part, so the right flag is tested by
  // itself.
  EXPECT_TRUE(about->Version->alignment() & Qt::AlignRight);
  EXPECT_TRUE(about->Adv->autoFillBackground()) << "opaque";
  // The addresses can be selected and edited; nothing reads them back.
  EXPECT_FALSE(about->Site->isReadOnly());
  EXPECT_TRUE(about->Site->font().underline());
  EXPECT_TRUE(about->Site->text().contains(QStringLiteral("example.org")));
  EXPECT_TRUE(about->EMail->text().endsWith(QStringLiteral("@example.org")));
}

}  // namespace
