// UPnP control's SOAP 1.1 envelopes (UPnP Device Architecture 1.1, section 3):
// an action read from a request body, and answers and faults written. The
// reader is Qt's QXmlStreamReader with every DTD and every entity reference
// refused, so nothing is expanded or fetched.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr char kSoapEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";

struct TSoapAction {
  enum class Kind {
    Action,     // read: service, name and arguments below
    Malformed,  // not well-formed XML, or a DTD, or an entity reference
    NotSoap,    // XML, but no SOAP envelope with a body holding one action
  };
  Kind kind = Kind::Malformed;
  std::string service;  // the action element's namespace ("urn:schemas-upnp-org:service:…:1")
  std::string name;     // its local name ("Browse")
  // In the order sent; names are local names. duplicate: a name came twice.
  std::vector<std::pair<std::string, std::string>> arguments;
  bool duplicate = false;

  // The argument's text; null when it was not sent.
  const std::string* Argument(std::string_view argument) const;
};

TSoapAction ReadSoapAction(std::string_view body);

// The SOAPACTION field's "service#action" (quotes around it optional): the two
// parts, empty when the field is not of that form.
std::pair<std::string, std::string> SplitSoapActionField(std::string_view field);

// "<name>Response" in the service's namespace with the arguments in order.
std::string SoapResponse(std::string_view service, std::string_view action,
                         const std::vector<std::pair<std::string, std::string>>& arguments);
// A UPnPError fault (sent with HTTP 500): 401 Invalid Action, 402 Invalid Args,
// 701 No such object, 710 No such container, 501 Action Failed.
std::string SoapFault(int code, std::string_view description);
