// The Options dialog's "Start with the desktop session" box: its state comes
// from the autostart entry (across a restart of the windows, whatever the
// store says), OK writes or removes the entry, and a failure keeps the dialog open.
#include <QCheckBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>

#include "core/desktopid.h"
#include "sys/autostart.h"
#include "sys/process.h"
#include "windowsfixture.h"

namespace {

class StartWithSession : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = old;
    SetConfigHome(ProgramDir() + "/config");
    MakeWindows();
    form->RootPath = ServedDir();
  }
  void TearDown() override {
    WindowsFixture::TearDown();
    SetConfigHome(oldConfig_);
  }
  static void SetConfigHome(const std::string& dir) { ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1); }
  std::string EntryPath() const { return ProgramDir() + "/config/autostart/org.example.Ambrel.desktop"; }
  bool EntryThere() const { return QFile::exists(QString::fromStdString(EntryPath())); }

  // The program ends and starts again: new windows over the same program directory.
  void Restart() {
    WindowsFixture::TearDown();
    boxes = std::make_unique<testsupport::MessageRecorder>();
    MakeWindows();
  }
  // Opens the dialog, sets the box, presses OK; returns whether the dialog closed.
  bool OkWithBox(bool ticked) {
    bool closed = false;
    RunOptions([&](TOptionsForm& d) {
      if (d.StartWithSessionCheckBox->isChecked() != ticked) ClickCheckBox(d.StartWithSessionCheckBox);
      Click(d.OKButton);
      closed = !d.isVisible();
      if (!closed) Click(d.CancelButton);
    });
    return closed;
  }
  bool BoxTickedOnOpening() {
    bool ticked = false;
    RunOptions([&](TOptionsForm& d) {
      ticked = d.StartWithSessionCheckBox->isChecked();
      Click(d.CancelButton);
    });
    return ticked;
  }

  std::string oldConfig_;
};

TEST_F(StartWithSession, OkWritesTheEntryForThisProgramAndRemovesItWhenUnticked) {
  ASSERT_FALSE(BoxTickedOnOpening());
  // Cancel changes nothing, ticked or not.
  RunOptions([&](TOptionsForm& d) {
    ClickCheckBox(d.StartWithSessionCheckBox);
    EXPECT_TRUE(d.StartWithSessionCheckBox->isChecked());
    Click(d.CancelButton);
  });
  EXPECT_FALSE(EntryThere());

  ASSERT_TRUE(OkWithBox(true));
  ASSERT_TRUE(EntryThere());
  QFile entry(QString::fromStdString(EntryPath()));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const std::string text = entry.readAll().toStdString();
  EXPECT_NE(text.find("\nExec=" + platform::DesktopExecValue(platform::ProgramPath()) + "\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nName=Ambrel\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << text;
  const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  if (!validate.isEmpty()) {
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(validate, {QString::fromStdString(EntryPath())});
    ASSERT_TRUE(check.waitForFinished(20000));
    EXPECT_EQ(check.exitCode(), 0);
    EXPECT_EQ(check.readAll().toStdString(), "");
  }

  ASSERT_TRUE(OkWithBox(false));
  EXPECT_FALSE(EntryThere());
  EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(StartWithSession, BoxShowsTheEntryAfterARestartNotTheStore) {
  ASSERT_TRUE(OkWithBox(true));
  const std::string storeTicked = ReadProgramFile("ambrel.reg");
  Restart();
  EXPECT_TRUE(BoxTickedOnOpening()) << "after a restart";
  ASSERT_TRUE(OkWithBox(false));
  EXPECT_EQ(ReadProgramFile("ambrel.reg"), storeTicked) << "the store holds nothing of it";
  Restart();
  EXPECT_FALSE(BoxTickedOnOpening()) << "after a restart";
  // Changed outside the program (a desktop's settings, the user), the entry still decides.
  ASSERT_TRUE(platform::WriteAutostartEntry(kDesktopId, kDesktopName, "/usr/bin/true"));
  EXPECT_TRUE(BoxTickedOnOpening());
  ASSERT_TRUE(platform::RemoveAutostartEntry(kDesktopId));
  EXPECT_FALSE(BoxTickedOnOpening());
}

TEST_F(StartWithSession, AnEntryThatCannotBeWrittenWarnsAndKeepsTheDialogOpen) {
  // The config home is a file, so no autostart directory can be made below it.
  QFile blocker(QString::fromStdString(ProgramDir() + "/config"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  struct Row {
    int32_t language;
    const char* caption;
    const char* text;
  } rows[] = {
      {0, "АВТОЗАПУСК", "Не удалось записать файл автозапуска\n"},
      {1, "AUTOSTART", "Cannot write the autostart entry\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    form->Language = row.language;
    form->HideOnStart = false;
    boxes->shown.clear();
    RunOptions([&](TOptionsForm& d) {
      ClickCheckBox(d.HideOnStartCheckBox);
      ClickCheckBox(d.StartWithSessionCheckBox);
      Click(d.OKButton);
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.PageControl1->currentWidget(), d.TabSheet1);
      EXPECT_EQ(d.focusWidget(), d.StartWithSessionCheckBox);
      Click(d.CancelButton);
    });
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, row.caption);
    EXPECT_EQ(boxes->shown[0].text, row.text + EntryPath());
    EXPECT_EQ(boxes->shown[0].flags, platform::MB_ICONWARNING);
    EXPECT_FALSE(form->HideOnStart) << "a refused OK copies nothing";
  }
}

}  // namespace
