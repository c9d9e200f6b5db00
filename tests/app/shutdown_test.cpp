// The end asked for by a termination signal while a dialog or a popup menu is open.
#include <gtest/gtest.h>

#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include "sys/messagebox.h"
#include "widgets/shutdown.h"
#include "widgets/widgetmessagebox.h"

TEST(Shutdown, ClosesOpenDialogsPopupsAndTheMainWindow) {
  TWidgetMessageBoxes boxes;
  QWidget mainWindow;
  mainWindow.show();
  QDialog dialog;
  QMenu menu;
  menu.addAction(QStringLiteral("Show"));
  bool menuReturned = false;
  QTimer::singleShot(0, &dialog, [&] {
    // A popup menu opened over the modal dialog; the signal arrives while both are open.
    QTimer::singleShot(0, &menu, [&] { CloseForShutdown(boxes, &mainWindow); });
    menu.exec(QPoint(10, 10));
    menuReturned = true;
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_TRUE(menuReturned);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(mainWindow.isVisible());
}

TEST(Shutdown, BoxesShownAfterwardsAnswerAtOnceWithTheirDefault) {
  TWidgetMessageBoxes boxes;
  platform::SetMessageBoxProvider(&boxes);
  CloseForShutdown(boxes, nullptr);
  EXPECT_EQ(platform::MessageBox("Save?", "Ambrel", platform::MB_YESNO | platform::MB_ICONQUESTION), platform::IDYES);
  EXPECT_EQ(platform::MessageBox("Note", "Ambrel", platform::MB_ICONWARNING), platform::IDOK);
  platform::SetMessageBoxProvider(nullptr);
}
