/*
 * Turns the computer's network interfaces into the URLs offered to other devices. SystemInterfaces
 * copies what Qt reports; AddressesForDevices filters that list, orders it by Rank and formats
 * each address with DeviceUrl. The rank decides both the position and, through KindOfRank, the
 * kind.
 */
#include "ui/deviceaddresses.h"

#include <algorithm>

namespace {

// Lower ranks sort first.
int Rank(quint32 ip) {
  if ((ip >> 16) == 0xC0A8) return 0;           // 192.168/16
  if ((ip >> 24) == 10) return 1;               // 10/8
  if ((ip >> 20) == 0xAC1) return 2;            // 172.16/12
  if ((ip >> 16) == 0xA9FE) return 4;           // 169.254/16
  return 3;
}

// Depends on the numbers Rank returns, so a new rank there needs a matching case here.
AddressKind KindOfRank(int rank) {
  if (rank <= 2) return AddressKind::HomeNetwork;
  return rank == 4 ? AddressKind::LinkLocal : AddressKind::Other;
}

}  // namespace

std::vector<LocalInterface> SystemInterfaces() {
  std::vector<LocalInterface> result;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    LocalInterface entry{iface.name(), iface.flags(), {}};
    for (const QNetworkAddressEntry& address : iface.addressEntries()) entry.addresses.append(address.ip());
    result.push_back(std::move(entry));
  }
  return result;
}

std::vector<DeviceAddress> AddressesForDevices(const std::vector<LocalInterface>& interfaces, quint16 port) {
  struct Ranked {
    int rank;
    quint32 ip;
  };
  std::vector<Ranked> found;
  const auto usable = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
  for (const LocalInterface& iface : interfaces) {
    // Both bits must be set: an interface that is up but not running is skipped.
    if ((iface.flags & usable) != usable || (iface.flags & QNetworkInterface::IsLoopBack)) continue;
    for (const QHostAddress& address : iface.addresses) {
      // The listener takes IPv4 only; a loopback address on another interface reaches no one else.
      if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() || address.isNull()) continue;
      const quint32 ip = address.toIPv4Address();
      if (ip == 0) continue;
      // Keeps the first occurrence, so the earlier interface decides the position within a rank.
      if (std::any_of(found.begin(), found.end(), [ip](const Ranked& r) { return r.ip == ip; })) continue;
      found.push_back({Rank(ip), ip});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
  std::vector<DeviceAddress> result;
  for (const Ranked& r : found) result.push_back({DeviceUrl(QHostAddress(r.ip).toString(), port), KindOfRank(r.rank)});
  return result;
}

QString DeviceUrl(const QString& host, quint16 port) {
  QString url = QStringLiteral("http://") + host;
  if (port != 80) url += QLatin1Char(':') + QString::number(port);
  return url + QLatin1Char('/');
}
