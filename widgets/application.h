// The application object over Qt Widgets: title and icon, the main form, the
// application-wide minimize and restore with their notifications, termination,
// the exception dispatch of window and timer events, and the display choice
// made before Qt starts.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <functional>

class TApplication : public QApplication {
  Q_OBJECT
 public:
  TApplication(int& argc, char** argv);

  // The running application, or nullptr when it is a plain QApplication.
  static TApplication* Instance();

  // Without X11 or Wayland, Qt's offscreen platform; with an X display, xcb
  // (Wayland lets no program place, raise or minimize its windows). Call before construction.
  static void ChooseDisplayPlatform();
  // True when running on the offscreen platform: nobody can answer a box.
  static bool Headless();

  void SetTitle(const QString& title);

  // The program's main icon (also the windows' icon).
  QIcon Icon() const;

  // The first form made becomes the main form; minimize and restore act on it,
  // and its title-bar minimize button counts as minimizing the application.
  void SetMainForm(QWidget* form);
  QWidget* MainForm() const { return mainForm_; }

  // Raises OnMinimize once, then minimizes the main form unless the notification
  // has hidden it to the tray; nothing when already minimized.
  void Minimize();
  // Shows the main form normally, raises and activates it, then raises OnRestore
  // once; nothing when the application is not minimized.
  void Restore();
  bool Minimized() const { return minimized_; }

  // Asks the message loop to end; the program ends when control returns to it.
  void Terminate();
  bool Terminated() const { return terminated_; }

  std::function<void(QObject* Sender)> OnMinimize;
  std::function<void(QObject* Sender)> OnRestore;

  // Every exception escaping an event handler goes to the application's handler.
  bool notify(QObject* receiver, QEvent* event) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> mainForm_;
  bool minimized_ = false;
  bool terminated_ = false;
};
