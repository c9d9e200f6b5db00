// Program entry: the application object, the main window, the message loop.
#include <csignal>
#include <memory>

#include "host/window/form1.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/widgets/application.h"
#include "ui/aboutbox.h"
#include "ui/optionsform.h"

int main(int argc, char** argv) {
  // Without this, a write to a socket whose peer has gone would end the process by signal;
  // ignored, the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  platform::RaiseDescriptorLimit();
  TApplication::ChooseDisplayPlatform();
  TApplication app(argc, argv);
  app.SetTitle(QStringLiteral("Ambrel"));

  std::unique_ptr<TForm1> form;
  // A socket error while the form is built ends the program with code 1, before either dialog
  // exists or the message loop starts.
  try {
    form = std::make_unique<TForm1>();
  } catch (const ESocketError& e) {
    platform::MessageBox(std::string(e.what()) + " (" + std::to_string(e.Code) + "), on API '" + e.Call + "'",
                         "Error", platform::MB_ICONERROR);
    return 1;
  }
  auto options = std::make_unique<TOptionsForm>(form.get());
  auto about = std::make_unique<TAboutBox>();
  form->OptionsForm = options.get();
  form->AboutBox = about.get();
  form->show();
  int rc = app.exec();
  // Left to scope exit, the dialogs would go first and the window's two pointers to them would
  // dangle during its destruction.
  form.reset();
  return rc;
}
