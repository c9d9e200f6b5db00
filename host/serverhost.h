// The server host: configuration record, counters, event log, start-up and
// shutdown, and every server operation. Needs Qt Core and platform/ only; the
// main window carries it by deriving from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connections/sessions.h"
#include "http/contenttypes.h"
#include "platform/filestream.h"
#include "platform/serversocket.h"

class TRegistry;
namespace platform {
class DirectoryEntries;
}

struct HostOptions {
  // Listening port; tests pass 0 and read ServerSocket1.LocalPort().
  int port = 80;
  // Directory that becomes the working directory (log and store beside it);
  // empty means the directory of the running program.
  std::string programDir;
};

class TServerHost {
 public:
  // Opens the listening socket (throws ESocketError), then builds the host.
  explicit TServerHost(const HostOptions& options = {});
  virtual ~TServerHost();
  TServerHost(const TServerHost&) = delete;
  TServerHost& operator=(const TServerHost&) = delete;

  // First member: opened before the constructor body, destroyed after the destructor body.
  TServerSocket ServerSocket1;

  // Configuration record.
  std::unique_ptr<mParserList> Parsers;
  std::string LogFileName;
  std::string RootPath;
  std::string IndexCssURL;
  bool LogSessions = true;
  bool LogConnects = true;
  bool LogFiles = false;
  bool LogHeaders = false;
  int32_t ConnectCount = 0;
  int32_t RequestCount = 0;
  int32_t ErrorCount = 0;
  int32_t BannedCount = 0;
  std::vector<std::string> MimeTypes;
  int32_t Language = 1;
  bool ShowStat = true;
  bool ShowCatCont = true;
  bool HideOnStart = false;
  bool LogDebug = false;
  bool LogRemoteHosts = false;
  std::vector<std::string> WrongIPs;
  bool UseIPFiltering = false;
  bool SendServerHeader = false;
  bool SkipLanguageSave = false;
  std::unique_ptr<TRegistry> Settings;

  // Event log and time stamps.
  void WriteLog(std::string text);
  std::string NowString() const;
  void AppException(const std::string& senderType, const std::string& errorType, const std::string& message);

  // Socket events.
  void ServerSocket1ClientConnect(TServerSocket* Sender, TCustomWinSocket* Socket);
  void ServerSocket1ClientRead(TServerSocket* Sender, TCustomWinSocket* Socket);
  void ServerSocket1ClientDisconnect(TServerSocket* Sender, TCustomWinSocket* Socket);
  void ServerSocket1ClientError(TServerSocket* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                                int& ErrorCode);

  // Request intake and parser. Virtual so tests can watch the deliveries.
  // Returns the bytes it took: all, unless it stopped where the output backed up.
  virtual int ProcessInput(mParser* p, const char* buf, int count);
  void ParseRequest(mParser* p);
  static std::string GetHeader(const mParser* p, const std::string& name);
  void ResetRequest(mParser* p);
  // A request that starts takes up the storage the last answered one gave back.
  void TakeRequestStorage(mParser* p);

  // Answers. Virtual so that a host can take complete requests itself
  // (tests record them; the parser benchmark drops them).
  virtual void HandleRequest(mParser* p);
  std::string GetContentType(const std::string& fileName) const;
  std::string HttpDate(platform::FileTime fileTime) const;

  // Document tree.
  std::string UrlToPath(const std::string& url) const;
  bool FindIndexFile(std::string& path) const;
  std::string MakeCatalogPage(const std::string& dirPath);
  // The same over the directory read once beforehand (null when it could not be
  // read), so that an answer's index search and listing share one reading.
  bool FindIndexFile(std::string& path, const std::shared_ptr<const platform::DirectoryEntries>& entries) const;
  std::string MakeCatalogPage(const std::string& dirPath,
                              const std::shared_ptr<const platform::DirectoryEntries>& entries);
  std::string PathToUrl(const std::string& dirPath, const std::string& name);

  // Access control.
  bool TestWrongIP(const std::string& address, const std::string& mask);

  // Settings store.
  void LoadSettings();
  void SaveSettings();
  void SaveLanguage();

  // The time-zone offset text of the start-of-run line, made once at start.
  const std::string& TimeZoneText() const { return timeZoneText_; }

 private:
  // The peer label of a connection line: the address label, and the host name when LogRemoteHosts.
  std::string PeerLabel(const std::string& addressLabel, TCustomWinSocket* Socket) const;

  std::string timeZoneText_;
  mutable TMimeIndex mimeIndex_;
  // Request texts' storage between requests, empty texts only: shared by all
  // connections instead of kept by each idle one.
  struct RequestStorage {
    std::string HeaderText;
    std::vector<std::string> Headers;
    std::string Uri;
  };
  RequestStorage spareStorage_;
  // Socket handlers running on the stack; removed sessions are freed when it returns to 0.
  int handlerDepth_ = 0;
  friend class HandlerScope;
};
