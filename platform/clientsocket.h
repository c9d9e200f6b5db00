// The connection object: one accepted TCP connection, non-blocking, its events
// raised through the listening socket that owns it.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "platform/filestream.h"
#include "platform/uniquefd.h"

class TServerSocket;

// Which operation failed; reported with the error event, not used by the handlers.
enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

class TCustomWinSocket {
 public:
  ~TCustomWinSocket();
  TCustomWinSocket(const TCustomWinSocket&) = delete;
  TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

  // The peer's dotted IPv4 address; empty once the disconnect event has returned.
  std::string RemoteAddress() const;
  // The peer's TCP port; 0 once the disconnect event has returned.
  int RemotePort() const;
  // Reverse lookup of the peer address; blocks; empty when it has no name.
  std::string RemoteHost() const;

  // Bytes that can be read now without waiting. 0 while the output queue is
  // long: a client that sends faster than it reads is not read from until its
  // answers have gone out.
  int ReceiveLength();
  // Reads up to count waiting bytes; negative when the receive failed (the error
  // and disconnect events have run inside the call).
  int ReceiveBuf(void* buf, int count);

  // Queues the whole text behind everything queued before; the count queued, or
  // negative when the connection is no longer open or the send failed (error and
  // disconnect events ran inside). Within a socket event the bytes go out when
  // the event returns, so an answer's head and its file leave together.
  int SendText(std::string text);
  // True while more answers are queued than the peer has taken (see
  // ReceiveLength): the read handler then stops handling what it has read.
  bool OutputBacklogged() const { return Congested(); }
  // The read handler kept bytes it had read unhandled because the output backed
  // up: one more read event comes once the queue has drained, even when no new
  // bytes are waiting then.
  void HoldInput();

  // Takes the file over and sends exactly the size it had when opened, behind
  // everything queued before; false when the connection is no longer open.
  // A file that shrinks meanwhile ends the connection with error 10053.
  bool SendStream(platform::TFileStream stream);

  // Runs the disconnect event before returning; queued output is still delivered,
  // then the sending side is shut down and what the peer still sends is discarded
  // until it closes (or a few seconds pass), then the socket closes.
  // No event of this connection follows.
  void Close();

 private:
  friend class TServerSocket;
  enum class State : uint8_t {
    Open,       // events are raised
    Draining,   // disconnect event has run; queued output still going out
    Lingering,  // sending side shut down; discarding input until the peer closes
    Dead,       // descriptor closed; freed at the end of the event pass
  };
  // A closing connection waiting for the peer's FIN, and until when.
  struct Lingering {
    TCustomWinSocket* conn;
    std::chrono::steady_clock::time_point until;
  };
  struct Output {
    std::string text;
    size_t sent = 0;
    std::optional<platform::TFileStream> file;
    off_t fileOffset = 0;
    int64_t fileLeft = 0;
  };

  TCustomWinSocket(TServerSocket* owner, platform::UniqueFd fd, const sockaddr_in& peer);

  void HandleEvents(uint32_t events);
  void ProcessEvents(uint32_t events);
  void ReadPass();
  // Sends what the socket takes now; returns when the queue is empty or the socket is full.
  void Flush();
  void RequestFlush();
  // The receive or send failed with errno err: error event, disconnect event, descriptor closed.
  void Fail(int err, TErrorEvent event);
  void RaiseDisconnect();
  void StartDraining();
  void Linger();
  void Discard();
  void Destroy();
  bool Congested() const;
  bool Inlinable(const Output& o) const;
  bool QueueEmpty() const { return head_ == queue_.size(); }
  void PopHead();
  // While a large file streams, a slice's last partial segment waits for the next slice.
  void HoldPartialSegments(bool hold);
  // count, or a little less so that it ends where a segment does.
  int64_t SegmentAligned(int64_t count) const;

  // An idle keep-alive connection is this object alone, so what only a read
  // event, held input or a lingering close needs lives with the listener.
  TServerSocket* owner_;
  std::vector<Output> queue_;  // items from head_ on are still to send
  size_t head_ = 0;
  size_t queuedText_ = 0;
  std::list<Lingering>::iterator lingerPos_;  // valid while lingerListed_
  platform::UniqueFd fd_;
  int queuedFiles_ = 0;
  int openFiles_ = 0;            // queued files holding a descriptor
  uint32_t pendingEvents_ = 0;   // readiness seen by a nested pass while busy
  uint32_t slot_ = 0;            // place in the listener's table of connections
  in_addr_t peerAddress_;        // network byte order
  in_port_t peerPort_;           // network byte order
  State state_ = State::Open;

  bool busy_ : 1 = false;           // inside HandleEvents (a nested pass must not re-enter)
  bool peerClosed_ : 1 = false;     // the peer's FIN has arrived
  bool rxEmpty_ : 1 = false;        // the last receive emptied the kernel's queue, and no input event came since
  bool inputDeferred_ : 1 = false;  // input left unread while congested
  bool inputHeld_ : 1 = false;      // the read handler holds input it has not handled
  bool flushQueued_ : 1 = false;    // on the loop's list of connections to flush
  bool rescanQueued_ : 1 = false;   // on the loop's list of connections to read again
  bool resumeQueued_ : 1 = false;   // on the loop's list of files to go on sending next pass
  bool lingerListed_ : 1 = false;
  bool heldBytes_ : 1 = false;      // the listener keeps received bytes the handler left unread
  bool disconnected_ : 1 = false;   // the disconnect event has returned: no address any more
  bool partialHeld_ : 1 = false;    // TCP_NODELAY is off between the slices of a file

  // Bytes taken from the kernel ahead of the handler: during a read event in a
  // buffer lent by the listener, afterwards (when the handler left some) held
  // by the listener.
  size_t Buffered() const;
  size_t TakeBuffered(char* out, size_t count);
};
