// The media server's HTTP side, on the server's own port below kUpnpPrefix:
// the descriptions and icons (GET, HEAD), the two control URLs (POST of a
// text/xml SOAP body of at most kMaxSoapBody bytes with a Content-Length),
// the two event URLs (SUBSCRIBE, UNSUBSCRIBE, and the initial event sent to
// the subscriber's callback on the address it subscribed from). The host
// hands it the requests it Claims while the media server is on.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connections/sessions.h"
#include "core/serverconfig.h"
#include "doctree/doctree.h"
#include "fs/filesource.h"
#include "net/eventloop.h"
#include "net/outgoingrequest.h"
#include "upnp/contentdirectory.h"
#include "upnp/soap.h"

class QTimer;

inline constexpr int64_t kMaxSoapBody = 64 * 1024;

// One answer of the media server: status, type and body (none for 200 of SUBSCRIBE).
struct TUpnpAnswer {
  int status = 200;
  std::string_view reason = "OK";
  std::string_view contentType = "text/xml";
  std::string fields;
  std::string body;
  bool close = false;
};

class TMediaServer {
 public:
  // The longest subscription granted, and the most kept at once.
  static constexpr int kMaxSubscriptionSeconds = 1800;
  static constexpr size_t kMaxSubscriptions = 64;
  // An event's delivery is given up after this long; so many go at once at most.
  static constexpr auto kEventTimeout = std::chrono::seconds(5);
  static constexpr size_t kMaxEventsInFlight = 16;

  // loop: where events to subscribers go out (null: none are sent). friendlyName: the device's name.
  TMediaServer(const TServerConfig& config, const TDocTree& tree, platform::TFileSource& files,
               std::function<std::string(const std::string&)> typeOf, std::function<platform::TEventLoop*()> loop);
  ~TMediaServer();
  TMediaServer(const TMediaServer&) = delete;
  TMediaServer& operator=(const TMediaServer&) = delete;

  void SetFriendlyName(std::string name) { friendlyName_ = std::move(name); }
  const std::string& FriendlyName() const { return friendlyName_; }

  // Whether the request is the media server's: its path is below kUpnpPrefix,
  // of a version served, not already refused by the parser.
  static bool Claims(const mParser& request);
  // Whether its body is taken: a POST to a control URL.
  static bool TakesBody(const mParser& request);
  // Whether the body coming for the request is one this server takes.
  static bool OwnsBody(const mParser& request);
  // Answers a claimed request; a POST's body then comes to BodyBytes.
  void HandleRequest(mParser* p);
  void BodyBytes(mParser* p, const char* data, size_t count);
  // A control request whose body came whole waits for its connection's turn;
  // whether a postponed request is one, and its answer when the turn has come.
  static bool OwnsPostponed(const mParser& request);
  void ResumeRequest(mParser* p);

  // The answer to a request (its body, for a POST), without I/O but the
  // directory's: origin is "http://address:port" the request came to.
  TUpnpAnswer Decide(const mParser& request, std::string_view body, const std::string& origin);
  // A control action's answer (service: the control URL's service type).
  TUpnpAnswer Control(std::string_view service, std::string_view soapActionField, std::string_view body,
                      const std::string& origin);
  // The source protocols GetProtocolInfo lists: each served media type once.
  std::string SourceProtocols() const;
  size_t SubscriptionCount() const { return subscriptions_.size(); }

 private:
  struct TPostponedControl {
    std::string body;
  };
  struct TSubscription {
    std::string sid;
    std::string service;
    std::chrono::steady_clock::time_point expires;
  };
  TUpnpAnswer Subscribe(const mParser& request, std::string_view service);
  TUpnpAnswer Unsubscribe(const mParser& request);
  // The initial event of a new subscription to its callback.
  void SendInitialEvent(const TSubscription& s, const sockaddr_in& to, const std::string& path,
                        const std::string& hostField);
  void SweepEvents();
  void Send(mParser* p, TUpnpAnswer a);
  std::string OriginOf(const mParser* p) const;

  const TServerConfig& config_;
  TContentDirectory directory_;
  std::function<std::string(const std::string&)> typeOf_;
  std::function<platform::TEventLoop*()> loop_;
  std::string friendlyName_ = "Ambrel";
  std::vector<TSubscription> subscriptions_;
  struct TEvent {
    std::unique_ptr<platform::TOutgoingRequest> request;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<TEvent> events_;
  std::unique_ptr<QTimer> eventTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A random version-4 UUID as "uuid:" and its 36 characters, from the kernel's random source.
std::string MakeDeviceUuid();
// A name-based (version 5) UUID of this machine (its machine-id), the user and
// place (a path), the same at every call: for a device whose UUID is not stored yet.
std::string MachineDeviceUuid(const std::string& place);
// Whether text is "uuid:" and a UUID's 36 characters.
bool IsDeviceUuid(std::string_view text);
// The icons' PNG bytes, 48 and 120 pixels square, drawn from the program's icon at first use.
const std::string& IconPng(int size);
