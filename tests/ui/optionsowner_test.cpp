// The Options dialog on a bare configuration and an owner of the test's own:
// no main window, no host, no socket. OK copies the values and reports once,
// saying whether the language changed; Cancel and a refused OK report nothing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <optional>
#include <vector>

#include "support/messagerecorder.h"
#include "ui/optionsform.h"

namespace {

struct RecordingOwner : TOptionsOwner {
  bool TestWrongIP(const std::string&, const std::string&) override { return false; }
  void OptionsApplied(bool languageChanged) override { applied.push_back(languageChanged); }
  std::vector<bool> applied;
};

struct Case {
  const char* name;
  std::optional<int> language;  // picked in the dialog
  const char* root;             // typed over the root path; nullptr keeps it
  bool ok;                      // OK, or else Cancel
  std::vector<bool> reports;
  int32_t languageAfter;
};

TEST(OptionsOwner, OkReportsOnceWithTheLanguageChange) {
  QTemporaryDir dir;
  const std::string served = dir.path().toStdString();
  const Case cases[] = {
      {"OK without changes", std::nullopt, nullptr, true, {false}, 1},
      {"OK with another language", 0, nullptr, true, {true}, 0},
      {"Cancel with another language", 0, nullptr, false, {}, 1},
      {"OK refused for a missing root", 0, "/no/such/dir", true, {}, 1},
  };
  for (const Case& c : cases) {
    testsupport::MessageRecorder boxes;
    TServerConfig config;
    config.RootPath = served;
    RecordingOwner owner;
    TOptionsForm dialog(config, owner);
    dialog.FormShow(&dialog);
    if (c.language) dialog.Language->setCurrentIndex(*c.language);
    if (c.root) dialog.RootPath->setText(QString::fromUtf8(c.root));
    if (c.ok)
      dialog.OKButtonClick(&dialog);
    else
      dialog.CancelButtonClick(&dialog);
    EXPECT_EQ(owner.applied, c.reports) << c.name;
    EXPECT_EQ(config.Language, c.languageAfter) << c.name;
    EXPECT_EQ(config.RootPath, served) << c.name;
  }
}

}  // namespace
