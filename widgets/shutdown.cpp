#include "widgets/shutdown.h"

#include <QApplication>
#include <QDialog>

#include "widgets/widgetmessagebox.h"

void CloseForShutdown(TWidgetMessageBoxes& boxes, QWidget* mainWindow) {
  boxes.AnswerAllAtOnce();
  for (int guard = 0; guard < 16 && QApplication::activePopupWidget(); ++guard)
    QApplication::activePopupWidget()->close();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
  if (mainWindow) mainWindow->close();
  // Ends the main loop and any nested one still running, even with the window hidden.
  QCoreApplication::exit(0);
}
