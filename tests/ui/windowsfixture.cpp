/*
 * Builds the program's windows over a host rooted in a temporary directory and drives them with
 * synthetic clicks and keys. SetUp prepares the directories and the message recorder; a test calls
 * MakeWindows itself, and has to do so before RunOptions or SwitchLanguage, which use the windows
 * without checking for them. The windows refer to one another through raw pointers while the
 * fixture owns them, so TearDown undoes those links in a fixed order.
 */
#include "windowsfixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "widgets/application.h"

void WindowsFixture::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ServedDir())));
  boxes = std::make_unique<testsupport::MessageRecorder>();
}

void WindowsFixture::MakeWindows() {
  // As main() names the application before it makes the windows.
  if (TApplication* app = TApplication::Instance()) app->SetTitle(QStringLiteral("Ambrel"));
  HostOptions hostOptions;
  hostOptions.port = 0;
  hostOptions.programDir = ProgramDir();
  form = std::make_unique<TForm1>(hostOptions);
  options = std::make_unique<TOptionsForm>(*form, *form);
  about = std::make_unique<TAboutBox>();
  // Never the machine's own interfaces: what the tests show is what they gave.
  form->ListInterfaces = [this] { return interfaces; };
  // Nor the machine's own announcement.
  form->ReadAnnouncement = [this] { return announcement; };
  devices = std::make_unique<TDevicesForm>([f = form.get()] { return f->DeviceAddresses(); },
                                           [f = form.get()] { return f->AuthOn; });
  form->OptionsForm = options.get();
  form->AboutBox = about.get();
  devices->AnnouncingUnavailable = [f = form.get()] { return f->AnnouncingUnavailable(); };
  form->DevicesForm = devices.get();
}

// A test that never called MakeWindows has no form, hence the check. The form's pointers are
// cleared before their targets go, and the form goes after devices and options, since the
// callbacks in devices and the references given to options lead to it.
void WindowsFixture::TearDown() {
  if (form) {
    form->OptionsForm = nullptr;
    form->AboutBox = nullptr;
    form->DevicesForm = nullptr;
  }
  devices.reset();
  options.reset();
  about.reset();
  form.reset();
  boxes.reset();
}

int WindowsFixture::RunOptions(const std::function<void(TOptionsForm&)>& user,
                               std::vector<ModalScript::Step> prompts) {
  ModalScript script;
  TOptionsForm* dialog = options.get();
  // Holding user by reference works because exec returns before this function does. The dialog's
  // own step goes in ahead of those for the prompts it opens.
  script.Then([dialog, &user](QWidget* modal) {
    EXPECT_EQ(modal, dialog);
    user(*dialog);
  });
  for (ModalScript::Step& step : prompts) script.Then(std::move(step));
  script.Start();
  const int result = options->exec();
  EXPECT_FALSE(script.TimedOut()) << "the dialog or a prompt was left open";
  EXPECT_TRUE(script.Finished()) << "not every scripted prompt appeared";
  return result;
}

std::string WindowsFixture::ReadProgramFile(const char* name) const {
  QFile file(dir_.filePath(QString::fromLatin1(name)));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

void WindowsFixture::SwitchLanguage(int language) {
  form->LangComboBox->setCurrentIndex(language);
  form->SkipLanguageSave = true;
  form->LangComboBoxChange(form.get());
}

void Click(QAbstractButton* button) {
  // A failed assertion leaves just this function; the calling test carries on.
  ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " is disabled";
  QTest::mouseClick(button, Qt::LeftButton);
}

void ClickCheckBox(QCheckBox* box) {
  // On the box itself, not the empty space right of its caption.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

void ShowTab(QTabWidget* tabs, int index) {
  QTabBar* bar = tabs->findChild<QTabBar*>();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

void TypeOver(QWidget* edit, const QString& text) {
  edit->setFocus();
  if (auto* line = qobject_cast<QLineEdit*>(edit)) line->selectAll();
  // Typing an empty string would press no key and leave the old text selected, so Delete clears
  // it.
  if (text.isEmpty())
    QTest::keyClick(edit, Qt::Key_Delete);
  else
    TypeText(edit, text);
}
