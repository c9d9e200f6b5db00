// The server's announcement on the home network: DNS-SD over multicast DNS
// through avahi-daemon (the Avahi client library on the system bus), so that
// browsers and file managers list it without an address typed. It announces
// "_http._tcp" as "Ambrel on <the system's host name>" with the TXT record
// "path=/" on the port in use; a name taken on the network is replaced by
// Avahi's alternative ("Ambrel on box #2"). Without the daemon the server
// serves all the same, and the announcement comes when the daemon does.
// Everything runs on the interface thread, inside the program's event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QTimer;
class TAvahiPoll;
struct AvahiClient;
struct AvahiEntryGroup;

// What the windows show of the announcement.
struct AnnounceState {
  enum class Status {
    Off,           // not wanted: the value Announce is off
    NotAvailable,  // no avahi-daemon on the system bus (or no system bus): waiting for it
    Registering,   // handed to the daemon, which is making sure of the names on the network
    Announced,     // established: the network sees it
    Failed,        // the daemon refused it; error says why
  };
  Status status = Status::Off;
  // Registering, Announced: the service's name in use, "Ambrel on box" or its
  // alternative after a conflict; the port announced.
  std::string instanceName;
  int port = 0;
  // Announced: the daemon's host name, as other devices reach it ("box.local";
  // after a conflict it may differ from the system's: "box-2.local").
  std::string hostName;
  // Failed: Avahi's text.
  std::string error;

  bool operator==(const AnnounceState&) const = default;
};

class TAnnouncer {
 public:
  // The service type and its TXT record.
  static constexpr char kServiceType[] = "_http._tcp";
  static constexpr char kTxtRecord[] = "path=/";
  // A system bus that cannot be reached is tried again this often (a daemon
  // that leaves and comes back on a bus is seen at once).
  static constexpr int kRetryMs = 10000;

  // onChange runs, from the event loop, each time State() changes.
  explicit TAnnouncer(std::function<void()> onChange);
  // Withdraws the announcement (the daemon sends the goodbye), without onChange.
  ~TAnnouncer();
  TAnnouncer(const TAnnouncer&) = delete;
  TAnnouncer& operator=(const TAnnouncer&) = delete;

  // Announces on port; called again with another port, announces that one instead.
  void Start(int port);
  // Withdraws the announcement: the state is Off.
  void Stop();
  const AnnounceState& State() const { return state_; }

  // "Ambrel on " and the system's host name, cut to the 63 bytes a DNS label holds.
  static std::string InstanceNameFor(const std::string& hostName);

 private:
  struct ClientFree {
    void operator()(AvahiClient* c) const;
  };
  struct GroupFree {
    void operator()(AvahiEntryGroup* g) const;
  };

  // The Avahi callbacks, which take Avahi's own state types.
  friend struct TAnnouncerCallbacks;
  void ClientChanged(AvahiClient* c, int state);
  void GroupChanged(AvahiEntryGroup* g, int state);
  void Connect();
  // Fills the entry group with the service and commits it (the daemon then probes).
  void Register(AvahiClient* c);
  void TakeAlternativeName();
  void Fail(const std::string& error);
  // Frees a failed or unwanted client outside its own callbacks, and connects anew when wanted.
  void Settle();
  void SetState(AnnounceState next);

  std::function<void()> onChange_;
  bool wanted_ = false;
  int port_ = 0;
  std::string name_;
  AnnounceState state_;
  int inCallback_ = 0;
  bool quiet_ = false;
  // In this order: the client and its group use the poll's watches and timeouts.
  std::unique_ptr<TAvahiPoll> poll_;
  std::unique_ptr<AvahiClient, ClientFree> client_;
  std::unique_ptr<AvahiEntryGroup, GroupFree> group_;
  std::unique_ptr<QTimer> settle_;
};
