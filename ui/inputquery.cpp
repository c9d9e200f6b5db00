/*
 * Asks for one line of text in a modal dialog that lives on the stack and owns its widgets, so
 * that only value and the returned bool carry the answer out of the call.
 */
#include "ui/inputquery.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

bool InputQuery(const QString& caption, const QString& prompt, QString& value, QWidget* parent) {
  QDialog box(parent);
  box.setObjectName(QStringLiteral("InputQuery"));
  box.setWindowTitle(caption);
  box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  auto* label = new QLabel(prompt, &box);
  auto* edit = new QLineEdit(&box);
  edit->setObjectName(QStringLiteral("InputQueryEdit"));
  // Set before the text, so a longer starting value is cut to 255 characters too.
  edit->setMaxLength(255);
  edit->setText(value);
  edit->setMinimumWidth(240);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);

  auto* layout = new QVBoxLayout(&box);
  layout->addWidget(label);
  layout->addWidget(edit);
  layout->addWidget(buttons);
  // A hidden label takes no room in the layout, so an empty prompt leaves no gap above the edit.
  label->setVisible(!prompt.isEmpty());

  edit->selectAll();
  edit->setFocus();
  if (box.exec() != QDialog::Accepted) return false;
  value = edit->text();
  return true;
}
