// The connection object: one accepted TCP connection, non-blocking, its events
// raised through the listener that accepted it.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/eventloop.h"
#include "fs/filestream.h"
#include "net/outputqueue.h"
#include "net/outputwriter.h"
#include "sys/uniquefd.h"

class TCustomWinSocket;

// Which operation failed; reported with the error event, not used by the handlers.
enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

// What a connection needs of the listener that accepted it.
class TConnectionOwner {
 public:
  virtual platform::TEventLoop& Loop() = 0;
  virtual void RaiseRead(TCustomWinSocket* c) = 0;
  virtual void RaiseDisconnect(TCustomWinSocket* c) = 0;
  virtual void RaiseError(TCustomWinSocket* c, TErrorEvent event, int code) = 0;
  // The connection's turn (TakeTurn) has come.
  virtual void RaiseTurn(TCustomWinSocket* c) = 0;
  // The connection's wait (Wait) is over.
  virtual void RaiseWake(TCustomWinSocket* c) = 0;
  // The connection has ended; it is freed once no handler can still hold it.
  virtual void Retire(TCustomWinSocket* c) = 0;
  virtual int ConnectionCount() const = 0;

 protected:
  ~TConnectionOwner() = default;
};

class TCustomWinSocket final : private platform::TLoopClient {
  struct Tag {
    explicit Tag() = default;
  };

 public:
  // Made by Accept only.
  TCustomWinSocket(Tag, TConnectionOwner& owner, platform::UniqueFd fd, const sockaddr_in& peer);
  ~TCustomWinSocket();
  TCustomWinSocket(const TCustomWinSocket&) = delete;
  TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

  // Takes what arrived with a connection just accepted, as its first input
  // event would: the request often comes with the handshake's last segment.
  void ReadFirstInput();

  // The peer's dotted IPv4 address; empty once the disconnect event has returned.
  std::string RemoteAddress() const;
  // The peer's TCP port; 0 once the disconnect event has returned.
  int RemotePort() const;
  // The dotted IPv4 address the peer reached this connection on; empty once
  // disconnected or when the system cannot say.
  std::string LocalAddress() const;

  // Bytes that can be read now without waiting. 0 while the output queue is
  // long: a client that sends faster than it reads is not read from until its
  // answers have gone out.
  int ReceiveLength();
  // Reads up to count waiting bytes; negative when the receive failed (the error
  // and disconnect events have run inside the call). Held bytes (given back by
  // HoldInput, or left unread by a read handler) come first, and one call
  // returns either held bytes or newly received ones, never both.
  int ReceiveBuf(void* buf, int count);
  // Up to count of the bytes the running read event received, in place (valid
  // until the event returns), taken as ReceiveBuf would take them; empty when
  // held bytes come first or the event's bytes are used up (ReceiveBuf then).
  std::string_view ReceiveInPlace(size_t count);

  // Queues the whole text behind everything queued before; the count queued, or
  // negative when the connection is no longer open or the send failed (error and
  // disconnect events ran inside). Within a socket event the bytes go out when
  // the event returns, so an answer's head and its file leave together.
  int SendText(std::string text);
  // The same for length bytes from offset of bytes shared with their owner, which are not copied.
  bool SendShared(std::shared_ptr<const std::string> bytes, size_t offset, size_t length);
  // True while more answers are queued than the peer has taken (see
  // ReceiveLength): the read handler then stops handling what it has read.
  bool OutputBacklogged() const { return output_.Congested(); }
  // True while answers wait to go out; and how many bytes are still to reach
  // the peer, the kernel's unacknowledged ones included, so that any byte the
  // peer takes shows, however full the kernel's buffer.
  bool OutputPending() const { return !output_.Empty(); }
  int64_t OutputUnsent() const;
  // Gives back received bytes the read handler took but did not handle because
  // the output backed up (OutputBacklogged): they are offered before anything
  // newer, and one more read event comes once the queue has drained, even when
  // no new bytes are waiting then.
  void HoldInput(const char* data, size_t count);

  // True when this connection may start a costly answer (a directory read and
  // listed) now. Such answers take turns, a few in each event pass, so that the
  // other connections are served between them. False puts the connection in
  // line: nothing more is read meanwhile, the turn event comes with the turn,
  // and then the read event, even when no new bytes are waiting.
  bool TakeTurn();
  // Holds the connection while its request waits for work done outside the
  // loop (its password checked on a worker thread): nothing more is read
  // meanwhile, as while it waits for its turn. Wake ends the wait: the wake
  // event comes in the next event pass, and then the read event, even when no
  // new bytes are waiting.
  void Wait();
  void Wake();

  // Takes the file over and sends exactly the size it had when opened, behind
  // everything queued before; false when the connection is no longer open.
  // A file that shrinks meanwhile ends the connection with error 10053.
  bool SendStream(platform::TFileStream stream);
  // The same for the part of length bytes from offset (a byte range): a file
  // that no longer reaches the part's end ends the connection the same way.
  bool SendStream(platform::TFileStream stream, int64_t offset, int64_t length);
  // Takes a made body over and sends it piece by piece as the peer takes it;
  // one that fails ends the connection with error 10053, short of its length.
  bool SendSource(std::unique_ptr<platform::TBodySource> source);

  // Runs the disconnect event before returning; queued output is still delivered,
  // then the sending side is shut down and what the peer still sends is discarded
  // until it closes (or a few seconds pass), then the socket closes.
  // No event of this connection follows.
  void Close();
  // The same for a peer that has sent all it means to (its request answered,
  // nothing after it, no body left unread): once the output is out the socket
  // closes at once, its FIN behind the answer; only input found waiting then
  // makes it wait for the peer's FIN as Close does.
  void CloseAnswered();
  // Ends the connection at once, dropping whatever is queued (a peer that takes
  // nothing more); the disconnect event runs before it returns. False when it
  // was already closing, which it then goes on doing in its own time.
  bool Abort();

 // The listener's side. A connection accepted on fd and watched by the owner's
  // loop; nullptr when the loop cannot watch it.
  static std::unique_ptr<TCustomWinSocket> Accept(TConnectionOwner& owner, platform::UniqueFd fd,
                                                  const sockaddr_in& peer);
  // Its place in the owner's table of connections.
  uint32_t Slot() const { return slot_; }
  void SetSlot(uint32_t slot) { slot_ = slot; }

 private:
  enum class State : uint8_t {
    Open,       // events are raised
    Draining,   // disconnect event has run; queued output still going out
    Lingering,  // sending side shut down; discarding input until the peer closes
    Dead,       // descriptor closed; freed at the end of the event pass
  };
  // Received bytes the read handler has not handled yet, oldest first: each
  // chunk is handed out on its own, so a delivery given back stays one.
  struct HeldInput {
    std::vector<std::string> chunks;
    size_t pos = 0;  // taken of chunks.front()
  };
  // Its places on the loop's lists; each leaves its list when it goes.
  struct Links {
    platform::TDeferredLink flush;   // to flush at the end of the pass
    platform::TDeferredLink rescan;  // to read again
    platform::TDeferredLink resume;  // a file to go on sending next pass
    platform::TDeferredLink linger;  // closed, waiting for the peer's FIN
    platform::TDeferredLink turn;    // waiting for its turn at a costly answer
    platform::TDeferredLink wake;    // its wait is over
  };

  // The loop's calls.
  void HandleEvents(uint32_t events) override;
  void FlushDue() override;
  void ResumeDue() override;
  void RescanDue() override;
  void LingerExpired() override;
  void TurnDue() override;
  void WakeDue() override;

  platform::TEventLoop& Loop() const { return owner_->Loop(); }
  // Its places on the loop's lists, made when first needed.
  Links& ListPlaces();
  bool WaitingTurn() const { return links_ && links_->turn.Listed(); }
  // Its request waits, for its turn or outside the loop: its input stays unread.
  bool Held() const { return WaitingTurn() || waiting_; }
  // The turn's or the wake's event, raised as a read event is.
  void RaiseAfterWait(bool turn);
  void ProcessEvents(uint32_t events);
  // Runs the events that came meanwhile, then leaves the connection's event.
  void FinishEvents();
  void ReadInput();
  void Flush();
  void RequestFlush();
  void QueueRescan();
  // The receive or send failed with errno err: error event, disconnect event, descriptor closed.
  void Fail(int err, TErrorEvent event);
  void RaiseDisconnect();
  void StartDraining();
  void Linger();
  void Discard();
  void Destroy();
  // Bytes taken from the kernel ahead of the handler: held ones, and during a
  // read event those in the buffer lent for it.
  size_t Buffered() const;
  size_t HeldBytes() const;
  size_t TakeHeld(char* out, size_t count);
  void KeepUnread(const char* data, size_t count);

  // An idle keep-alive connection is this object alone: what only a read event
  // needs is lent by the loop, and held input is kept only while there is some.
  TConnectionOwner* owner_;
  platform::TOutputQueue output_;
  platform::TOutputWriter writer_;
  std::unique_ptr<HeldInput> held_;
  platform::UniqueFd fd_;
  // Made the first time one is needed: an answer flushed at the end of its own
  // event, the usual case, needs none, so an idle connection carries a pointer.
  std::unique_ptr<Links> links_;
  uint32_t pendingEvents_ = 0;  // readiness seen by a nested pass while busy
  uint32_t slot_ = 0;
  in_addr_t peerAddress_;  // network byte order
  in_port_t peerPort_;     // network byte order
  State state_ = State::Open;

  bool busy_ : 1 = false;           // inside HandleEvents (a nested pass must not re-enter)
  bool peerClosed_ : 1 = false;     // the peer's FIN has arrived
  bool rxEmpty_ : 1 = false;        // the last receive emptied the kernel's queue, and no input event came since
  bool inputDeferred_ : 1 = false;  // input left unread while congested
  bool inputHeld_ : 1 = false;      // input was given back: a read event is owed once the queue drains
  bool disconnected_ : 1 = false;   // the disconnect event has returned: no address any more
  bool peerDone_ : 1 = false;       // closed by CloseAnswered
  bool waiting_ : 1 = false;        // between Wait and the wake event
};
