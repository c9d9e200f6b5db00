// The main window: carries the server host, shows its statistics, and hides
// the application to the notification area and brings it back.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "access/password.h"
#include "host/serverhost.h"
#include "ui/deviceaddresses.h"
#include "ui/optionsform.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QUrl;
class TAboutBox;
class TDevicesForm;
class TTrayComp;

class TForm1 : public QWidget, public TServerHost, public TOptionsOwner {
  Q_OBJECT
 public:
  explicit TForm1(const HostOptions& options = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // Controls, in tab order where they take the focus.
  QLabel* Label1 = nullptr;
  QComboBox* LangComboBox = nullptr;
  QPushButton* OptionsButton = nullptr;
  QPushButton* AboutBtn = nullptr;
  QPushButton* HideButton = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* StatLabel1 = nullptr;
  QLabel* StatLabel2 = nullptr;
  // Below the statistics: the first address for other devices, a link to the devices dialog.
  QLabel* AddressLink = nullptr;
  // Below it: the server root in the user's terms, a link that opens it in the file manager.
  QLabel* SharedFolderLink = nullptr;

  // Components without a face of their own.
  QTimer* Timer1 = nullptr;
  TTrayComp* TrayComp1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* Restore = nullptr;
  QAction* N1 = nullptr;
  QAction* Devices = nullptr;
  QAction* Exit = nullptr;

  // The dialogs, created after the main window and kept hidden between showings.
  TOptionsForm* OptionsForm = nullptr;
  TAboutBox* AboutBox = nullptr;
  TDevicesForm* DevicesForm = nullptr;

  // The interfaces the addresses for other devices come from; tests give their own.
  std::function<std::vector<LocalInterface>()> ListInterfaces = SystemInterfaces;
  // The announcement's state the windows show, the host's; tests give their own.
  std::function<AnnounceState()> ReadAnnouncement = [this] { return Announcement(); };
  // The URLs of this server for other devices, best first: the announced name
  // ("http://box.local/", at the announced port) while announced, then the
  // addresses at the listener's port.
  std::vector<DeviceAddress> DeviceAddresses() const;
  // No avahi-daemon is there to announce the server.
  bool AnnouncingUnavailable() const;
  // Hands a local folder to the desktop's file manager; tests give their own.
  std::function<bool(const QUrl&)> OpenFolder;

  // Runs once, at the first showing: applies the stored language to all windows
  // and hides the application to the tray when HideOnStart.
  void FormShow(QObject* Sender);
  // Applies the selected language to all windows; stores it unless SkipLanguageSave.
  void LangComboBoxChange(QObject* Sender);
  // Open the dialogs modally, when they exist.
  void OptionsButtonClick(QObject* Sender);
  void AboutBtnClick(QObject* Sender);
  // Opens the devices dialog modally (from the tray menu or the address link).
  void DevicesClick(QObject* Sender);
  void AddressLinkClick(QObject* Sender);
  // Shows the first address (the announced name while there is one) in the
  // current language, or that there is no network.
  void UpdateAddressLink();
  // OnAnnounceChange: the address line and an open devices dialog show the announcement as it is now.
  void AnnouncementChanged();
  // Names the server root below it and in the tray icon's tooltip, in the current language.
  void UpdateSharedFolder();
  // Opens the server root in the file manager.
  void SharedFolderLinkClick(QObject* Sender);
  void HideButtonClick(QObject* Sender);
  void RestoreClick(QObject* Sender);
  // Closes the window, which ends the program.
  void ExitClick(QObject* Sender);
  // Refreshes the statistics labels in the current language.
  void Timer1Timer(QObject* Sender);

  // Set while a language applied by the program is already stored (the stored
  // one at the first showing, the Options dialog's after its save).
  bool SkipLanguageSave = true;

  // The Options dialog's requests.
  bool TestWrongIP(const std::string& address, const std::string& mask) override {
    return TServerHost::TestWrongIP(address, mask);
  }
  void OptionsApplied(bool languageChanged) override;
  // Hashed off the event loop, then stored; a later choice wins over one still being hashed.
  void PasswordChosen(const std::string& password) override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FitLabels();
  // The address line's size for its text, wrapped inside the window, and the
  // shared-folder line below it, its folder cut in the middle to the window's width.
  void FitAddressLink();
  bool shown_ = false;
  // The last language applied; the address link keeps it when the switch gets another value.
  int linkLanguage_ = 1;
  // The shared-folder line's caption and folder, whole; the label may show the folder cut short.
  QString sharedCaption_;
  QString sharedFolder_;
  TPasswordHasher passwordHasher_;
  uint64_t passwordChoice_ = 0;
};
