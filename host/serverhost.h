// The server host: composes the configuration, counters and log with the
// listening socket, the settings store and the components that answer, and
// handles the four socket events. Needs Qt Core and the server's folders only;
// the main window carries it by deriving from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "access/iprangefilter.h"
#include "connections/sessions.h"
#include "core/eventlog.h"
#include "core/serverconfig.h"
#include "core/serverstats.h"
#include "doctree/doctree.h"
#include "http/requesthandler.h"
#include "fs/filestream.h"
#include "host/announcer.h"
#include "host/connectionlines.h"
#include "host/ssdpannouncer.h"
#include "http/requestparser.h"
#include "net/serversocket.h"
#include "sys/fileplaces.h"
#include "upnp/mediaserver.h"

class QTimer;
class TRegistry;

struct HostOptions {
  // Listening port for this run, over the stored value Port; unset: the stored
  // value. Tests pass 0 (a free port) and read ServerSocket1.LocalPort().
  std::optional<int> port;
  // The program's directory; empty means the directory of the running program.
  // When it can be written it becomes the working directory with the log and
  // store beside it (a portable copy); else they live in the user's directories.
  std::string programDir;
  // The system's media-types database; tests pass a fixture or a missing file.
  std::string mediaTypesFile = kSystemMediaTypesFile;
  // A connection with nothing in progress and nothing queued closes after this
  // long without progress; a header block still incomplete this long after its
  // first byte, or a body this long after its head, closes its connection
  // unanswered. Progress is header bytes kept, body bytes counted or answers
  // taken by the peer; bytes the parser drops (a bare CR) are none.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds bodyTimeout = std::chrono::seconds(30);
  // An upload's body, which may rightly take hours, is held to no time in all:
  // only one that makes no progress for this long ends.
  std::chrono::milliseconds uploadStallTimeout = std::chrono::seconds(60);
  // Queued answers that the peer has taken nothing of for this long are dropped
  // with their connection (a paused player comes back with a range request).
  std::chrono::milliseconds stallTimeout = std::chrono::minutes(5);
  // When descriptors run short, a connection whose answers the peer has taken
  // nothing of for this long may go like an idle one.
  std::chrono::milliseconds shortageStall = std::chrono::seconds(30);
};

class TServerHost : public TServerConfig, public TServerStats, public TEventLog, protected TRequestSink {
 public:
  // Reads the store, then opens the listening socket (throws ESocketError) before
  // anything is logged.
  explicit TServerHost(const HostOptions& options = {});
  virtual ~TServerHost();
  TServerHost(const TServerHost&) = delete;
  TServerHost& operator=(const TServerHost&) = delete;

  // First member: opened before the constructor body, destroyed after the destructor body.
  TServerSocket ServerSocket1;
  std::unique_ptr<mParserList> Parsers;
  std::unique_ptr<TRegistry> Settings;
  TDocTree DocTree{*this, *this};
  TIpRangeFilter IpFilter{*this, *this};
  TRequestParser Parser{*this, *this, *this, *this};
  TRequestHandler Handler;  // built in the constructor, with the options' media-types file

  void AppException(const std::string& senderType, const std::string& errorType, const std::string& message);

  // Socket events.
  void ServerSocket1ClientConnect(TServerSocket* Sender, TCustomWinSocket* Socket);
  void ServerSocket1ClientRead(TServerSocket* Sender, TCustomWinSocket* Socket);
  void ServerSocket1ClientDisconnect(TServerSocket* Sender, TCustomWinSocket* Socket);
  void ServerSocket1ClientError(TServerSocket* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                                int& ErrorCode);
  // The turn a postponed answer waited for has come.
  void ServerSocket1ClientTurn(TServerSocket* Sender, TCustomWinSocket* Socket);
  // What a postponed answer waited for outside the loop (its password's check) has come.
  void ServerSocket1ClientWake(TServerSocket* Sender, TCustomWinSocket* Socket);

  // Request intake. Virtual so tests can watch the deliveries. Returns the
  // bytes it took: all, unless it stopped where the output backed up or an
  // answer was postponed.
  virtual int ProcessInput(mParser* p, const char* buf, int count) { return Parser.ProcessInput(p, buf, count); }
  void ParseRequest(mParser* p) const { Parser.ParseRequest(p); }
  static std::string GetHeader(const mParser* p, std::string_view name) { return ::GetHeader(p, name); }
  void ResetRequest(mParser* p) { Parser.ResetRequest(p); }
  void TakeRequestStorage(mParser* p) { Parser.TakeRequestStorage(p); }

  // Answers. Virtual so that a host can take complete requests itself
  // (tests record them; the parser benchmark drops them).
  // The media server's requests (below /.upnp/) go to it while it is on.
  void HandleRequest(mParser* p) override {
    if (media_ && DlnaOn() && TMediaServer::Claims(*p))
      media_->HandleRequest(p);
    else
      Handler.HandleRequest(p);
  }
  void ResumeRequest(mParser* p) override {
    if (TMediaServer::OwnsPostponed(*p))
      media_->ResumeRequest(p);
    else
      Handler.ResumeRequest(p);
  }
  // The next request of a delivery waits while the connection's answers back up.
  bool ReadyForMore(const mParser* p) override;
  bool TakesBody(const mParser* p) override {
    // Claimed before the parser's verdict: a control request without a length is refused as one.
    if (media_ && DlnaOn() && TMediaServer::TakesBody(*p)) return true;
    return Handler.TakesBody(p);
  }
  void UploadBytes(mParser* p, const char* data, size_t count) override {
    if (TMediaServer::OwnsBody(*p))
      media_->BodyBytes(p, data, count);
    else
      Handler.UploadBytes(p, data, count);
  }
  std::string GetContentType(const std::string& fileName) const { return Handler.GetContentType(fileName); }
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

  // Settings store. The record's Port is the port in use; the store keeps the
  // port chosen last (a port given for this run alone is not stored).
  void LoadSettings();
  void SaveSettings();
  void SaveLanguage();

  // Moves the listener to the record's Port when that is not the port in use,
  // and stores it from then on; the connections keep being served. When it
  // cannot be opened, Port goes back to the port in use and the ESocketError
  // is passed on.
  void ApplyPort();

  // The announcement on the home network (host/announcer.h): while Announce
  // is on, "_http._tcp" as "Ambrel on <host name>" on the port in use, withdrawn
  // when the host goes. Announcement() is its state (off, no daemon, being
  // registered, announced with the daemon's host name and the name in use,
  // refused); OnAnnounceChange, set by the windows, runs from the event loop at
  // each change. ApplyAnnounce starts or withdraws it after Announce changed.
  void ApplyAnnounce() {
    if (Announce)
      announcer_->Start(ServerSocket1.LocalPort());
    else
      announcer_->Stop();
  }
  const AnnounceState& Announcement() const { return announcer_->State(); }
  std::function<void()> OnAnnounceChange;

  // The media server (upnp/, host/ssdpannouncer.h): while DlnaOn, SSDP on the
  // home network and the answers below /.upnp/ as "Ambrel on <host name>",
  // under DeviceUUID (when none is stored, one made of this machine that the
  // next save keeps); said goodbye to when the host goes. ApplyDlna starts or stops it after Dlna or
  // AuthOn changed. MediaServer: null before the constructor's end.
  void ApplyDlna();
  bool SsdpRunning() const { return ssdp_ && ssdp_->Running(); }
  TMediaServer* MediaServer() { return media_.get(); }

  // Where a host built with these options keeps its store and log, and the
  // store's absolute path.
  static platform::FilePlaces FilePlacesFor(const HostOptions& options);
  static std::string StorePathFor(const HostOptions& options);

 private:
  // The session of a new connection; nullptr (counted and logged) when the table cannot grow.
  mParser* AddSession(TCustomWinSocket* Socket);
  // Hands the n bytes waiting on the connection to the parser in chunks, and
  // closes the connection when its last answer asks for that.
  void ReadRequests(mParser* p, TCustomWinSocket* Socket, int n);
  // A connection line, "address:port text", with the host name when
  // LogRemoteHosts, behind the connection's lines still waiting for it.
  void WriteConnectionLine(mParser* p, TCustomWinSocket* Socket, const std::string& text);

  // What the parser's state was before a delivery, to tell progress by.
  struct IntakeMark {
    size_t headerChars;
    int32_t bodyBytes;
    int64_t uploadBytes;
    int32_t requests;
    bool headersDone;
    bool bodyUnder;
  };
  IntakeMark MarkIntake(const mParser* p) const;
  void NoteIntake(mParser* p, const IntakeMark& before);

  // Closes the connections that have made no progress, or are slow to send
  // their header block or body, for longer than allowed; runs on a timer.
  void SweepConnections();
  // Answers queued: notes whether the peer has taken any since the last look
  // (false when none are queued); WatchOutput also drops one that has taken
  // nothing for the stall time.
  bool NoteOutput(mParser* p, uint32_t now);
  bool WatchOutput(mParser* p, uint32_t now);
  bool OverTime(const mParser* p, uint32_t now) const;
  bool BodyOverTime(const mParser* p, uint32_t now) const;
  // Descriptors run short: closes up to count connections that may go, the
  // longest without progress first; returns how many.
  int CloseIdlest(int count);
  bool MayGoForRoom(mParser* p, uint32_t now);
  uint32_t ClockMs() const;

  std::chrono::steady_clock::time_point clockStart_ = std::chrono::steady_clock::now();
  uint32_t idleTimeoutMs_;
  uint32_t headerTimeoutMs_;
  uint32_t bodyTimeoutMs_;
  uint32_t uploadStallMs_;
  uint32_t stallTimeoutMs_;
  uint32_t shortageStallMs_;
  std::unique_ptr<QTimer> sweepTimer_;
  // The connection lines that wait for the peers' names.
  TConnectionLines lines_{*this};

  // The value Port the store keeps.
  int storedPort_ = kDefaultPort;
  std::unique_ptr<TAnnouncer> announcer_;
  std::unique_ptr<TMediaServer> media_;
  std::unique_ptr<TSsdpAnnouncer> ssdp_;

  // Socket handlers running on the stack; removed sessions are freed when it returns to 0.
  int handlerDepth_ = 0;
  friend class HandlerScope;
};
