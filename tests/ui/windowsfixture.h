// The windows as the program makes them, over a host in a temporary program
// directory (log and store land there), with message boxes recorded and the
// network interfaces given by the test.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "modalscript.h"
#include "support/messagerecorder.h"
#include "ui/aboutbox.h"
#include "ui/devicesform.h"
#include "ui/optionsform.h"

class QAbstractButton;
class QCheckBox;
class QTabWidget;

class WindowsFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the windows; a test may first seed the program directory (a stored settings file).
  void MakeWindows();

  // Opens the Options dialog modally; user acts on it (and must close it), and
  // the script's further steps answer the prompts it opens. Returns exec's result.
  int RunOptions(const std::function<void(TOptionsForm&)>& user, std::vector<ModalScript::Step> prompts = {});

  std::string ProgramDir() const { return dir_.path().toStdString(); }
  // An existing directory to serve.
  std::string ServedDir() const { return ProgramDir() + "/served"; }
  std::string ReadProgramFile(const char* name) const;
  // The user's pick in the main window's language box, without storing it.
  void SwitchLanguage(int language);

  QTemporaryDir dir_;
  std::unique_ptr<testsupport::MessageRecorder> boxes;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<TOptionsForm> options;
  std::unique_ptr<TAboutBox> about;
  std::unique_ptr<TDevicesForm> devices;
  // What the windows take for this computer's interfaces: one home address unless a test changes it.
  std::vector<LocalInterface> interfaces{
      {QStringLiteral("wlan0"), QNetworkInterface::IsUp | QNetworkInterface::IsRunning,
       {QHostAddress(QStringLiteral("192.168.1.20"))}}};
  // What the windows take for the announcement: off unless a test changes it.
  AnnounceState announcement;
};

// The announcement as the host reports it: in a state without a name, or
// announced ("Ambrel on box") at the daemon's host name and the port.
inline AnnounceState AnnounceStatus(AnnounceState::Status status) {
  AnnounceState state;
  state.status = status;
  return state;
}
inline AnnounceState AnnouncedAt(const std::string& hostName, int port) {
  AnnounceState state = AnnounceStatus(AnnounceState::Status::Announced);
  state.instanceName = "Ambrel on box";
  state.port = port;
  state.hostName = hostName;
  return state;
}

// User actions.
void Click(QAbstractButton* button);
void ClickCheckBox(QCheckBox* box);
void ShowTab(QTabWidget* tabs, int index);
// Selects all of the edit's text and types the new text over it.
void TypeOver(QWidget* edit, const QString& text);
