#include "host/announcer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <QTimer>

#include "host/avahipoll.h"
#include "sys/hostname.h"

struct TAnnouncerCallbacks {
  static void Client(AvahiClient* c, AvahiClientState state, void* self) {
    static_cast<TAnnouncer*>(self)->ClientChanged(c, state);
  }
  static void Group(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
    static_cast<TAnnouncer*>(self)->GroupChanged(g, state);
  }
};

namespace {

// Names taken by other services on this machine, one after the other, before giving up.
constexpr int kNameTries = 20;
// A DNS label's length.
constexpr size_t kMaxNameBytes = 63;

struct AvahiStringFree {
  void operator()(char* s) const { avahi_free(s); }
};

struct CallbackDepth {
  explicit CallbackDepth(int& depth) : depth_(depth) { ++depth_; }
  ~CallbackDepth() { --depth_; }
  int& depth_;
};

using Status = AnnounceState::Status;

AnnounceState StateOf(Status status, const std::string& instanceName = {}, int port = 0) {
  AnnounceState state;
  state.status = status;
  state.instanceName = instanceName;
  state.port = port;
  return state;
}

}  // namespace

void TAnnouncer::ClientFree::operator()(AvahiClient* c) const { avahi_client_free(c); }
void TAnnouncer::GroupFree::operator()(AvahiEntryGroup* g) const { avahi_entry_group_free(g); }

TAnnouncer::TAnnouncer(std::function<void()> onChange)
    : onChange_(std::move(onChange)), poll_(std::make_unique<TAvahiPoll>()) {
  settle_ = std::make_unique<QTimer>();
  settle_->setSingleShot(true);
  QObject::connect(settle_.get(), &QTimer::timeout, [this] { Settle(); });
}

TAnnouncer::~TAnnouncer() {
  quiet_ = true;
  // The group before its client, which would free it too; freeing it has the
  // daemon withdraw the records with a goodbye.
  group_.reset();
  client_.reset();
  settle_.reset();
  poll_.reset();
}

std::string TAnnouncer::InstanceNameFor(const std::string& hostName) {
  std::string name = hostName.empty() ? std::string("Ambrel") : "Ambrel on " + hostName;
  if (name.size() > kMaxNameBytes) {
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

void TAnnouncer::Start(int port) {
  if (wanted_ && port == port_) return;
  wanted_ = true;
  port_ = port;
  if (!client_) {
    Connect();
    return;
  }
  // Otherwise the daemon's next S_RUNNING registers with this port.
  if (avahi_client_get_state(client_.get()) == AVAHI_CLIENT_S_RUNNING) Register(client_.get());
}

void TAnnouncer::Stop() {
  wanted_ = false;
  if (inCallback_ > 0) {
    settle_->start(0);
  } else {
    settle_->stop();
    group_.reset();
    client_.reset();
  }
  SetState({});
}

void TAnnouncer::Connect() {
  // A new client means a daemon met anew: the name starts from the system's again.
  name_ = InstanceNameFor(platform::SystemHostName());
  int error = 0;
  // Its callback, inside this call, tells the state and may register already.
  client_.reset(avahi_client_new(poll_->Api(), AVAHI_CLIENT_NO_FAIL, TAnnouncerCallbacks::Client, this, &error));
  if (client_) return;
  // A client that fails its start frees whatever group its callback made.
  (void)group_.release();
  SetState(StateOf(Status::NotAvailable));
  settle_->start(kRetryMs);
}

void TAnnouncer::ClientChanged(AvahiClient* c, int state) {
  CallbackDepth depth(inCallback_);
  if (!wanted_) return;
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      Register(c);
      break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
      // The daemon is settling its host name: the records wait for the new one.
      if (group_) avahi_entry_group_reset(group_.get());
      SetState(StateOf(Status::Registering, name_, port_));
      break;
    case AVAHI_CLIENT_CONNECTING:
      SetState(StateOf(Status::NotAvailable));
      break;
    case AVAHI_CLIENT_FAILURE:
      // The daemon or the bus went away and this client with it; a new one
      // waits for the daemon to come back.
      SetState(StateOf(Status::NotAvailable));
      settle_->start(0);
      break;
    default:
      break;
  }
}

void TAnnouncer::Register(AvahiClient* c) {
  if (!wanted_) return;
  if (group_) {
    avahi_entry_group_reset(group_.get());
  } else {
    group_.reset(avahi_entry_group_new(c, TAnnouncerCallbacks::Group, this));
    if (!group_) return Fail(avahi_strerror(avahi_client_errno(c)));
  }
  int r = AVAHI_ERR_COLLISION;
  for (int tries = 0; r == AVAHI_ERR_COLLISION && tries < kNameTries; ++tries) {
    r = avahi_entry_group_add_service(group_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                      static_cast<AvahiPublishFlags>(0), name_.c_str(), kServiceType, nullptr,
                                      nullptr, static_cast<uint16_t>(port_), kTxtRecord, nullptr);
    // Another copy on this machine has the name already.
    if (r == AVAHI_ERR_COLLISION) TakeAlternativeName();
  }
  if (r >= 0) r = avahi_entry_group_commit(group_.get());
  if (r < 0) return Fail(avahi_strerror(r));
  SetState(StateOf(Status::Registering, name_, port_));
}

void TAnnouncer::GroupChanged(AvahiEntryGroup* g, int state) {
  CallbackDepth depth(inCallback_);
  if (!wanted_) return;
  AvahiClient* c = avahi_entry_group_get_client(g);
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED: {
      AnnounceState announced = StateOf(Status::Announced, name_, port_);
      if (const char* host = avahi_client_get_host_name_fqdn(c)) announced.hostName = host;
      SetState(std::move(announced));
      break;
    }
    case AVAHI_ENTRY_GROUP_COLLISION:
      // Another host on the network has the name.
      TakeAlternativeName();
      Register(c);
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      Fail(avahi_strerror(avahi_client_errno(c)));
      break;
    default:
      break;
  }
}

void TAnnouncer::TakeAlternativeName() {
  std::unique_ptr<char, AvahiStringFree> next(avahi_alternative_service_name(name_.c_str()));
  if (next) name_ = next.get();
}

void TAnnouncer::Fail(const std::string& error) {
  AnnounceState failed = StateOf(Status::Failed, name_, port_);
  failed.error = error;
  SetState(std::move(failed));
}

void TAnnouncer::Settle() {
  if (wanted_ && client_ && avahi_client_get_state(client_.get()) != AVAHI_CLIENT_FAILURE) return;
  group_.reset();
  client_.reset();
  if (wanted_) Connect();
}

void TAnnouncer::SetState(AnnounceState next) {
  if (next == state_) return;
  state_ = std::move(next);
  if (onChange_ && !quiet_) onChange_();
}
