// The switch of every caption, tooltip and list item of the windows
// between Russian and English.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <string_view>

#include "app/form1.h"
#include "ui/aboutbox.h"
#include "ui/devicesform.h"
#include "ui/languagetables.h"
#include "ui/optionsform.h"

void TForm1::LangComboBoxChange(QObject*) {
  Language = LangComboBox->currentIndex();
  if (Language == 0 || Language == 1) {
    ApplyLanguageTexts(MainWindowTexts(), Language, [this](const char* name) -> QObject* {
      const std::string_view control(name);
      if (control == "OptionsButton") return OptionsButton;
      if (control == "AboutBtn") return AboutBtn;
      if (control == "HideButton") return HideButton;
      if (control == "Label2") return Label2;
      if (control == "Restore") return Restore;
      if (control == "Exit") return Exit;
      if (control == "Devices") return Devices;
      return nullptr;
    });
    // The dialogs change too while hidden; they show the new texts when next opened.
    if (OptionsForm) OptionsForm->ApplyLanguage(Language);
    if (AboutBox) AboutBox->ApplyLanguage(Language);
    if (DevicesForm) DevicesForm->ApplyLanguage(Language);
  }
  // Their texts carry the address and the folder, so the table's rows alone cannot set them.
  UpdateAddressLink();
  UpdateSharedFolder();
  if (!SkipLanguageSave) SaveLanguage();
  SkipLanguageSave = false;
}
