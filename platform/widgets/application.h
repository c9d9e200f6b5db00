// The application object over Qt Widgets: title, the exception dispatch of
// window and timer events, and the display choice made before Qt starts.
#pragma once

#include <QApplication>

class TApplication : public QApplication {
  Q_OBJECT
 public:
  TApplication(int& argc, char** argv);

  // Without X11 or Wayland, Qt's offscreen platform; with an X display, xcb
  // (Wayland lets no program place, raise or minimize its windows). Call before construction.
  static void ChooseDisplayPlatform();
  // True when running on the offscreen platform: nobody can answer a box.
  static bool Headless();

  void SetTitle(const QString& title);

  // Every exception escaping an event handler goes to the application's handler.
  bool notify(QObject* receiver, QEvent* event) override;
};
