// The listening socket component: accepts IPv4 connections on every local
// address, keeps the table of connections and raises the client events on the
// interface thread. One event loop drives the listener and every connection.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/clientsocket.h"
#include "net/eventloop.h"
#include "sys/uniquefd.h"

// The listening socket could not be opened: the system's text, its code and the failing call.
class ESocketError : public std::runtime_error {
 public:
  ESocketError(const std::string& message, int code, std::string call)
      : std::runtime_error(message), Code(code), Call(std::move(call)) {}
  int Code;
  std::string Call;
  // "text (code), on API 'call'", as the error boxes show it.
  std::string Describe() const;
};

class TServerSocket : private TConnectionOwner {
 public:
  TServerSocket();
  // Closes the listener and every connection without raising events.
  ~TServerSocket();
  TServerSocket(const TServerSocket&) = delete;
  TServerSocket& operator=(const TServerSocket&) = delete;

  // 80 in the program; 0 asks the system for a free port (tests).
  int Port = 80;

  // Starts listening on every local IPv4 address; throws ESocketError with the
  // system's text, the Winsock-style code and the failing call.
  void Open();
  // Moves the listener to another port (0: one the system picks): the new one
  // is bound before the old one closes, and the connections keep being served.
  // Throws like Open, and then the old listener and Port stay. Opens when not open yet.
  void Reopen(int port);
  // The port actually bound; 0 before Open.
  int LocalPort() const;
  // Connection objects alive, closing ones included.
  int ConnectionCount() const override { return static_cast<int>(connections_.size()); }

  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket)> OnClientConnect;
  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket)> OnClientRead;
  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket)> OnClientDisconnect;
  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode)>
      OnClientError;
  // Descriptors are running out (accept failed for want of one, or fewer than a
  // few are left): the handler closes up to Count connections that can go
  // without loss and returns how many it closed.
  std::function<int(TServerSocket* Sender, int Count)> OnDescriptorsShort;
  // A connection's turn (TCustomWinSocket::TakeTurn) has come.
  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket)> OnClientTurn;
  // A connection's wait (TCustomWinSocket::Wait) is over.
  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket)> OnClientWake;
  // The outermost event pass begins, and ends (after which no handler holds a connection).
  std::function<void()> OnPassBegin;
  std::function<void()> OnPassEnd;
  // A descriptor taken at the start of each pass that reports it ready, before
  // any client (TEventLoop::WatchSignal); false before Open, or where it cannot be watched.
  bool WatchSignal(int fd, bool priority, std::function<void(bool reported)> onReady) {
    return loop_ && loop_->WatchSignal(fd, priority, std::move(onReady));
  }
  // The loop the connections run in, for other sockets of the program
  // (announcements, outgoing requests); null before Open.
  platform::TEventLoop* EventLoop() { return loop_.get(); }

 private:
  // The connections' calls.
  platform::TEventLoop& Loop() override { return *loop_; }
  void RaiseRead(TCustomWinSocket* c) override;
  void RaiseDisconnect(TCustomWinSocket* c) override;
  void RaiseError(TCustomWinSocket* c, TErrorEvent event, int code) override;
  void RaiseTurn(TCustomWinSocket* c) override;
  void RaiseWake(TCustomWinSocket* c) override;
  void Retire(TCustomWinSocket* c) override;

  // A bound, listening socket on Port; throws ESocketError.
  platform::UniqueFd Listen() const;
  void Accept();
  // What a failed accept4 leaves to do: true to try the next client at once.
  bool AcceptFailed(int err);
  // Moves a new connection's descriptor fd out of the reserve when room can be
  // made; false when it must be let go.
  bool KeepReserveFree(int& fd);
  // Asks the handler for room; true when some was made.
  bool MakeRoom();
  void RaiseConnect(TCustomWinSocket* c);

  platform::UniqueFd listener_;
  // Before the connections, so it outlives them: they leave its lists as they die.
  std::unique_ptr<platform::TEventLoop> loop_;
  // Unordered; each connection knows its slot, so one leaves by a swap with the last.
  std::vector<std::unique_ptr<TCustomWinSocket>> connections_;
  // Ended during the running pass; freed when the outermost pass ends.
  std::vector<std::unique_ptr<TCustomWinSocket>> retired_;
  // The descriptor limit as read at the last shortage (or at Open).
  long descriptorLimit_ = 0;
  bool shuttingDown_ = false;
};
