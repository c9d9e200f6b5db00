// The "Open on another device" dialog: each address of this server that other
// devices can reach (its announced name first), as a link, a QR code, and Copy
// and Open buttons.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "ui/deviceaddresses.h"

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class TDevicesForm : public QDialog {
  Q_OBJECT
 public:
  using AddressSource = std::function<std::vector<DeviceAddress>()>;
  // asksForPassword: whether the server asks for a password now, read at each showing.
  explicit TDevicesForm(AddressSource addresses, std::function<bool()> asksForPassword = {},
                        QWidget* parent = nullptr);

  // Each modal showing asks for the addresses anew (FormShow): the network may have changed.
  int exec() override;

  // Sets the captions for Language 0 or 1; any other value changes nothing.
  void ApplyLanguage(int language);

  // The side of a QR code in logical pixels: about 5 cm on a common screen.
  static constexpr int kQrSide = 200;

  QLabel* Label1;
  // Below it while the server asks for a password: the other device will need it.
  QLabel* PasswordLabel;
  QLabel* NoNetworkLabel;
  QScrollArea* AddressList;
  // Below the list while no avahi-daemon is there to announce the server's name.
  QLabel* NotAvailableLabel;
  QPushButton* CloseButton;

  // One shown address; the widgets belong to the row's frame.
  struct TAddressRow {
    DeviceAddress address;
    QFrame* Frame;
    QLabel* QrCode;
    QLabel* Link;
    QLabel* LinkLocalNote;  // nullptr unless the address is link-local
    QLabel* AndroidNote;    // nullptr unless the row is the server's announced name
    QPushButton* CopyButton;
    QPushButton* OpenButton;
  };
  std::vector<TAddressRow> Rows;

  // Whether no avahi-daemon is there to announce the server, read with the
  // addresses; the owner sets it. The announced name comes among the addresses.
  std::function<bool()> AnnouncingUnavailable;

  // Rebuilds the rows from the address source; the owner calls it again while
  // the dialog is open when the announcement changes.
  void FormShow(QObject* Sender);
  void CopyButtonClick(QObject* Sender);
  void OpenButtonClick(QObject* Sender);
  void CloseButtonClick(QObject* Sender);

 private:
  void AddRow(const DeviceAddress& address);
  void ApplyRowTexts(TAddressRow& row);
  void FitToRows();
  const TAddressRow* RowOf(QObject* sender) const;

  AddressSource addresses_;
  std::function<bool()> asksForPassword_;
  QVBoxLayout* rowsLayout_;
  // The design captions are English.
  int language_ = 1;
};
