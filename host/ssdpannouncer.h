// The media server's SSDP on 239.255.255.250:1900 (UPnP Device Architecture
// 1.1, section 1), on every up, running, non-loopback IPv4 interface, in the
// program's event loop: ssdp:alive at start (each notice twice) and again
// well before max-age runs out, ssdp:byebye on stop, and the answers to
// M-SEARCH after a random part of its MX, with the LOCATION of the interface
// the search came in on. A sender the ban list refuses gets nothing; answers
// waiting at once are bounded, so a storm of searches costs bounded work.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "net/udpsocket.h"
#include "upnp/ssdpmessage.h"

class QTimer;

class TSsdpAnnouncer {
 public:
  static constexpr int kMaxAge = 1800;
  // Announced again this often: half of max-age, less a little.
  static constexpr auto kAnnounceEvery = std::chrono::minutes(14);
  // Interfaces that come or go are seen this often.
  static constexpr auto kInterfaceCheckEvery = std::chrono::seconds(10);
  // The second copy of each notice follows the first after this.
  static constexpr auto kRepeatAfter = std::chrono::milliseconds(200);
  // Answers waiting at once, and searches waiting from one sender.
  static constexpr size_t kMaxWaiting = 128;
  static constexpr size_t kMaxWaitingPerSender = 8;
  // The environment variable naming the interfaces SSDP may use, comma-separated
  // ("eth0,wlan0"); "none" or empty: none; unset: every one.
  static constexpr char kInterfacesVariable[] = "AMBREL_SSDP_INTERFACES";

  // loop: the program's event loop (null: nothing starts); refuses: whether
  // the ban list refuses an address (dotted text); descriptionPath: where the
  // device description is served.
  TSsdpAnnouncer(std::function<platform::TEventLoop*()> loop, std::function<bool(const std::string&)> refuses);
  // Says byebye when running.
  ~TSsdpAnnouncer();
  TSsdpAnnouncer(const TSsdpAnnouncer&) = delete;
  TSsdpAnnouncer& operator=(const TSsdpAnnouncer&) = delete;

  // Announces the device uuid whose description is on port; called again with
  // another uuid or port, says byebye first. False when port 1900 could not be
  // had (the cause in errno); it is tried again at the next interface check.
  bool Start(const std::string& uuid, int port);
  // Says byebye and closes.
  void Stop();
  bool Running() const { return socket_.IsOpen(); }
  size_t Waiting() const { return waiting_.size(); }

 private:
  struct TWaiting {
    std::chrono::steady_clock::time_point due;
    sockaddr_in to;
    std::string st;
    in_addr_t location;
  };
  bool Open();
  // The interfaces to use now: those up and running, as the variable allows.
  std::vector<platform::TInterfaceAddress> UsableInterfaces() const;
  void Datagram(const platform::TUdpSocket::TDatagram& d);
  void CheckInterfaces();
  void Announce(const std::vector<platform::TInterfaceAddress>& on, bool alive);
  void AnswerDue();
  void ArmAnswers();
  TSsdpDevice DeviceOn(in_addr_t address) const;

  std::function<platform::TEventLoop*()> loop_;
  std::function<bool(const std::string&)> refuses_;
  std::string uuid_;
  int port_ = 0;
  bool wanted_ = false;
  uint32_t bootId_ = 1;
  std::string server_;
  // The variable's names; nullopt: every interface.
  std::optional<std::vector<std::string>> allowed_;
  platform::TUdpSocket socket_;
  std::vector<platform::TInterfaceAddress> interfaces_;
  std::vector<TWaiting> waiting_;
  std::mt19937 random_;
  std::unique_ptr<QTimer> announceTimer_;
  std::unique_ptr<QTimer> repeatTimer_;
  std::unique_ptr<QTimer> interfaceTimer_;
  std::unique_ptr<QTimer> answerTimer_;
};
