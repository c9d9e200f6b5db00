/*
 * Picks the Qt platform through the environment, which Qt reads while QApplication is constructed,
 * and catches what event handlers throw before it can unwind into Qt's event loop.
 */
#include "platform/widgets/application.h"

#include <cstdlib>
#include <typeinfo>

#include "platform/eventdispatch.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void TApplication::ChooseDisplayPlatform() {
  if (std::getenv("QT_QPA_PLATFORM")) return;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset. With only WAYLAND_DISPLAY filled, nothing
  // is set here and Qt makes its own choice.
  if (x11 && *x11)
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  else if (!(wayland && *wayland))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool TApplication::Headless() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

void TApplication::SetTitle(const QString& title) { setApplicationDisplayName(title); setApplicationName(title); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    platform::ReportCurrentException(receiver ? platform::DemangledTypeName(typeid(*receiver))
                                              : std::string("TApplication"));
    return false;
  }
}
