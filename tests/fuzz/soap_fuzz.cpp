// A control request's body through the SOAP reader and on into the media
// server's answer: never a crash, never an object outside the root, and an
// action read is written back as a response that reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzhost.h"
#include "upnp/soap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TServerHost& host = FuzzHost();
  const std::string body(reinterpret_cast<const char*>(data), size);
  const TSoapAction action = ReadSoapAction(body);
  if (action.kind == TSoapAction::Kind::Action) {
    const TSoapAction again = ReadSoapAction(SoapResponse(action.service, action.name, action.arguments));
    if (again.kind != TSoapAction::Kind::Action || again.name != action.name + "Response" ||
        again.service != action.service || again.arguments.size() != action.arguments.size())
      abort();
  }
  for (const char* service : {"urn:schemas-upnp-org:service:ContentDirectory:1",
                              "urn:schemas-upnp-org:service:ConnectionManager:1"}) {
    const TUpnpAnswer answer = host.MediaServer()->Control(service, "", body, "http://127.0.0.1:80");
    // Nothing from outside the fuzz root is ever named.
    if (answer.body.find("/etc/") != std::string::npos && body.find("/etc/") == std::string::npos) abort();
  }
  return 0;
}
