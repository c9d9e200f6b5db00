// The Options dialog on a bare configuration and an owner of the test's own:
// no main window, no host, no socket. OK copies the values and reports once,
// saying whether the language changed, after handing over a new password;
// Cancel and a refused OK report nothing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "support/messagerecorder.h"
#include "ui/optionsform.h"

namespace {

struct RecordingOwner : TOptionsOwner {
  bool TestWrongIP(const std::string&, const std::string&) override { return false; }
  void OptionsApplied(bool languageChanged) override {
    reports.push_back(languageChanged ? "applied, language changed" : "applied");
  }
  void PasswordChosen(const std::string& password) override { reports.push_back("password " + password); }
  std::vector<std::string> reports;
};

struct Case {
  const char* name;
  std::optional<int> language;  // picked in the dialog
  const char* root;             // typed over the root path; nullptr keeps it
  bool ok;                      // OK, or else Cancel
  std::vector<std::string> reports;
  int32_t languageAfter;
  // The password: set before, the box ticked in the dialog, the field's text.
  bool hashSet = false;
  bool askFor = false;
  const char* typed = "";
  bool onAfter = false;
};

TEST(OptionsOwner, OkReportsOnceWithTheLanguageChangeAfterANewPassword) {
  QTemporaryDir dir;
  const std::string served = dir.path().toStdString();
  const Case cases[] = {
      {"OK without changes", std::nullopt, nullptr, true, {"applied"}, 1},
      {"OK with another language", 0, nullptr, true, {"applied, language changed"}, 0},
      {"Cancel with another language", 0, nullptr, false, {}, 1},
      {"OK refused for a missing root", 0, "/no/such/dir", true, {}, 1},
      {"a first password", std::nullopt, nullptr, true, {"password сад 1", "applied"}, 1, false, true, "сад 1", true},
      {"a new password", std::nullopt, nullptr, true, {"password x", "applied"}, 1, true, true, "x", true},
      {"the set one kept", std::nullopt, nullptr, true, {"applied"}, 1, true, true, "", true},
      {"asked for with none set: refused", std::nullopt, nullptr, true, {}, 1, false, true, "", false},
      {"typed, the box not ticked: not taken", std::nullopt, nullptr, true, {"applied"}, 1, false, false, "y", false},
      {"Cancel with a password typed", std::nullopt, nullptr, false, {}, 1, false, true, "z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::MessageRecorder boxes;
    TServerConfig config;
    config.RootPath = served;
    config.AuthHash = c.hashSet ? "$argon2id$set" : "";
    RecordingOwner owner;
    TOptionsForm dialog(config, owner);
    dialog.FormShow(&dialog);
    if (c.language) dialog.Language->setCurrentIndex(*c.language);
    if (c.root) dialog.RootPath->setText(QString::fromUtf8(c.root));
    dialog.AuthOnCheckBox->setChecked(c.askFor);
    dialog.PasswordEdit->setText(QString::fromUtf8(c.typed));
    if (c.ok)
      dialog.OKButtonClick(&dialog);
    else
      dialog.CancelButtonClick(&dialog);
    EXPECT_EQ(owner.reports, c.reports);
    EXPECT_EQ(config.Language, c.languageAfter);
    EXPECT_EQ(config.RootPath, served);
    EXPECT_EQ(config.AuthOn, c.onAfter);
    EXPECT_EQ(config.AuthHash, c.hashSet ? "$argon2id$set" : "") << "the dialog never stores a password";
  }
}

}  // namespace
