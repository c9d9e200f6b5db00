/*
 * Keeps a UPnP media server visible over SSDP: it sends alive and byebye notices to the multicast
 * group and answers searches. Start opens the socket, joins the group and announces; Qt timers
 * then drive the repeats, the interface checks and the delayed answers. Datagram filters each
 * search and queues it in waiting_, from which AnswerDue sends once its delay is over. The list
 * interfaces_, filled by Open and kept current by CheckInterfaces, decides where notices go and
 * which LOCATION an answer carries, so byebye has to be sent before it is cleared.
 */
#include "host/ssdpannouncer.h"

#include <arpa/inet.h>
#include <sys/utsname.h>

#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/version.h"
#include "http/httpdate.h"
#include "upnp/descriptions.h"

namespace {

// In network byte order, so it compares directly with a datagram's destination.
in_addr_t GroupAddress() { return ::inet_addr(kSsdpGroup); }

sockaddr_in GroupEndpoint() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kSsdpPort);
  to.sin_addr.s_addr = GroupAddress();
  return to;
}

std::string AddressText(in_addr_t address) {
  in_addr a{address};
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// QTimer takes int milliseconds; coarser durations convert on the way in, so 14 minutes become
// 840000.
int Ms(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

}  // namespace

// Only prepares the texts and wires the timers; nothing is opened or started before Start.
TSsdpAnnouncer::TSsdpAnnouncer(std::function<platform::TEventLoop*()> loop,
                               std::function<bool(const std::string&)> refuses)
    : loop_(std::move(loop)),
      refuses_(std::move(refuses)),
      random_(std::random_device{}()),
      announceTimer_(std::make_unique<QTimer>()),
      repeatTimer_(std::make_unique<QTimer>()),
      interfaceTimer_(std::make_unique<QTimer>()),
      answerTimer_(std::make_unique<QTimer>()) {
  // Zeroed first, so the release reads as empty text should uname fail.
  utsname u{};
  ::uname(&u);
  server_ = std::string("Linux/") + u.release + " UPnP/1.1 Ambrel/" + kVersionText;
  if (const char* names = std::getenv(kInterfacesVariable)) {
    // Engaged before the names are read: a variable that is set but names nothing leaves an empty
    // list, which allows no interface, while nullopt allows all.
    allowed_.emplace();
    const std::string list = names;
    // Running to at == size() handles an empty last piece: "eth0," gives "eth0", then nothing at
    // 5, and at becomes 6 and ends the loop.
    for (size_t at = 0; at <= list.size();) {
      const size_t comma = std::min(list.find(',', at), list.size());
      if (comma > at && list.compare(at, comma - at, "none") != 0) allowed_->push_back(list.substr(at, comma - at));
      at = comma + 1;
    }
  }
  announceTimer_->setInterval(Ms(kAnnounceEvery));
  QObject::connect(announceTimer_.get(), &QTimer::timeout, [this] {
    Announce(interfaces_, true);
    repeatTimer_->start();
  });
  repeatTimer_->setSingleShot(true);
  repeatTimer_->setInterval(Ms(kRepeatAfter));
  QObject::connect(repeatTimer_.get(), &QTimer::timeout, [this] { Announce(interfaces_, true); });
  interfaceTimer_->setInterval(Ms(kInterfaceCheckEvery));
  QObject::connect(interfaceTimer_.get(), &QTimer::timeout, [this] { CheckInterfaces(); });
  answerTimer_->setSingleShot(true);
  QObject::connect(answerTimer_.get(), &QTimer::timeout, [this] { AnswerDue(); });
}

TSsdpAnnouncer::~TSsdpAnnouncer() { Stop(); }

bool TSsdpAnnouncer::Start(const std::string& uuid, int port) {
  if (wanted_ && Running() && uuid == uuid_ && port == port_) return true;
  // The byebye must go out before uuid_ and port_ change, since the notices are built from them.
  if (wanted_ && Running() && (uuid != uuid_ || port != port_)) Announce(interfaces_, false);
  wanted_ = true;
  uuid_ = uuid;
  port_ = port;
  // A boot of the device: the seconds of the clock only grow from one run to the next.
  bootId_ = static_cast<uint32_t>(std::max<std::time_t>(1, std::time(nullptr) & 0x7FFFFFFF));
  // No interface allowed: nothing to open or to send.
  if (allowed_ && allowed_->empty()) return true;
  // Started before the open is tried, so that after a failure CheckInterfaces still runs and can
  // try again.
  interfaceTimer_->start();
  if (!Running() && !Open()) return false;
  Announce(interfaces_, true);
  repeatTimer_->start();
  announceTimer_->start();
  return true;
}

void TSsdpAnnouncer::Stop() {
  // Byebye needs the open socket and the filled interface list, so it comes before everything
  // below.
  if (Running()) {
    // Twice, as the notices: a datagram may be lost.
    Announce(interfaces_, false);
    Announce(interfaces_, false);
  }
  wanted_ = false;
  announceTimer_->stop();
  repeatTimer_->stop();
  interfaceTimer_->stop();
  answerTimer_->stop();
  waiting_.clear();
  interfaces_.clear();
  socket_.Close();
}

// Succeeds even when no interface could be joined; CheckInterfaces adds them as they become
// usable.
bool TSsdpAnnouncer::Open() {
  platform::TEventLoop* loop = loop_ ? loop_() : nullptr;
  if (!loop) return false;
  // UPnP 1.1's hop limit for SSDP.
  if (!socket_.Open(*loop, kSsdpPort, 2, [this](const platform::TUdpSocket::TDatagram& d) { Datagram(d); }))
    return false;
  interfaces_.clear();
  for (const platform::TInterfaceAddress& i : UsableInterfaces()) {
    // One membership per interface, though it may have several addresses.
    const bool joined = std::any_of(interfaces_.begin(), interfaces_.end(),
                                    [&](const platform::TInterfaceAddress& k) { return k.index == i.index; });
    // An interface whose join fails stays out of the list, so the next check takes it for new and
    // tries again.
    if (joined || socket_.Join(GroupAddress(), i.index)) interfaces_.push_back(i);
  }
  return true;
}

void TSsdpAnnouncer::CheckInterfaces() {
  if (!wanted_) return;
  // The socket could not be opened earlier: once it can, this does what the rest of Start would
  // have done.
  if (!Running()) {
    if (Open()) {
      Announce(interfaces_, true);
      repeatTimer_->start();
      announceTimer_->start();
    }
    return;
  }
  const std::vector<platform::TInterfaceAddress> now = UsableInterfaces();
  std::vector<platform::TInterfaceAddress> added;
  for (const platform::TInterfaceAddress& i : now) {
    if (std::find(interfaces_.begin(), interfaces_.end(), i) != interfaces_.end()) continue;
    const bool joined = std::any_of(interfaces_.begin(), interfaces_.end(),
                                    [&](const platform::TInterfaceAddress& k) { return k.index == i.index; });
    if (joined || socket_.Join(GroupAddress(), i.index)) added.push_back(i);
  }
  std::erase_if(interfaces_, [&](const platform::TInterfaceAddress& i) {
    return std::find(now.begin(), now.end(), i) == now.end();
  });
  if (added.empty()) return;
  interfaces_.insert(interfaces_.end(), added.begin(), added.end());
  // Only the additions are announced here; known interfaces keep to the regular timer.
  Announce(added, true);
}

std::vector<platform::TInterfaceAddress> TSsdpAnnouncer::UsableInterfaces() const {
  std::vector<platform::TInterfaceAddress> usable = platform::MulticastInterfaces();
  if (allowed_) {
    std::erase_if(usable, [&](const platform::TInterfaceAddress& i) {
      return std::find(allowed_->begin(), allowed_->end(), i.name) == allowed_->end();
    });
  }
  return usable;
}

TSsdpDevice TSsdpAnnouncer::DeviceOn(in_addr_t address) const {
  TSsdpDevice d;
  d.uuid = uuid_;
  d.location = "http://" + AddressText(address) + ":" + std::to_string(port_) + kDeviceUrl;
  d.server = server_;
  d.maxAge = kMaxAge;
  d.bootId = bootId_;
  return d;
}

// Sends one datagram per address and target, so an interface with two addresses announces both
// locations.
void TSsdpAnnouncer::Announce(const std::vector<platform::TInterfaceAddress>& on, bool alive) {
  const sockaddr_in group = GroupEndpoint();
  for (const platform::TInterfaceAddress& i : on) {
    const TSsdpDevice device = DeviceOn(i.address);
    for (const TSsdpTarget& t : AnnouncedTargets(uuid_))
      socket_.SendTo(alive ? AliveNotice(device, t) : ByeByeNotice(device, t), group, i.index);
  }
}

void TSsdpAnnouncer::Datagram(const platform::TUdpSocket::TDatagram& d) {
  if (!wanted_) return;
  const std::optional<TSsdpSearch> search = ReadSearch(d.bytes);
  if (!search) return;
  const bool multicast = d.destination == GroupAddress();
  // A search sent to the group needs its MX; one sent to this address alone is answered at once.
  if (multicast && search->mx < 0) return;
  // A search for something this device does not offer gets silence, not an error.
  if (SearchedTargets(search->target, uuid_).empty()) return;
  if (refuses_ && refuses_(AddressText(d.from.sin_addr.s_addr))) return;
  // The address of the interface it came in on: within the sender's network where it has several.
  in_addr_t location = 0;
  for (const platform::TInterfaceAddress& i : interfaces_) {
    if (i.index != d.interfaceIndex) continue;
    if (!location || ((i.address ^ d.from.sin_addr.s_addr) & i.netmask) == 0) location = i.address;
  }
  // Nothing is answered on an interface not in use.
  if (!location && (allowed_ || IN_MULTICAST(ntohl(d.destination)))) return;
  // Reached only without an allow list and for a search sent to one address: the address it
  // arrived at serves instead.
  if (!location) location = d.localAddress;
  if (!location || IN_MULTICAST(ntohl(location))) return;
  size_t fromSender = 0;
  for (const TWaiting& w : waiting_) {
    if (w.to.sin_addr.s_addr != d.from.sin_addr.s_addr) continue;
    // The same search again while one waits: the one answer serves both.
    if (w.to.sin_port == d.from.sin_port && w.st == search->target) return;
    ++fromSender;
  }
  if (fromSender >= kMaxWaitingPerSender || waiting_.size() >= kMaxWaiting) return;
  const int mx = multicast ? std::max(search->mx, 1) : 0;
  // Ends 100 ms short of the window: MX 3 draws from 0 to 2900 ms.
  const int delayMs = mx == 0 ? 0 : std::uniform_int_distribution<int>(0, mx * 1000 - 100)(random_);
  waiting_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), d.from, search->target,
                      location});
  ArmAnswers();
}

// One single-shot timer serves the whole queue, set for the earliest entry; starting it again
// replaces the earlier setting.
void TSsdpAnnouncer::ArmAnswers() {
  if (waiting_.empty()) return;
  const auto first = std::min_element(waiting_.begin(), waiting_.end(),
                                      [](const TWaiting& a, const TWaiting& b) { return a.due < b.due; });
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(first->due - std::chrono::steady_clock::now());
  // The wait is cut to whole milliseconds, so the timer may fire slightly early; AnswerDue then
  // leaves the entry queued and arms again. An overdue entry gives 0, not a negative interval.
  answerTimer_->start(std::max<int>(0, static_cast<int>(wait.count())));
}

void TSsdpAnnouncer::AnswerDue() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<TWaiting> due;
  // Due entries leave the queue before anything is sent, which frees their places under the
  // limits.
  std::erase_if(waiting_, [&](TWaiting& w) {
    if (w.due > now) return false;
    due.push_back(std::move(w));
    return true;
  });
  const std::string& date = CurrentHttpDate();
  for (const TWaiting& w : due) {
    const TSsdpDevice device = DeviceOn(w.location);
    // Targets are worked out again from the current uuid_, so an answer queued before a change of
    // uuid carries the new one.
    for (const TSsdpTarget& t : SearchedTargets(w.st, uuid_)) socket_.SendTo(SearchAnswer(device, t, date), w.to);
  }
  ArmAnswers();
}
