// Program entry: the application object, the main window, the message loop.
#include <memory>

#include "app/form1.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/terminationsignals.h"
#include "platform/widgets/application.h"
#include "platform/widgets/shutdown.h"
#include "platform/widgets/widgetmessagebox.h"
#include "ui/aboutbox.h"
#include "ui/devicesform.h"
#include "ui/optionsform.h"

int main(int argc, char** argv) {
  platform::RaiseDescriptorLimit();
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
    form = std::make_unique<TForm1>();
  } catch (const ESocketError& e) {
    platform::MessageBox(std::string(e.what()) + " (" + std::to_string(e.Code) + "), on API '" + e.Call + "'",
                         "Ambrel", platform::MB_ICONERROR);
    platform::SetMessageBoxProvider(nullptr);
    // Scripts and service managers must see that the server did not start.
    return 1;
  }
  auto options = std::make_unique<TOptionsForm>(*form, *form);
  auto about = std::make_unique<TAboutBox>();
  auto devices = std::make_unique<TDevicesForm>([f = form.get()] { return f->DeviceAddresses(); });
  form->OptionsForm = options.get();
  form->AboutBox = about.get();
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
