// The client events of ServerSocket1: refusal of banned peers, one session per
// connection, received bytes handed to the parser in chunks, a postponed
// answer's turn, connection lines.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include <arpa/inet.h>

#include "host/handlerscope.h"
#include "host/serverhost.h"
#include "net/winsockerrors.h"

namespace {
std::string AddressLabel(const std::string& address, const std::string& port) { return address + ":" + port; }

// A read event takes what waits in one chunk while it is at most the largest
// delivery; more is taken in chunks of kLongChunk (not the largest delivery
// itself), so 65536 waiting bytes go as 61440 and then 4096.
constexpr int kMaxDelivery = 65535;
constexpr int kLongChunk = 61440;
// A browser's request fits on the stack; larger chunks get a buffer of their own.
constexpr size_t kStackChunk = 4096;
}  // namespace

mParser* TServerHost::AddSession(TCustomWinSocket* Socket) {
  mParser* p = Parsers->Add(Socket);
  if (!p) {
    ++ErrorCount;
    WriteLog("ERROR: cannot realloc in mParserList::Add");
    return nullptr;
  }
  p->LastProgress = ClockMs();
  return p;
}

void TServerHost::WriteConnectionLine(mParser* p, TCustomWinSocket* Socket, const std::string& text) {
  const std::string address = Socket->RemoteAddress();
  const std::string label = AddressLabel(address, std::to_string(Socket->RemotePort()));
  const uint64_t held = p ? p->LineTicket : 0;
  if (!LogRemoteHosts && held == 0) {
    WriteLog(label + text);
    return;
  }
  in_addr peer{};
  if (address.empty() || ::inet_pton(AF_INET, address.c_str(), &peer) != 1) peer.s_addr = INADDR_ANY;
  const uint64_t ticket = lines_.Write(held, peer.s_addr, label, text, LogRemoteHosts);
  if (p) p->LineTicket = ticket;
}

void TServerHost::ServerSocket1ClientConnect(TServerSocket*, TCustomWinSocket* Socket) {
  HandlerScope scope(*this);
  std::string address = Socket->RemoteAddress();
  if (IpFilter.Refuses(address)) {
    Socket->Close();
    ++BannedCount;
    return;
  }
  mParser* p = AddSession(Socket);
  if (p) {
    p->RemoteAddress = address;
    p->RemotePort = static_cast<uint16_t>(Socket->RemotePort());
  }
  ++ConnectCount;
  // The time is the connect's, however long the line waits for the name.
  if (LogConnects) WriteConnectionLine(p, Socket, " CONNECTED at " + NowString());
}

void TServerHost::ServerSocket1ClientRead(TServerSocket*, TCustomWinSocket* Socket) {
  HandlerScope scope(*this);
  mParser* p = Parsers->Find(Socket);
  int n = Socket->ReceiveLength();
  if (!p) {
    p = AddSession(Socket);
    WriteLog((n > 0 ? "DEBUG: p==NULL len>0 at " : "DEBUG: p==NULL len==0 at ") + NowString());
  }
  // No session could be made: leave the bytes where they are.
  if (!p) return;
  if (n <= 0) return;
  // The request road writes its lines itself and they cannot wait: the
  // connection's lines go first, with the name if it has come by now.
  if (p->LineTicket != 0 && (LogFiles || LogHeaders)) {
    lines_.Release(p->LineTicket);
    p->LineTicket = 0;
  }
  ReadRequests(p, Socket, n);
}

void TServerHost::ReadRequests(mParser* p, TCustomWinSocket* Socket, int n) {
  char small[kStackChunk];
  std::unique_ptr<char[]> large;
  while (n > 0) {
    // A body the handler takes goes in place, all that came at once: no copy,
    // and one write to the disk for it.
    std::string_view inPlace;
    if (p->HeadersDone && p->BodyTaker) inPlace = Socket->ReceiveInPlace(static_cast<size_t>(n));
    const char* buf = inPlace.data();
    int got = static_cast<int>(inPlace.size());
    if (inPlace.empty()) {
      const int chunk = n > kMaxDelivery ? kLongChunk : n;
      char* into = small;
      if (static_cast<size_t>(chunk) > sizeof small) {
        if (!large) large = std::make_unique_for_overwrite<char[]>(kMaxDelivery);
        into = large.get();
      }
      buf = into;
      got = Socket->ReceiveBuf(into, chunk);
    }
    if (got > 0 && p->HeaderText.empty() && !p->HeadersDone) p->RequestStarted = ClockMs();
    const IntakeMark before = MarkIntake(p);
    int taken = got > 0 ? ProcessInput(p, buf, got) : got;
    // A failed receive, or a send or close made while the input was handled,
    // may have ended the connection and removed the session.
    if (p->Removed) return;
    NoteIntake(p, before);
    // The answers backed up, or one waits its turn: the connection keeps the rest.
    if (taken < got || p->AnswerPostponed) {
      Socket->HoldInput(buf + taken, static_cast<size_t>(got - taken));
      return;
    }
    n = Socket->ReceiveLength();
  }
  if (!p->CloseConnection) return;
  if (p->InputLeft)
    Socket->Close();
  else
    Socket->CloseAnswered();
}

void TServerHost::ServerSocket1ClientTurn(TServerSocket*, TCustomWinSocket* Socket) {
  HandlerScope scope(*this);
  mParser* p = Parsers->Find(Socket);
  if (!p || !p->AnswerPostponed) return;
  const int n = Socket->ReceiveLength();
  p->LastProgress = ClockMs();
  // What came after the request is read by the read event that follows.
  if (!Parser.TakeUpPostponed(p)) return;
  if (p->CloseConnection && n <= 0) Socket->Close();
}

// Taken up as at its turn: the handler knows what the request waited for.
void TServerHost::ServerSocket1ClientWake(TServerSocket* Sender, TCustomWinSocket* Socket) {
  ServerSocket1ClientTurn(Sender, Socket);
}

bool TServerHost::ReadyForMore(const mParser* p) { return !p->Socket || !p->Socket->OutputBacklogged(); }

void TServerHost::ServerSocket1ClientDisconnect(TServerSocket*, TCustomWinSocket* Socket) {
  HandlerScope scope(*this);
  if (LogConnects) WriteConnectionLine(Parsers->Find(Socket), Socket, " DISCONNECTED at " + NowString() + "\n");
  Parsers->Remove(Socket);
}

// The disconnect event follows at once, and removes the session: until then it
// keeps the connection's place among the lines waiting for its name.
void TServerHost::ServerSocket1ClientError(TServerSocket*, TCustomWinSocket* Socket, TErrorEvent,
                                           int& ErrorCode) {
  HandlerScope scope(*this);
  mParser* p = Parsers->Find(Socket);
  if (ErrorCode != platform::WSAECONNRESET) {
    ++ErrorCount;
    char code[32];
    std::snprintf(code, sizeof code, "code %d", ErrorCode);
    WriteConnectionLine(p, Socket, std::string(" socket ERROR (") + code + ") at " + NowString());
  } else if ((LogConnects || LogDebug) && (LogDebug || !Socket->RemoteAddress().empty())) {
    // A peer that resets is no error of ours; with LogConnects alone it is
    // logged only while its address is still known.
    WriteConnectionLine(p, Socket, " BREAKS connection at " + NowString() + "\n");
  }
  ErrorCode = 0;
}
