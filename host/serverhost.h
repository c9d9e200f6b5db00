// The server host: configuration record, counters, event log, start-up and
// shutdown, and every server operation. Needs Qt Core and platform/ only; the
// main window carries it by deriving from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/iprangefilter.h"
#include "connections/sessions.h"
#include "core/eventlog.h"
#include "core/serverconfig.h"
#include "core/serverstats.h"
#include "doctree/doctree.h"
#include "http/contenttypes.h"
#include "platform/filestream.h"
#include "platform/serversocket.h"

class TRegistry;

struct HostOptions {
  // Listening port; tests pass 0 and read ServerSocket1.LocalPort().
  int port = 80;
  // Directory that becomes the working directory (log and store beside it);
  // empty means the directory of the running program.
  std::string programDir;
};

class TServerHost : public TServerConfig, public TServerStats, public TEventLog {
 public:
  // Opens the listening socket (throws ESocketError), then builds the host.
  explicit TServerHost(const HostOptions& options = {});
  virtual ~TServerHost();
  TServerHost(const TServerHost&) = delete;
  TServerHost& operator=(const TServerHost&) = delete;

  // First member: opened before the constructor body, destroyed after the destructor body.
  TServerSocket ServerSocket1;

  std::unique_ptr<mParserList> Parsers;
  bool SkipLanguageSave = false;
  std::unique_ptr<TRegistry> Settings;
  TDocTree DocTree{*this, *this};
  TIpRangeFilter IpFilter{*this, *this};

  void AppException(const std::string& senderType, const std::string& errorType, const std::string& message);

  // Socket events.
  void ServerSocket1ClientConnect(TServerSocket* Sender, TCustomWinSocket* Socket);
  void ServerSocket1ClientRead(TServerSocket* Sender, TCustomWinSocket* Socket);
  void ServerSocket1ClientDisconnect(TServerSocket* Sender, TCustomWinSocket* Socket);
  void ServerSocket1ClientError(TServerSocket* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                                int& ErrorCode);

  // Request intake and parser. Virtual so tests can watch the deliveries.
  virtual void ProcessInput(mParser* p, const char* buf, int count);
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
  std::string UrlToPath(const std::string& url) const { return DocTree.UrlToPath(url); }
  bool FindIndexFile(std::string& path) const { return DocTree.FindIndexFile(path); }
  std::string MakeCatalogPage(const std::string& dirPath) const { return DocTree.MakeCatalogPage(dirPath); }
  std::string PathToUrl(const std::string& dirPath, const std::string& name) const {
    return DocTree.PathToUrl(dirPath, name);
  }

  // Access control.
  bool TestWrongIP(const std::string& address, const std::string& mask) const {
    return IpFilter.TestWrongIP(address, mask);
  }

  // Settings store.
  void LoadSettings();
  void SaveSettings();
  void SaveLanguage();

  // The time-zone offset text of the start-of-run line, made once at start.
  const std::string& TimeZoneText() const { return timeZoneText_; }

 private:
  // The session of a new connection; nullptr (counted and logged) when the table cannot grow.
  mParser* AddSession(TCustomWinSocket* Socket);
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
