// The Options dialog with its Main, Logs and IP filtering tabs.
#pragma once

#include <QDialog>

class TForm1;

class TOptionsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TOptionsForm(TForm1* form1, QWidget* parent = nullptr);
};
