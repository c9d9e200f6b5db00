// One HTTP request this server makes itself (an event to a subscriber): a
// non-blocking connection in the program's event loop, the request's bytes
// sent, the status line of the answer read, then closed. Its owner bounds
// its time (Cancel).
#pragma once

#include <netinet/in.h>

#include <functional>
#include <string>

#include "net/eventloop.h"
#include "sys/uniquefd.h"

namespace platform {

class TOutgoingRequest final : private TReadinessClient {
 public:
  // onDone gets the answer's status, or 0 when none came (refused, reset, cut,
  // cancelled); it runs once, from the loop, and may not destroy the object.
  TOutgoingRequest(std::string bytes, std::function<void(int status)> onDone)
      : bytes_(std::move(bytes)), onDone_(std::move(onDone)) {}
  TOutgoingRequest(const TOutgoingRequest&) = delete;
  TOutgoingRequest& operator=(const TOutgoingRequest&) = delete;

  // Connects to the address and sends; false (onDone not run) when no
  // connection could even be started.
  bool Start(TEventLoop& loop, const sockaddr_in& to);
  // Gives up: closes, and onDone(0) unless it has run.
  void Cancel() { Finish(0); }
  bool Done() const { return done_; }

 private:
  void HandleEvents(uint32_t events) override;
  void Finish(int status);

  std::string bytes_;
  size_t sent_ = 0;
  std::string answer_;
  std::function<void(int)> onDone_;
  UniqueFd fd_;
  bool done_ = false;
};

// The status of an HTTP answer's status line ("HTTP/1.1 200 OK\r\n"), 0 when it is none.
int StatusOfLine(std::string_view head);

}  // namespace platform
