// The orderly end asked for by SIGINT or SIGTERM.
#pragma once

class QWidget;
class TWidgetMessageBoxes;

// From now on every box answers at once; open popups and dialogs close (their
// nested loops return as soon as control is back with them), the main window
// closes, and every running event loop is told to end. The caller destroys the
// host after its exec() has returned.
void CloseForShutdown(TWidgetMessageBoxes& boxes, QWidget* mainWindow);
