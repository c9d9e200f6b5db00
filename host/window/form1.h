// The main window: carries the server host and shows its statistics.
#pragma once

#include <QWidget>

#include "host/serverhost.h"

class TOptionsForm;
class TAboutBox;

class TForm1 : public QWidget, public TServerHost {
  Q_OBJECT
 public:
  explicit TForm1(const HostOptions& options = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // The two dialogs, created after the main window and kept hidden between showings.
  TOptionsForm* OptionsForm = nullptr;
  TAboutBox* AboutBox = nullptr;

  // Applies the selected language to all three windows; stores it unless SkipLanguageSave.
  void LangComboBoxChange(QObject* Sender);
};
