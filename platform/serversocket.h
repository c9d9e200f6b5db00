// The listening socket component: accepts IPv4 connections on every local
// address and raises the four client events on the interface thread. One epoll
// descriptor watched by one Qt notifier drives the listener and every connection,
// so the cost of one event does not grow with the number of open connections.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clientsocket.h"

// The listening socket could not be opened: the system's text, its code and the failing call.
class ESocketError : public std::runtime_error {
 public:
  ESocketError(const std::string& message, int code, std::string call)
      : std::runtime_error(message), Code(code), Call(std::move(call)) {}
  int Code;
  std::string Call;
};

class TServerSocket {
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
  // The port actually bound; 0 before Open.
  int LocalPort() const;
  // Connection objects alive, closing ones included.
  int ConnectionCount() const { return static_cast<int>(connections_.size()); }

  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket)> OnClientConnect;
  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket)> OnClientRead;
  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket)> OnClientDisconnect;
  std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode)>
      OnClientError;

 private:
  friend class TCustomWinSocket;
  struct Loop;
  // A receive buffer lent for one read event; a nested event borrows another.
  static constexpr size_t kInputBufferSize = 64 * 1024;
  class InputBuffer {
   public:
    explicit InputBuffer(TServerSocket& s) : s_(s) {
      if (s_.inputPool_.empty()) {
        buf_ = std::make_unique_for_overwrite<char[]>(kInputBufferSize);
      } else {
        buf_ = std::move(s_.inputPool_.back());
        s_.inputPool_.pop_back();
      }
    }
    ~InputBuffer() { s_.inputPool_.push_back(std::move(buf_)); }
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;
    char* data() { return buf_.get(); }

   private:
    TServerSocket& s_;
    std::unique_ptr<char[]> buf_;
  };
  class PassScope;
  // The received bytes of a running read event: the lent buffer's fill, what
  // the handler has taken of it, and the count ReceiveLength answers meanwhile.
  // Read events nest (a handler may run a loop), so they form a chain on the stack.
  struct ReadEvent {
    ReadEvent(TServerSocket& s, TCustomWinSocket* c, char* data, size_t length, int waiting)
        : owner(s), conn(c), outer(s.reading_), buf(data), len(length), avail(waiting) {
      s.reading_ = this;
    }
    ~ReadEvent() { owner.reading_ = outer; }
    ReadEvent(const ReadEvent&) = delete;
    ReadEvent& operator=(const ReadEvent&) = delete;
    TServerSocket& owner;
    TCustomWinSocket* conn;
    ReadEvent* outer;
    char* buf;
    size_t pos = 0;
    size_t len;
    int avail;
  };
  // Received bytes a read handler left unread, kept for the connection's next read event.
  struct HeldInput {
    std::string bytes;
    size_t pos = 0;
  };
  ReadEvent* Reading(const TCustomWinSocket* c) const {
    for (ReadEvent* r = reading_; r != nullptr; r = r->outer)
      if (r->conn == c) return r;
    return nullptr;
  }

  void Pass();
  void Accept();
  void PauseAccepting();
  void ResumeAccepting();
  void RunDeferred();
  void LingerTimeout();
  void ArmLingerTimer();

  void RaiseConnect(TCustomWinSocket* c);
  void RaiseRead(TCustomWinSocket* c);
  void RaiseDisconnect(TCustomWinSocket* c);
  void RaiseError(TCustomWinSocket* c, TErrorEvent event, int code);

  void QueueFlush(TCustomWinSocket* c);
  void QueueRescan(TCustomWinSocket* c);
  void QueueResume(TCustomWinSocket* c);
  void RemoveResume(TCustomWinSocket* c);
  void Resume();
  void AddLingering(TCustomWinSocket* c);
  void RemoveLingering(TCustomWinSocket* c);
  void Retire(TCustomWinSocket* c);
  bool InPass() const { return passDepth_ > 0; }
  char* Scratch() { return scratch_.data(); }
  size_t ScratchSize() const { return scratch_.size(); }

  std::unique_ptr<Loop> loop_;
  // Unordered; each connection knows its slot, so one leaves by a swap with the last.
  std::vector<std::unique_ptr<TCustomWinSocket>> connections_;
  std::vector<std::unique_ptr<TCustomWinSocket>> retired_;
  std::vector<TCustomWinSocket*> flushList_;
  std::vector<TCustomWinSocket*> rescanList_;
  std::vector<TCustomWinSocket*> resumeList_;
  std::list<TCustomWinSocket::Lingering> lingering_;  // in deadline order
  ReadEvent* reading_ = nullptr;
  std::unordered_map<const TCustomWinSocket*, HeldInput> heldInput_;
  std::vector<char> scratch_;
  std::vector<std::unique_ptr<char[]>> inputPool_;
  int passDepth_ = 0;
  bool shuttingDown_ = false;
};
