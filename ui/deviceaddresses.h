// The addresses other devices of the home type to reach this server: one URL per
// IPv4 address of an interface that is up, running and not loopback, home ranges first.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>
#include <vector>

// One interface as the system reports it; tests give their own list.
struct LocalInterface {
  QString name;
  QNetworkInterface::InterfaceFlags flags;
  QList<QHostAddress> addresses;
};

enum class AddressKind {
  HomeNetwork,  // 192.168/16, 10/8, 172.16/12
  Other,
  LinkLocal,    // 169.254/16: reaches only devices on the same link
  LocalName,    // the server's announced name ("box.local"), which not every phone resolves
};

struct DeviceAddress {
  QString url;  // "http://192.168.1.20/", with ":port" unless the port is 80
  AddressKind kind;
};

// The interfaces of this computer now (QNetworkInterface).
std::vector<LocalInterface> SystemInterfaces();

// The URLs for the interfaces' usable addresses: home ranges first (192.168,
// then 10, then 172.16/12), then the others, link-local last; the same rank
// keeps the interfaces' order; an address met twice is listed once.
std::vector<DeviceAddress> AddressesForDevices(const std::vector<LocalInterface>& interfaces, quint16 port);

// "http://HOST/", with ":port" unless the port is 80.
QString DeviceUrl(const QString& host, quint16 port);
