#include "widgets/application.h"

#include <QEvent>
#include <QIcon>
#include <QWidget>
#include <cstdlib>
#include <typeinfo>

#include "sys/eventdispatch.h"

// The pictures live in the window library; a static library must register them itself.
static void InitResources() { Q_INIT_RESOURCE(ambrel); }

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  InitResources();
  setWindowIcon(Icon());
  // The installed desktop entry, org.example.Ambrel.desktop: a Wayland
  // compositor finds the program's name and icon by it.
  setDesktopFileName(QStringLiteral("org.example.Ambrel"));
  // The program ends when its main window closes, not when the last visible
  // window does: a message box closed while the main window is in the tray
  // must not end it.
  setQuitOnLastWindowClosed(false);
}

TApplication* TApplication::Instance() { return qobject_cast<TApplication*>(QCoreApplication::instance()); }

void TApplication::ChooseDisplayPlatform() {
  if (std::getenv("QT_QPA_PLATFORM")) return;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (x11 && *x11)
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  else if (!(wayland && *wayland))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool TApplication::Headless() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

void TApplication::SetTitle(const QString& title) {
  // The display name follows the application name all the same; set on its own,
  // Qt would append it to every caption a window gets after this call.
  setApplicationName(title);
}

QIcon TApplication::Icon() const {
  QIcon icon;
  for (int size : {16, 22, 32, 48, 64}) icon.addFile(QStringLiteral(":/icons/ambrel-%1.png").arg(size));
  return icon;
}

void TApplication::SetMainForm(QWidget* form) {
  if (mainForm_) mainForm_->removeEventFilter(this);
  mainForm_ = form;
  minimized_ = form && form->isMinimized();
  if (form) form->installEventFilter(this);
}

void TApplication::Minimize() {
  if (minimized_ || !mainForm_) return;
  // Marked first: the state change below comes back through the event filter.
  minimized_ = true;
  if (OnMinimize) OnMinimize(this);
  // The notification may have hidden the form to the tray. A hidden form is not
  // iconified: a window manager that handles the request after the form was
  // withdrawn would leave it marked iconic, and it would come back minimized.
  if (mainForm_ && mainForm_->isVisible()) mainForm_->setWindowState(mainForm_->windowState() | Qt::WindowMinimized);
}

void TApplication::Restore() {
  if (!minimized_ || !mainForm_) return;
  minimized_ = false;
  mainForm_->setWindowState(mainForm_->windowState() & ~Qt::WindowMinimized);
  mainForm_->show();
  mainForm_->raise();
  mainForm_->activateWindow();
  if (OnRestore) OnRestore(this);
}

void TApplication::Terminate() {
  terminated_ = true;
  // Queued, so the handler that asked runs to its end before the loop stops.
  QMetaObject::invokeMethod(this, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool TApplication::eventFilter(QObject* watched, QEvent* event) {
  // The window manager minimizes and restores the main form on its own (title-bar
  // button, taskbar): that is the application minimizing or restoring.
  if (watched == mainForm_ && event->type() == QEvent::WindowStateChange) {
    if (mainForm_->isMinimized() && !minimized_) {
      minimized_ = true;
      if (OnMinimize) OnMinimize(this);
    } else if (!mainForm_->isMinimized() && minimized_ && mainForm_->isVisible()) {
      // A hidden form cannot be restored by the user; a state report for it is not a restore.
      minimized_ = false;
      if (OnRestore) OnRestore(this);
    }
  }
  return QApplication::eventFilter(watched, event);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    platform::ReportCurrentException(receiver ? platform::DemangledTypeName(typeid(*receiver))
                                              : std::string("TApplication"));
    return false;
  }
}
