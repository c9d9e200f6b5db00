#include "ui/optionsform.h"

TOptionsForm::TOptionsForm(TForm1*, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Server options"));
}
