#include "host/serverhost.h"

#include <cstdio>

#include "core/timezonetext.h"
#include "http/contenttypes.h"
#include "http/httpdate.h"
#include "platform/eventdispatch.h"
#include "platform/localclock.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "settings/settingsstore.h"

TServerHost::TServerHost(const HostOptions& options)
    : Handler(*this, *this, *this, DocTree, options.mediaTypesFile) {
  ServerSocket1.Port = options.port;
  ServerSocket1.OnClientConnect = [this](TServerSocket* s, TCustomWinSocket* c) { ServerSocket1ClientConnect(s, c); };
  ServerSocket1.OnClientRead = [this](TServerSocket* s, TCustomWinSocket* c) { ServerSocket1ClientRead(s, c); };
  ServerSocket1.OnClientDisconnect = [this](TServerSocket* s, TCustomWinSocket* c) {
    ServerSocket1ClientDisconnect(s, c);
  };
  ServerSocket1.OnClientError = [this](TServerSocket* s, TCustomWinSocket* c, TErrorEvent e, int& code) {
    ServerSocket1ClientError(s, c, e, code);
  };
  // The socket opens before the store is read or a line logged, so a taken port
  // stops the start at once; events are dispatched only where an event loop runs.
  ServerSocket1.Open();

  std::string dir = options.programDir.empty() ? platform::ExtractFilePath(platform::ProgramPath())
                                               : options.programDir;
  platform::SetCurrentDir(dir);
  Parsers = std::make_unique<mParserList>();
  Settings = std::make_unique<TRegistry>();
  Settings->RootKey = HKEY_LOCAL_MACHINE;
  platform::SetExceptionHandler(
      [this](const std::string& sender, const std::string& type, const std::string& message) {
        AppException(sender, type, message);
      });
  FillMimeTypes(MimeTypes);
  LoadSettings();
  if (LogSessions) {
    WriteLog("Ambrel SESSION STARTED at " + NowString() + TimeZoneOffsetText(platform::LocalUtcBiasMinutes()) + "\n");
  }
}

TServerHost::~TServerHost() {
  Parsers.reset();
  Settings.reset();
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

void TServerHost::LoadSettings() { ::LoadSettings(*Settings, *this); }

void TServerHost::SaveSettings() { ::SaveSettings(*Settings, *this); }

void TServerHost::SaveLanguage() { ::SaveLanguage(*Settings, Language); }

std::string TServerHost::HttpDate(platform::FileTime fileTime) const { return FormatHttpDate(fileTime); }
