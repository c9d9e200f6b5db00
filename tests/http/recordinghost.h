// A host that takes complete requests itself: each one the parser hands over is
// recorded with the session fields it arrived with.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/serverhost.h"
#include "support/tempdir.h"

struct SeenRequest {
  int delivery;  // index of the delivery during which it was handed over
  std::string HeaderText;
  std::string Method;
  std::string Uri;
  std::string Origin;
  std::string HttpVersionText;
  int32_t HttpVersion;
  std::vector<std::string> Headers;
  int32_t ContentLength;
  int32_t BodyReceived;
  int32_t Status;
  bool CloseConnection;
};

class RecordingHost : public TServerHost {
 public:
  using TServerHost::TServerHost;

  void HandleRequest(mParser* p) override {
    seen.push_back({delivery, p->HeaderText, p->Method, p->Uri, p->Origin, p->HttpVersionText, p->HttpVersion,
                    p->Headers, p->ContentLength, p->BodyReceived, p->Status, p->CloseConnection});
    if (onRequest) onRequest(p);
  }

  // Feeds each text as one delivery, in order.
  void Deliver(mParser* p, const std::vector<std::string>& deliveries) {
    for (const std::string& d : deliveries) {
      ProcessInput(p, d.data(), static_cast<int>(d.size()));
      ++delivery;
    }
  }

  std::vector<SeenRequest> seen;
  std::function<void(mParser*)> onRequest;
  int delivery = 0;
};

// A recording host in a temporary program directory, on a free port.
struct RecordingFixture {
  testsupport::TempDir dir;
  std::unique_ptr<RecordingHost> host =
      std::make_unique<RecordingHost>(HostOptions{.port = 0, .programDir = dir.path()});
};
