// Edits and lists show the window colour while usable and the button-face
// colour while disabled.
#pragma once

#include <QApplication>
#include <QPalette>
#include <QWidget>

inline void SetUsableLook(QWidget* control, bool usable) {
  control->setEnabled(usable);
  QPalette palette = control->palette();
  const QColor colour = QApplication::palette().color(usable ? QPalette::Base : QPalette::Button);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, QPalette::Base, colour);
  control->setPalette(palette);
}
