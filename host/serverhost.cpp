#include "host/serverhost.h"

#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/timezonetext.h"
#include "http/typetable.h"
#include "http/httpdate.h"
#include "sys/eventdispatch.h"
#include "sys/localclock.h"
#include "sys/process.h"
#include "sys/hostname.h"
#include "upnp/descriptions.h"
#include "store/registry.h"
#include "settings/settingsstore.h"

namespace {

std::string ProgramDirOf(const HostOptions& options) {
  return options.programDir.empty() ? platform::ExtractFilePath(platform::ProgramPath()) : options.programDir;
}

}  // namespace

TServerHost::TServerHost(const HostOptions& options)
    : Handler(*this, *this, *this, DocTree, options.mediaTypesFile),
      idleTimeoutMs_(static_cast<uint32_t>(options.idleTimeout.count())),
      headerTimeoutMs_(static_cast<uint32_t>(options.headerTimeout.count())),
      bodyTimeoutMs_(static_cast<uint32_t>(options.bodyTimeout.count())),
      uploadStallMs_(static_cast<uint32_t>(options.uploadStallTimeout.count())),
      stallTimeoutMs_(static_cast<uint32_t>(options.stallTimeout.count())),
      shortageStallMs_(static_cast<uint32_t>(options.shortageStall.count())) {
  ServerSocket1.OnClientConnect = [this](TServerSocket* s, TCustomWinSocket* c) { ServerSocket1ClientConnect(s, c); };
  ServerSocket1.OnClientRead = [this](TServerSocket* s, TCustomWinSocket* c) { ServerSocket1ClientRead(s, c); };
  ServerSocket1.OnClientDisconnect = [this](TServerSocket* s, TCustomWinSocket* c) {
    ServerSocket1ClientDisconnect(s, c);
  };
  ServerSocket1.OnClientError = [this](TServerSocket* s, TCustomWinSocket* c, TErrorEvent e, int& code) {
    ServerSocket1ClientError(s, c, e, code);
  };
  ServerSocket1.OnDescriptorsShort = [this](TServerSocket*, int count) {
    // Files held open for later answers go before any connection does.
    if (const size_t closed = Handler.Files().ReleaseHeldFiles()) return static_cast<int>(closed);
    return CloseIdlest(count);
  };
  ServerSocket1.OnClientTurn = [this](TServerSocket* s, TCustomWinSocket* c) { ServerSocket1ClientTurn(s, c); };
  ServerSocket1.OnClientWake = [this](TServerSocket* s, TCustomWinSocket* c) { ServerSocket1ClientWake(s, c); };
  // The answers of one event pass share the walk to the root and the files they send.
  ServerSocket1.OnPassBegin = [this] {
    Handler.Files().BeginPass();
    HoldLogOpen();
  };
  ServerSocket1.OnPassEnd = [this] {
    Handler.Files().EndPass();
    LetLogGo();
  };
  const platform::FilePlaces places = FilePlacesFor(options);
  // Relative names (a root path such as "www") resolve against the program's
  // directory in a portable copy; an installed program stays where it was started.
  if (places.portable) platform::SetCurrentDir(ProgramDirOf(options));
  LogFileName = places.log;
  MakeLogDirectory = !places.portable;
  Parsers = std::make_unique<mParserList>();
  Settings = std::make_unique<TRegistry>(places.store);
  Settings->RootKey = HKEY_LOCAL_MACHINE;
  Settings->MakeDirectory = !places.portable;
  FillMimeTypes(MimeTypes);
  // The store names the port, so it is read first; the socket opens before a
  // line is logged, so a port that cannot be had stops the start at once
  // (events are dispatched only where an event loop runs).
  LoadSettings();
  ServerSocket1.Port = options.port.value_or(Port);
  ServerSocket1.Open();
  Port = ServerSocket1.LocalPort();
  // Facts kept between answers stand while the kernel reports no change to
  // them; the loop hands each change over before any answer of its pass.
  const platform::TFileSource::TChangeDescriptors watched = Handler.Files().WatchChanges();
  if (!ServerSocket1.WatchSignal(watched.changes, false, [this](bool) { Handler.Files().TakeChanges(); }) ||
      !ServerSocket1.WatchSignal(watched.mounts, true,
                                 [this](bool reported) { Handler.Files().TakeMountChange(reported); }))
    Handler.Files().StopWatchingChanges();
  // Only now: a constructor that throws runs no destructor to take it away.
  platform::SetExceptionHandler(
      [this](const std::string& sender, const std::string& type, const std::string& message) {
        AppException(sender, type, message);
      });
  if (LogSessions) {
    WriteLog("Ambrel SESSION STARTED at " + NowString() + TimeZoneOffsetText(platform::LocalUtcBiasMinutes()) + "\n");
  }
  // A few looks per allowed time: a connection goes at most a quarter late.
  sweepTimer_ = std::make_unique<QTimer>();
  const uint32_t shortest = std::min({idleTimeoutMs_, headerTimeoutMs_, bodyTimeoutMs_, uploadStallMs_, stallTimeoutMs_});
  sweepTimer_->setInterval(static_cast<int>(std::clamp<uint32_t>(shortest / 4, 10, 1000)));
  QObject::connect(sweepTimer_.get(), &QTimer::timeout, [this] {
    SweepConnections();
    Handler.Files().DropOld();
  });
  sweepTimer_->start();
  // Announced once it serves; a daemon's events come through the event loop.
  announcer_ = std::make_unique<TAnnouncer>([this] {
    if (OnAnnounceChange) OnAnnounceChange();
  });
  ApplyAnnounce();
  media_ = std::make_unique<TMediaServer>(
      *this, DocTree, Handler.Files(), [this](const std::string& name) { return Handler.GetContentType(name); },
      [this] { return ServerSocket1.EventLoop(); });
  ssdp_ = std::make_unique<TSsdpAnnouncer>([this] { return ServerSocket1.EventLoop(); },
                                           [this](const std::string& address) { return IpFilter.Refuses(address); });
  ApplyDlna();
}

void TServerHost::ApplyDlna() {
  if (!DlnaOn()) {
    ssdp_->Stop();
    return;
  }
  // Made of this machine and the store's place, so that it stays the same
  // from one start to the next without a write at start (a new install's
  // start writes no store, a damaged one is left alone); the next save keeps it.
  if (!IsDeviceUuid(DeviceUUID)) DeviceUUID = MachineDeviceUuid(Settings->FileName());
  media_->SetFriendlyName(FriendlyNameFor(platform::SystemHostName()));
  if (!ssdp_->Start(DeviceUUID, ServerSocket1.LocalPort()))
    WriteLog(NowString() + " media server: SSDP port 1900 cannot be had yet (" + std::strerror(errno) + ")");
}

TServerHost::~TServerHost() {
  // Withdrawn first: the goodbye goes out while the connections are still served.
  announcer_.reset();
  ssdp_.reset();
  // The socket outlives every other member; none of its hooks may reach them.
  ServerSocket1.OnPassBegin = nullptr;
  ServerSocket1.OnPassEnd = nullptr;
  sweepTimer_.reset();
  Parsers.reset();
  Settings.reset();
  // Lines still waiting for a name come before the end of the run.
  lines_.ReleaseAll();
  if (LogSessions) {
    char stats[256];
    std::snprintf(stats, sizeof stats,
                  "Session statistics\n connects: %d; requests: %d; errors: %d; attempts to connect from banned IP: %d.",
                  ConnectCount, RequestCount, ErrorCount, BannedCount);
    WriteLog(stats + std::string("\nAmbrel SESSION TERMINATED at ") + NowString() + "\n");
  }
  platform::SetExceptionHandler(nullptr);
  // ServerSocket1 goes last and closes every connection without raising events.
}

void TServerHost::AppException(const std::string& senderType, const std::string& errorType,
                               const std::string& message) {
  WriteLog(NowString() + " ERROR: Unhandled exception. Sender==" + senderType + "\n exception type: " + errorType +
           "\n Message: " + message);
  ++ErrorCount;
}

void TServerHost::LoadSettings() {
  ::LoadSettings(*Settings, *this);
  if (!IsValidPort(Port)) Port = kDefaultPort;
  storedPort_ = Port;
  if (const int inUse = ServerSocket1.LocalPort()) Port = inUse;
}

void TServerHost::SaveSettings() {
  TServerConfig stored = *this;
  stored.Port = storedPort_;
  ::SaveSettings(*Settings, stored);
}

void TServerHost::ApplyPort() {
  const int inUse = ServerSocket1.LocalPort();
  if (Port == inUse) return;
  try {
    ServerSocket1.Reopen(Port);
  } catch (const ESocketError&) {
    Port = inUse;
    throw;
  }
  storedPort_ = Port;
  ApplyAnnounce();
  ApplyDlna();
}

platform::FilePlaces TServerHost::FilePlacesFor(const HostOptions& options) {
  return platform::ChooseFilePlaces(platform::DirectoryWritable(ProgramDirOf(options)));
}

std::string TServerHost::StorePathFor(const HostOptions& options) {
  const platform::FilePlaces places = FilePlacesFor(options);
  if (!places.portable) return places.store;
  std::string dir = ProgramDirOf(options);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + places.store;
}

void TServerHost::SaveLanguage() { ::SaveLanguage(*Settings, *this); }

std::string TServerHost::HttpDate(platform::FileTime fileTime) const { return FormatHttpDate(fileTime); }
