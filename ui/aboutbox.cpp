#include "ui/aboutbox.h"

#include "host/version.h"

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent), VersionText(kVersionText) {
  setWindowTitle(QStringLiteral("About program"));
}
