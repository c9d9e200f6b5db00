// The About box.
#pragma once

#include <QDialog>
#include <string>

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);
  std::string VersionText;
};
