// The session record of one client connection and the table that holds them.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCustomWinSocket;

// What an upload keeps while its body comes in (of the handler's own type):
// going with the session, it ends the upload and leaves nothing of it.
class TBodyTaker {
 public:
  virtual ~TBodyTaker() = default;
};

// One client connection's identity, close mark and the parse state of the
// request currently arriving on it. Request bytes are kept exactly as received.
struct mParser {
  TCustomWinSocket* Socket = nullptr;  // not owned; the key of the table
  std::string RemoteAddress;
  std::string HeaderText;
  std::vector<std::string> Headers;  // name at even index, value at the next
  std::string Method;
  std::string Uri;
  // "scheme://host:port" of an absolute-form target (lower case), which the
  // parser cuts to its path in Uri; empty for a target that is a path.
  std::string Origin;
  std::string HttpVersionText;
  // The body's length as Content-Length declares it, when the head was read
  // whole and names no transfer coding (-1 otherwise).
  int64_t DeclaredLength = -1;
  // An upload: its head is answered before its body, which is taken as it
  // comes (UploadReceived of DeclaredLength bytes) once BodyTaker is set.
  int64_t UploadReceived = 0;
  std::shared_ptr<TBodyTaker> BodyTaker;
  // The request is complete but its answer waits for the connection's turn at
  // a costly one; it is answered before anything after it is read, from what
  // the handler resolved of it (of the handler's own type).
  std::any PostponedTarget;
  // The connection's lines waiting for the peer's name in the host's log; 0: none.
  uint64_t LineTicket = 0;
  int32_t ContentLength = 0;
  int32_t BodyReceived = 0;
  int32_t Status = 0;
  int32_t HttpVersion = 0;

  // Milliseconds on the host's clock (they wrap; only differences count): the
  // last progress (header bytes kept, body bytes counted, answers taken by the
  // peer), the first byte of the request arriving, and its head complete.
  uint32_t LastProgress = 0;
  uint32_t RequestStarted = 0;
  uint32_t BodyStarted = 0;
  // The bytes the connection still had to send, and since when it has had as
  // many; watched while answers are queued.
  uint32_t OutputMark = 0;
  uint32_t OutputSince = 0;
  uint16_t RemotePort = 0;

  bool CloseConnection = false;
  // The peer may still be sending when the connection closes: bytes came after
  // the last request answered, or a body was left untaken.
  bool InputLeft = false;
  bool HeadersDone = false;
  // The one empty line a request line may follow has been passed over.
  bool SkippedEmptyLine = false;
  bool RequestReady = false;
  // The head names a transfer coding for the body.
  bool CodedBody = false;
  bool UploadAsked = false;
  bool AnswerPostponed = false;
  bool OutputWatched = false;
  // Set when the table has let go of the session during a nested socket event;
  // code still holding the pointer must stop using it.
  bool Removed = false;

  // "address:port", the peer's label in log lines.
  std::string AddressLabel() const { return RemoteAddress + ":" + std::to_string(RemotePort); }
};

// Sessions in creation order, found by connection without a scan. A removed
// session is kept alive until Collect, so a handler further up the stack that
// still holds it can see its Removed mark instead of touching freed memory.
// The table compares connection pointers and never follows them. Each session
// is one allocation that carries its own links of the creation order; the
// index is an open-addressed array of session pointers, so a session costs its
// record, two links and a slot or two of the index.
class mParserList {
 public:
  mParserList() = default;
  ~mParserList();
  mParserList(const mParserList&) = delete;
  mParserList& operator=(const mParserList&) = delete;

  // The session of the connection, created when there is none; nullptr when
  // the table cannot grow.
  mParser* Add(TCustomWinSocket* socket);
  mParser* Find(TCustomWinSocket* socket) const;
  void Remove(TCustomWinSocket* socket);
  int32_t Count() const { return count_; }

  // Sessions in creation order.
  std::vector<mParser*> Items() const;

  // Frees sessions removed since the last call. Called when no handler is running.
  void Collect();

 private:
  // The creation order owns the sessions through the forward links.
  struct Node : mParser {
    std::unique_ptr<Node> next;
    Node* prev = nullptr;
  };
  // Where the socket's probe run starts in the index.
  size_t Home(const TCustomWinSocket* socket) const;
  // The index slot of the socket's session, or of the empty slot where it would go.
  size_t Slot(const TCustomWinSocket* socket) const;
  // Makes room in the index for one more session; throws std::bad_alloc.
  void Reserve();
  void Unindex(size_t slot);

  std::unique_ptr<Node> first_;
  Node* last_ = nullptr;
  int32_t count_ = 0;
  std::vector<Node*> index_;  // a power of two long, at most three quarters full; empty with no sessions
  int indexShift_ = 64;        // 64 - log2(index_.size())
  std::vector<std::unique_ptr<Node>> removed_;
};
