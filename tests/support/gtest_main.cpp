// Test entry: a Qt application object, so the event loop (socket notifiers,
// timers) runs; widget tests get the offscreen platform unless a display is chosen.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "nosystembus.h"

#include <QTemporaryDir>

#ifdef AMBREL_WIDGET_TESTS
#include "widgets/application.h"
using TestApplication = TApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // A home of the tests' own: a server started without a store shares the
  // home's public folder, which it makes when missing.
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  // Before any bus is reached: libdbus reads the address once a process.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", testsupport::kNoSystemBus, 1);
  setenv(testsupport::kSsdpInterfacesVariable, testsupport::kNoSsdpInterfaces, 1);
#ifdef AMBREL_WIDGET_TESTS
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The Options dialog's OK writes or removes the autostart entry: never the user's own.
  QTemporaryDir configHome;
  if (!configHome.isValid()) return 1;
  setenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit().constData(), 1);
#endif
  TestApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
