// Request intake: received bytes become complete, parsed requests in the
// session, each handed to a sink in arrival order (RFC 9112 message framing,
// as far as this server takes it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connections/sessions.h"
#include "core/eventlog.h"
#include "core/serverconfig.h"
#include "core/serverstats.h"

// The largest request body taken; a longer declared body is answered as too large.
inline constexpr int32_t kMaxBodyBytes = 2000;

// Takes each complete request from the parser.
class TRequestSink {
 public:
  // The session may be removed by an event nested in the answer (its Removed mark says so).
  virtual void HandleRequest(mParser* p) = 0;
  // Answers a request that was postponed (AnswerPostponed) when its turn has come.
  virtual void ResumeRequest(mParser* p) = 0;
  // Whether the connection takes the next request of a delivery now; false
  // leaves the rest with the caller (a peer that sends requests without
  // reading the answers would otherwise have every one of them queued).
  virtual bool ReadyForMore(const mParser* p) = 0;
  // Whether the request, its head complete and its body's length declared
  // (or a transfer coding named), is an upload: its head goes to HandleRequest
  // at once and, once the handler has set its BodyTaker, its body to
  // UploadBytes as it comes (UploadReceived already counting each slice).
  // Every other request keeps the framing below.
  virtual bool TakesBody(const mParser*) { return false; }
  virtual void UploadBytes(mParser*, const char*, size_t) {}

 protected:
  ~TRequestSink() = default;
};

class TRequestParser {
 public:
  TRequestParser(const TServerConfig& config, TServerStats& stats, const TEventLog& log, TRequestSink& sink)
      : config_(config), stats_(stats), log_(log), sink_(sink) {}
  TRequestParser(const TRequestParser&) = delete;
  TRequestParser& operator=(const TRequestParser&) = delete;

  // Feeds one delivery; every request it completes goes to the sink before the
  // call returns. Returns how many bytes it took: all of them, unless the sink
  // was not ReadyForMore after an answer or an answer was postponed
  // (AnswerPostponed), when the rest is left to the caller.
  int ProcessInput(mParser* p, const char* buf, int count);
  // Answers the postponed request, if any, before anything newer is fed; false
  // when it has to wait still or the session has gone.
  bool TakeUpPostponed(mParser* p);
  // Splits the collected header block into the request line's parts and the
  // headers; a head that is not read whole the same way by every reader (a
  // bare CR, a line that is no field, an unknown framing) gets 400 and closes.
  void ParseRequest(mParser* p) const;
  // Readies the session for its next request and counts the one answered.
  void ResetRequest(mParser* p);
  // A request that starts takes up the storage the last answered one gave back.
  void TakeRequestStorage(mParser* p);

 private:
  // The stages of ProcessInput: header bytes until the block is complete, body
  // bytes counted off, and the complete request logged and handed on. Each
  // returns where it stopped in the delivery.
  const char* TakeHeaderBytes(mParser* p, const char* pos, const char* end);
  const char* TakeBodyBytes(mParser* p, const char* pos, const char* end, bool& discardRest);
  const char* TakeUploadBytes(mParser* p, const char* pos, const char* end);
  // An upload's head: ready for the handler at once, its body left to come.
  void TakeUploadHead(mParser* p);
  void LogRequest(const mParser* p) const;
  // The stages of ParseRequest.
  static void ParseRequestLine(mParser* p);
  // False when a line is no field line (it is left out).
  static bool ParseHeaderLines(mParser* p);
  static void DecideFraming(mParser* p, bool linesRead);
  void ClearRequest(mParser* p);
  void CountRequest();

  const TServerConfig& config_;
  TServerStats& stats_;
  const TEventLog& log_;
  TRequestSink& sink_;
  // Request texts' storage between requests, empty texts only: shared by all
  // connections instead of kept by each idle one.
  struct RequestStorage {
    std::string HeaderText;
    std::vector<std::string> Headers;
    std::string Uri;
  };
  RequestStorage spareStorage_;
};

// The value of the last header of that name (ASCII letter case ignored), in
// lower case; empty when there is none.
std::string GetHeader(const mParser* p, std::string_view name);
// The same value as it came, its letter case kept (the Authorization field's
// credentials); valid while the request is.
std::string_view RawHeader(const mParser* p, std::string_view name);
// How many fields of that name the request has (ASCII letter case ignored).
int HeaderCount(const mParser* p, std::string_view name);
// Whether the list in the fields of that name, every one of them read as part
// of one list (RFC 9110 §5.3), holds the token; ASCII letter case is ignored.
bool HeaderListHas(const mParser* p, std::string_view name, std::string_view token);
