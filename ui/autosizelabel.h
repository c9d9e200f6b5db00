// Labels that size themselves to their caption: the top-left corner stays, or
// the right edge for a right-aligned label, so a longer translation does not clip.
#pragma once

#include <QLabel>

inline void FitToText(QLabel* label) {
  const QSize hint = label->sizeHint();
  QRect bounds = label->geometry();
  if (label->alignment() & Qt::AlignRight)
    bounds.setLeft(bounds.right() + 1 - hint.width());
  else
    bounds.setWidth(hint.width());
  bounds.setHeight(hint.height());
  label->setGeometry(bounds);
}
