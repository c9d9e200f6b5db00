#include "host/serverhost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/timezonetext.h"
#include "http/contenttypes.h"
#include "platform/eventdispatch.h"
#include "platform/localclock.h"
#include "platform/process.h"
#include "platform/registry.h"

TServerHost::TServerHost(const HostOptions& options) {
  ServerSocket1.Port = options.port;
  ServerSocket1.OnClientConnect = [this](TServerSocket* s, TCustomWinSocket* c) { ServerSocket1ClientConnect(s, c); };
  ServerSocket1.OnClientRead = [this](TServerSocket* s, TCustomWinSocket* c) { ServerSocket1ClientRead(s, c); };
  ServerSocket1.OnClientDisconnect = [this](TServerSocket* s, TCustomWinSocket* c) {
    ServerSocket1ClientDisconnect(s, c);
  };
  ServerSocket1.OnClientError = [this](TServerSocket* s, TCustomWinSocket* c, TErrorEvent e, int& code) {
    ServerSocket1ClientError(s, c, e, code);
  };
  // The socket opens as the window is built, before the body below; events are
  // dispatched only where a message loop runs.
  ServerSocket1.Open();

  LogFileName = "ambrel.log";
  std::string dir = options.programDir.empty() ? platform::ExtractFilePath(platform::ProgramPath())
                                               : options.programDir;
  platform::SetCurrentDir(dir);
  RootPath = "C:";
  Parsers = std::make_unique<mParserList>(this);
  LogSessions = LogConnects = true;
  LogFiles = LogHeaders = false;
  ConnectCount = RequestCount = ErrorCount = BannedCount = 0;
  Language = 1;
  ShowStat = ShowCatCont = true;
  HideOnStart = LogDebug = LogRemoteHosts = UseIPFiltering = SendServerHeader = false;
  Settings = std::make_unique<TRegistry>();
  Settings->RootKey = HKEY_LOCAL_MACHINE;
  MimeTypes.clear();
  WrongIPs.clear();
  platform::SetExceptionHandler(
      [this](const std::string& sender, const std::string& type, const std::string& message) {
        AppException(sender, type, message);
      });
  FillMimeTypes(MimeTypes);
  timeZoneText_ = TimeZoneOffsetText(platform::LocalUtcBiasMinutes());
  LoadSettings();
  if (LogSessions) WriteLog("Ambrel SESSION STARTED at " + NowString() + timeZoneText_ + "\n");
  SkipLanguageSave = true;
}

TServerHost::~TServerHost() {
  Parsers.reset();
  Settings.reset();
  MimeTypes.clear();
  WrongIPs.clear();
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

void TServerHost::WriteLog(std::string text) {
  text += '\n';
  // O_APPEND makes each line one write at the file's end; the file is reopened per
  // line, so it may be moved or deleted while the server runs. O_NONBLOCK keeps a
  // FIFO in the log's place that nobody reads from stopping the server.
  int fd;
  do {
    fd = ::open(LogFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  // A line cut short by a full disk would have the next line glued to it; the
  // whole line is lost instead. Only then is the file's size asked for: what
  // was written of the line is the end of the file.
  struct stat st {};
  if (left > 0 && left < text.size() && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t written = static_cast<off_t>(text.size() - left);
    int r;
    do {
      r = ::ftruncate(fd, st.st_size >= written ? st.st_size - written : 0);
    } while (r != 0 && errno == EINTR);
  }
  ::close(fd);
}

std::string TServerHost::NowString() const { return platform::LocalDateTimeText(); }

void TServerHost::AppException(const std::string& senderType, const std::string& errorType,
                               const std::string& message) {
  WriteLog(NowString() + " ERROR: Unhandled exception. Sender==" + senderType + "\n exception type: " + errorType +
           "\n Message: " + message);
  ++ErrorCount;
}
