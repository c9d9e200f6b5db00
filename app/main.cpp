// Program entry: the application object, the main window, the message loop.
#include <cstdio>
#include <memory>
#include <string>

#include "app/commandline.h"
#include "app/form1.h"
#include "sys/messagebox.h"
#include "sys/process.h"
#include "sys/terminationsignals.h"
#include "net/winsockerrors.h"
#include "widgets/application.h"
#include "widgets/shutdown.h"
#include "widgets/widgetmessagebox.h"
#include "ui/aboutbox.h"
#include "ui/devicesform.h"
#include "ui/optionsform.h"

namespace {

// The start error box: the system's text, its code and the call; for a port
// refused for lack of the right, how to grant it or to use another port.
std::string StartErrorText(const ESocketError& e, const HostOptions& options) {
  std::string text = e.Describe();
  if (e.Code == platform::WSAEACCES && e.Call == "bind") {
    text += "\n\nPorts below 1024 need the right to bind them. Grant it to the program with\n"
            "  sudo setcap cap_net_bind_service=+ep " +
            platform::ProgramPath() +
            "\nor use another port: start it with --port 8080, or set the value Port in the store " +
            TServerHost::StorePathFor(options) + ".";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the application object: neither the help nor a misuse needs a display.
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  switch (commandLine.action) {
    case CommandLine::Action::Run:
      break;
    case CommandLine::Action::Help:
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    case CommandLine::Action::Version:
      std::fputs(VersionLine().c_str(), stdout);
      return 0;
    case CommandLine::Action::Misuse:
      std::fprintf(stderr, "ambrel: %s\n%s", commandLine.error.c_str(), UsageText().c_str());
      return kMisuseExitCode;
  }
  HostOptions hostOptions;
  hostOptions.port = commandLine.port;
  platform::RaiseDescriptorLimit();
  platform::ReturnLargeBlocksToTheSystem();
  TApplication::ChooseDisplayPlatform();
  TApplication app(argc, argv);
  app.SetTitle(QStringLiteral("Ambrel"));
  TWidgetMessageBoxes boxes;
  platform::SetMessageBoxProvider(&boxes);
  platform::TerminationSignals termination;
  std::unique_ptr<TForm1> form;
  bool stopRequested = false;
  // Connected before the window is built: a box shown during the start runs a loop too.
  QObject::connect(&termination, &platform::TerminationSignals::terminationRequested, &app, [&] {
    // Dialogs and boxes close first; the host goes only after exec() has returned.
    stopRequested = true;
    CloseForShutdown(boxes, form.get());
  });

  try {
    form = std::make_unique<TForm1>(hostOptions);
  } catch (const ESocketError& e) {
    platform::MessageBox(StartErrorText(e, hostOptions), "Ambrel", platform::MB_ICONERROR);
    platform::SetMessageBoxProvider(nullptr);
    // Scripts and service managers must see that the server did not start.
    return 1;
  }
  auto options = std::make_unique<TOptionsForm>(*form, *form);
  auto about = std::make_unique<TAboutBox>();
  auto devices = std::make_unique<TDevicesForm>([f = form.get()] { return f->DeviceAddresses(); },
                                                [f = form.get()] { return f->AuthOn; });
  form->OptionsForm = options.get();
  form->AboutBox = about.get();
  devices->AnnouncingUnavailable = [f = form.get()] { return f->AnnouncingUnavailable(); };
  form->DevicesForm = devices.get();
  int rc = 0;
  if (!stopRequested) {
    form->show();
    rc = app.exec();
  }
  // The dialogs refer to the main window; the host writes the end-of-run line last.
  form->OptionsForm = nullptr;
  form->AboutBox = nullptr;
  form->DevicesForm = nullptr;
  devices.reset();
  about.reset();
  options.reset();
  form.reset();
  platform::SetMessageBoxProvider(nullptr);
  return rc;
}
