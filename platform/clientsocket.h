// The connection object: one accepted TCP connection, non-blocking, its events
// raised through the listening socket that owns it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/filestream.h"

class TServerSocket;

// Which operation failed; reported with the error event, not used by the handlers.
enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

class TCustomWinSocket {
 public:
  // The peer's dotted IPv4 address; empty once the disconnect event has returned.
  std::string RemoteAddress() const;
  // The peer's TCP port; 0 once the disconnect event has returned.
  int RemotePort() const;
  // Reverse lookup of the peer address; blocks; empty when it has no name.
  std::string RemoteHost() const;

  // Bytes that can be read now without waiting.
  int ReceiveLength();
  // Reads up to count waiting bytes; negative when the receive failed (the error
  // and disconnect events have run inside the call).
  int ReceiveBuf(void* buf, int count);

  // Queues the whole text behind everything queued before; the count queued, or
  // negative when the send failed (error and disconnect events ran inside).
  int SendText(std::string text);
  // Takes the file over and sends exactly the size it had when opened, behind
  // everything queued before; false when the connection failed.
  bool SendStream(platform::TFileStream stream);

  // Runs the disconnect event before returning; queued output is still delivered,
  // then the socket closes. No event of this connection follows.
  void Close();

 private:
  friend class TServerSocket;
  TCustomWinSocket() = default;
};
