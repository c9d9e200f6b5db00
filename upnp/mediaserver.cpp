/*
 * Answers the requests below kUpnpPrefix: descriptions and icons, SOAP control, and event
 * subscriptions. A request passes Claims, then HandleRequest, which either answers at once or
 * installs a TSoapBody; BodyBytes fills that and answers after the last byte, or parks the text
 * for ResumeRequest when the connection must wait its turn. These paths meet in Decide, which
 * picks the TUpnpAnswer by path and method, and in Send, which writes it out. Subscriptions are
 * kept in subscriptions_, and a new one causes one outgoing NOTIFY, held in events_ until it is
 * done or a timer cancels it.
 */
#include "upnp/mediaserver.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <unistd.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QTimer>
#include <QXmlStreamWriter>
#include <algorithm>
#include <any>
#include <cstdio>
#include <typeinfo>

#include "core/version.h"
#include "http/answer.h"
#include "http/httpdate.h"
#include "http/requestparser.h"
#include "net/clientsocket.h"
#include "upnp/descriptions.h"
#include "upnp/ssdpmessage.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so this stands ahead of the unnamed one. The
// explicit call registers the icons even where the resource is linked in from a static library,
// whose initialiser the linker might otherwise drop.
static void InitMediaIcons() { Q_INIT_RESOURCE(mediaicons); }

namespace {

// A SOAP body as it comes, up to kMaxSoapBody bytes.
struct TSoapBody final : TBodyTaker {
  std::string text;
};

// Without a '?', find returns npos and substr keeps the whole text. The result is a view into uri,
// so it must not outlive the request it came from.
std::string_view PathOf(const std::string& uri) { return std::string_view(uri).substr(0, uri.find('?')); }

// When s is shorter than prefix, substr yields just s, and the comparison fails without reading
// past the end.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// ui4: decimal digits only, at most 4294967295.
std::optional<uint32_t> Ui4(const std::string* text) {
  // An argument that was not sent counts as 0, whereas one sent empty is refused below. A Browse
  // without StartingIndex thus starts at 0.
  if (!text) return uint32_t{0};
  // Ten digits reach at most 9999999999, which fits the 64-bit sum, so the range needs checking
  // just once, after the loop: "4294967295" passes and "4294967296" does not.
  if (text->empty() || text->size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// An error of the action itself travels as a SOAP fault under HTTP status 500, with the UPnP code
// in the body. Requests that fail before that, such as XML that cannot be parsed, get a Plain
// answer instead.
TUpnpAnswer Fault(int code, std::string_view description) {
  TUpnpAnswer a;
  a.status = 500;
  a.reason = "Internal Server Error";
  a.body = SoapFault(code, description);
  return a;
}

TUpnpAnswer Plain(int status, std::string_view reason, std::string text, bool close = false) {
  TUpnpAnswer a;
  a.status = status;
  a.reason = reason;
  a.contentType = "text/plain";
  a.body = std::move(text);
  a.close = close;
  return a;
}

TUpnpAnswer Response(std::string_view service, std::string_view action,
                     const std::vector<std::pair<std::string, std::string>>& arguments) {
  TUpnpAnswer a;
  // UPnP wants an empty EXT field in the answer to a control request. Text in fields is made of
  // whole header lines, so each brings its own line end.
  a.fields = "EXT:\r\n";
  a.body = SoapResponse(service, action, arguments);
  return a;
}

// The seconds a TIMEOUT field asks for ("Second-N", "Second-infinite"), within what is granted.
int GrantedSeconds(std::string_view field) {
  constexpr std::string_view kSecond = "second-";
  // The prefix is compared in lower case, so the field has to arrive lower-cased. A bare "second-"
  // is too short for this test and gets the maximum.
  if (field.size() > kSecond.size() && field.substr(0, kSecond.size()) == kSecond) {
    const std::string digits(field.substr(kSecond.size()));
    // Nine digits always fit an int, so stoi cannot throw. "second-5" is raised to 60, while
    // "second-infinite" or a longer number falls through to the maximum.
    if (digits.size() <= 9 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::clamp(std::stoi(digits), 60, TMediaServer::kMaxSubscriptionSeconds);
  }
  return TMediaServer::kMaxSubscriptionSeconds;
}

// The first http:// URL of a CALLBACK field ("<http://10.0.0.2:49152/evt>"), when its host is an
// IPv4 address: the address, the port, the path and the Host field it takes.
struct TCallback {
  sockaddr_in to{};
  std::string path;
  std::string host;
};
std::optional<TCallback> ReadCallback(std::string_view field) {
  const size_t open = field.find('<');
  // If there was no '<', open is npos, the search from there finds nothing either, and the check
  // below catches both.
  const size_t close = field.find('>', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  std::string_view url = field.substr(open + 1, close - open - 1);
  if (!StartsWith(url, "http://")) return std::nullopt;
  url.remove_prefix(7);
  const size_t slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  TCallback c;
  c.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  // Kept as written, with the port if one was given, because it goes back unchanged in the HOST
  // field of the NOTIFY.
  c.host = std::string(authority);
  const size_t colon = authority.find(':');
  const std::string address(authority.substr(0, colon));
  int port = 80;
  if (colon != std::string_view::npos) {
    const std::string digits(authority.substr(colon + 1));
    // The length limit keeps stoi in range, and the digit test refuses signs and spaces that stoi
    // would accept. A colon with nothing after it is refused too, rather than taken as port 80.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return std::nullopt;
    port = std::stoi(digits);
    if (port < 1 || port > 65535) return std::nullopt;
  }
  c.to.sin_family = AF_INET;
  c.to.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes dotted IPv4 addresses and no host names, so no name lookup ever happens for a
  // callback.
  if (::inet_pton(AF_INET, address.c_str(), &c.to.sin_addr) != 1) return std::nullopt;
  // The path is copied into the request line of the NOTIFY, where a space or line break would end
  // it early and change the message.
  for (char ch : c.path) {
    if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7F) return std::nullopt;
  }
  return c;
}

// Each variable gets an e:property element of its own, in the order given. Values are escaped by
// the writer; names are written as element names and must be valid as such.
std::string PropertySet(const std::vector<std::pair<const char*, std::string>>& properties) {
  QString text;
  QXmlStreamWriter w(&text);
  w.writeStartDocument();
  w.writeStartElement(QStringLiteral("e:propertyset"));
  w.writeAttribute(QStringLiteral("xmlns:e"), QStringLiteral("urn:schemas-upnp-org:event-1-0"));
  for (const auto& [name, value] : properties) {
    w.writeStartElement(QStringLiteral("e:property"));
    w.writeTextElement(QString::fromLatin1(name), QString::fromStdString(value));
    w.writeEndElement();
  }
  w.writeEndElement();
  w.writeEndDocument();
  return text.toStdString();
}

}  // namespace

namespace {

// Changes the 16 bytes at b in place before printing them. The version goes into the upper half of
// byte 6 and the variant bits 10 into the top of byte 8: with version 4, 0xAB there becomes 0x4B,
// and 0xFF in byte 8 becomes 0xBF. The text is 41 characters long, which the buffer holds with
// room to spare.
std::string UuidText(unsigned char* b, int version) {
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | (version << 4));
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[64];
  std::snprintf(text, sizeof text, "uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace

// Gives a new random uuid on each call; Subscribe uses it for subscription IDs as well.
std::string MakeDeviceUuid() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    // getrandom may deliver fewer bytes than asked for, or fail when a signal interrupts it. The
    // loop asks again for the remainder, so no byte of b is left unset.
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return UuidText(b, 4);
}

// Derives the uuid from the machine, the user and place, so the same three give the same device
// again after a restart, without anything being stored. The fixed text and the order of the
// addData calls are part of the result: changing either gives each installation a new identity,
// and control points would see a new device.
std::string MachineDeviceUuid(const std::string& place) {
  QByteArray machine;
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    QFile file(QString::fromLatin1(path));
    if (file.open(QIODevice::ReadOnly)) machine = file.read(128).trimmed();
    // An unreadable or empty first file leads on to the second. If neither yields anything, the
    // uuid rests on the user and place alone.
    if (!machine.isEmpty()) break;
  }
  QCryptographicHash hash(QCryptographicHash::Sha1);
  hash.addData(QByteArrayLiteral("Ambrel media server\n"));
  hash.addData(machine);
  hash.addData(QByteArray::number(static_cast<qulonglong>(::getuid())));
  hash.addData(QByteArray::fromStdString(place));
  QByteArray digest = hash.result();
  // SHA-1 gives 20 bytes, of which UuidText uses the first 16. Version 5 marks a uuid made from a
  // SHA-1 hash.
  return UuidText(reinterpret_cast<unsigned char*>(digest.data()), 5);
}

bool IsDeviceUuid(std::string_view text) {
  // 41 is the 5 characters of "uuid:" plus the 36 of the uuid.
  if (text.size() != 41 || text.substr(0, 5) != "uuid:") return false;
  for (size_t i = 5; i < text.size(); ++i) {
    const char c = text[i];
    // The dashes of a uuid stand at 8, 13, 18 and 23, here moved on by the 5 characters of the
    // prefix. Hex digits may be of either case, and the version and variant are not looked at.
    const bool dash = i == 13 || i == 18 || i == 23 || i == 28;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Each picture is encoded once, on the first call, and kept for the rest of the program, so the
// returned reference stays valid. That first call prepares both sizes, whichever is asked for. A
// size other than 48 gets the 120 pixel one.
const std::string& IconPng(int size) {
  static const std::string icon48 = [] {
    InitMediaIcons();
    QImage image(QStringLiteral(":/upnp/icon-48.png"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return png.toStdString();
  }();
  static const std::string icon120 = [] {
    InitMediaIcons();
    QImage image(QStringLiteral(":/upnp/icon-256.png"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Scaled down from the 256 pixel picture, so the result has the 120 by 120 pixels the device
    // description states.
    image.scaled(120, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32)
        .save(&buffer, "PNG");
    return png.toStdString();
  }();
  return size == 48 ? icon48 : icon120;
}

TMediaServer::TMediaServer(const TServerConfig& config, const TDocTree& tree, platform::TFileSource& files,
                           std::function<std::string(const std::string&)> typeOf,
                           std::function<platform::TEventLoop*()> loop)
    : config_(config),
      directory_(config, tree, files, typeOf),
      typeOf_(std::move(typeOf)),
      loop_(std::move(loop)),
      eventTimer_(std::make_unique<QTimer>()) {
  // The timer is only set up here; SendInitialEvent starts it and SweepEvents stops it, so it does
  // not tick while no event is under way. It belongs to this object, so its callback cannot
  // outlive it.
  eventTimer_->setInterval(500);
  QObject::connect(eventTimer_.get(), &QTimer::timeout, [this] { SweepEvents(); });
}

// A subscription's first event may still be waiting in the Qt event loop. It holds a weak pointer
// to alive_ and does nothing once that is gone.
TMediaServer::~TMediaServer() { *alive_ = false; }

bool TMediaServer::Claims(const mParser& request) {
  // A request that already carries an error status is left to others, unless it asked for an
  // upload: HandleRequest has its own answer to a missing length, status 411.
  if (request.HttpVersion < 0 || request.HttpVersion > 1 || (request.Status != 0 && !request.UploadAsked))
    return false;
  return StartsWith(PathOf(request.Uri), kUpnpPrefix);
}

bool TMediaServer::TakesBody(const mParser& request) {
  // Bodies are taken for POST to the two control URLs alone; a query after the path makes no
  // difference.
  const std::string_view path = PathOf(request.Uri);
  return request.Method == "POST" && (path == kCdsControlUrl || path == kCmsControlUrl) &&
         request.HttpVersion >= 0 && request.HttpVersion <= 1;
}

bool TMediaServer::OwnsBody(const mParser& request) {
  // A null BodyTaker or one of another type gives false. BodyBytes casts without a check, so it
  // may be called only where this holds.
  return dynamic_cast<const TSoapBody*>(request.BodyTaker.get()) != nullptr;
}

std::string TMediaServer::OriginOf(const mParser* p) const {
  std::string address = p->Socket ? p->Socket->LocalAddress() : std::string();
  // Without a socket, or with no known local address, the origin falls back to loopback. Otherwise
  // it is the address the client reached, so URLs built on it lead back the same way.
  if (address.empty()) address = "127.0.0.1";
  return "http://" + address + ":" + std::to_string(config_.Port);
}

void TMediaServer::HandleRequest(mParser* p) {
  if (p->UploadAsked) {
    if (p->Status == 411) {
      Send(p, Plain(411, "Length Required", "SORRY.\n\nA control request needs a Content-Length.", true));
      return;
    }
    if (p->DeclaredLength > kMaxSoapBody) {
      // The body is not going to be read, so the connection is marked as having input left and
      // closed; what remains of it must not be parsed as the next request.
      p->InputLeft = true;
      Send(p, Plain(413, "Content Too Large", "SORRY.\n\nA control request's body is at most 64 KiB.", true));
      return;
    }
    const std::string type = GetHeader(p, "Content-Type");
    // Parameters are cut off at the ';', so "text/xml; charset=utf-8" counts as text/xml. The
    // connection is closed here only if a body was announced.
    if (type.substr(0, type.find(';')) != "text/xml" && type.substr(0, type.find(';')) != "application/xml") {
      p->InputLeft = p->DeclaredLength > 0;
      Send(p, Plain(415, "Unsupported Media Type", "SORRY.\n\nA control request is text/xml.", p->DeclaredLength > 0));
      return;
    }
    // With a body to come, nothing is sent yet: BodyBytes answers after the last byte. A declared
    // length of 0 would never bring that call, so it goes on to Decide with an empty body.
    if (p->DeclaredLength > 0) {
      auto body = std::make_shared<TSoapBody>();
      body->text.reserve(static_cast<size_t>(p->DeclaredLength));
      p->BodyTaker = std::move(body);
      return;
    }
  }
  Send(p, Decide(*p, {}, OriginOf(p)));
}

void TMediaServer::BodyBytes(mParser* p, const char* data, size_t count) {
  auto& body = static_cast<TSoapBody&>(*p->BodyTaker);
  body.text.append(data, count);
  // UploadReceived has to include the bytes of this call already, or the last piece would not be
  // recognised as the last.
  if (p->UploadReceived < p->DeclaredLength) return;
  // The text is moved out first, because reset may destroy the object that body refers to.
  std::string text = std::move(body.text);
  p->BodyTaker.reset();
  // A Browse may read a large folder: connections take turns at it, as at a listing.
  if (p->Socket && !p->Socket->TakeTurn()) {
    // The text has to move into the request, since the body taker is gone by now. ResumeRequest
    // picks it up from there when the turn comes.
    p->AnswerPostponed = true;
    p->PostponedTarget = TPostponedControl{std::move(text)};
    return;
  }
  Send(p, Decide(*p, text, OriginOf(p)));
}

bool TMediaServer::OwnsPostponed(const mParser& request) {
  // Type identity tells this class's postponed requests from others; an empty any has type void
  // and gives false. ResumeRequest relies on it, as its any_cast throws on another type.
  return request.PostponedTarget.type() == typeid(TPostponedControl);
}

void TMediaServer::ResumeRequest(mParser* p) {
  TPostponedControl control = std::any_cast<TPostponedControl>(std::move(p->PostponedTarget));
  // Cleared before the answer goes out, so that OwnsPostponed no longer claims this request.
  p->PostponedTarget.reset();
  Send(p, Decide(*p, control.body, OriginOf(p)));
}

void TMediaServer::Send(mParser* p, TUpnpAnswer u) {
  TAnswer a;
  a.status = u.status;
  a.reason = u.reason;
  a.contentType = u.contentType;
  a.utf8 = u.contentType == "text/xml" || u.contentType == "text/plain";
  a.fields = std::move(u.fields);
  a.text = std::move(u.body);
  // Any one of three closes the connection: the answer itself, the parser's earlier decision, or
  // the client's Connection field. The result is written back to the parser below.
  a.close = u.close || p->CloseConnection || HeaderListHas(p, "Connection", "close");
  FinishAnswer(a, *p, {}, config_.SendServerHeader);
  if (a.close) p->CloseConnection = true;
  // HEAD passes through Decide like GET, with the body built in full; the last argument here is
  // what tells the two apart.
  if (p->Socket) p->Socket->SendText(WriteHead(a, CurrentHttpDate(), p->Method != "HEAD"));
}

// Control and event URLs have their own sets of methods and are settled first. For the rest the
// path counts before the method: DELETE on an unknown path gets 404, on device.xml 405, and a
// made-up method there 501.
TUpnpAnswer TMediaServer::Decide(const mParser& request, std::string_view body, const std::string& origin) {
  const std::string_view path = PathOf(request.Uri);
  const std::string& method = request.Method;
  const bool control = path == kCdsControlUrl || path == kCmsControlUrl;
  const bool event = path == kCdsEventUrl || path == kCmsEventUrl;
  if (control) {
    if (method != "POST") return Plain(405, "Method not supported", "SORRY.\n\nControl takes POST.");
    return Control(path == kCdsControlUrl ? kContentDirectoryType : kConnectionManagerType,
                   RawHeader(&request, "SOAPACTION"), body, origin);
  }
  if (event) {
    const std::string_view service = path == kCdsEventUrl ? kContentDirectoryType : kConnectionManagerType;
    if (method == "SUBSCRIBE") return Subscribe(request, service);
    if (method == "UNSUBSCRIBE") return Unsubscribe(request);
    return Plain(405, "Method not supported", "SORRY.\n\nEvents take SUBSCRIBE and UNSUBSCRIBE.");
  }
  TUpnpAnswer a;
  if (path == kDeviceUrl) {
    a.body = DeviceDescription(friendlyName_, config_.DeviceUUID, kVersionText);
  } else if (path == kCdsUrl) {
    a.body = std::string(ContentDirectoryScpd());
  } else if (path == kCmsUrl) {
    a.body = std::string(ConnectionManagerScpd());
  } else if (path == kIcon48Url || path == kIcon120Url) {
    a.contentType = "image/png";
    a.body = IconPng(path == kIcon48Url ? 48 : 120);
  } else {
    return Plain(404, "Not Found", NotFoundText(request.Uri));
  }
  if (method != "GET" && method != "HEAD") {
    const bool known = method == "POST" || method == "PUT" || method == "DELETE" || method == "OPTIONS" ||
                       method == "PATCH" || method == "TRACE" || method == "CONNECT";
    return known ? Plain(405, "Method not supported", "SORRY.\n\nThis takes GET and HEAD.")
                 : Plain(501, "Unknown method", "SORRY.\n\nThe method is not implemented.");
  }
  return a;
}

TUpnpAnswer TMediaServer::Control(std::string_view service, std::string_view soapActionField, std::string_view body,
                                  const std::string& origin) {
  const TSoapAction action = ReadSoapAction(body);
  if (action.kind == TSoapAction::Kind::Malformed)
    return Plain(400, "Bad Request", "SORRY.\n\nThe control request is not well-formed XML without a DTD.");
  // An action is valid only at the URL of its own service: a ConnectionManager action sent to the
  // ContentDirectory URL gets 401.
  if (action.kind == TSoapAction::Kind::NotSoap || action.service != service) return Fault(401, "Invalid Action");
  // The field, where sent, names the same action.
  if (!soapActionField.empty()) {
    const auto [fieldService, fieldAction] = SplitSoapActionField(soapActionField);
    if (fieldService != action.service || fieldAction != action.name) return Fault(401, "Invalid Action");
  }
  // Checked before arguments are looked up by name, since with a repeated one it would be unclear
  // which value counts.
  if (action.duplicate) return Fault(402, "Invalid Args");
  const std::string& name = action.name;
  if (service == kContentDirectoryType) {
    if (name == "GetSearchCapabilities") return Response(service, name, {{"SearchCaps", ""}});
    if (name == "GetSortCapabilities") return Response(service, name, {{"SortCaps", ""}});
    if (name == "GetSystemUpdateID")
      return Response(service, name, {{"Id", std::to_string(directory_.SystemUpdateId())}});
    if (name != "Browse") return Fault(401, "Invalid Action");
    const std::string* id = action.Argument("ObjectID");
    const std::string* flag = action.Argument("BrowseFlag");
    const std::optional<uint32_t> start = Ui4(action.Argument("StartingIndex"));
    const std::optional<uint32_t> count = Ui4(action.Argument("RequestedCount"));
    // ObjectID and BrowseFlag must be present. The two numbers fail here only when sent in a wrong
    // form, because Ui4 turns missing ones into 0.
    if (!id || !flag || !start || !count || (*flag != "BrowseDirectChildren" && *flag != "BrowseMetadata"))
      return Fault(402, "Invalid Args");
    const TBrowseResult r =
        directory_.Browse({*id, *flag == "BrowseDirectChildren", *start, *count}, origin, friendlyName_);
    if (r.fault == 701) return Fault(701, "No such object");
    if (r.fault == 710) return Fault(710, "No such container");
    if (r.fault) return Fault(r.fault, "Action Failed");
    return Response(service, name,
                    {{"Result", r.didl},
                     {"NumberReturned", std::to_string(r.returned)},
                     {"TotalMatches", std::to_string(r.total)},
                     {"UpdateID", std::to_string(r.updateId)}});
  }
  if (name == "GetProtocolInfo") return Response(service, name, {{"Source", SourceProtocols()}, {"Sink", ""}});
  if (name == "GetCurrentConnectionIDs") return Response(service, name, {{"ConnectionIDs", "0"}});
  if (name == "GetCurrentConnectionInfo") {
    const std::string* connection = action.Argument("ConnectionID");
    if (!connection) return Fault(402, "Invalid Args");
    // GetCurrentConnectionIDs reports just the connection 0, so that is the one ID answered here.
    // The comparison is by text, so "00" is refused.
    if (*connection != "0") return Fault(706, "Invalid connection reference");
    return Response(service, name,
                    {{"RcsID", "-1"},
                     {"AVTransportID", "-1"},
                     {"ProtocolInfo", ""},
                     {"PeerConnectionManager", ""},
                     {"PeerConnectionID", "-1"},
                     {"Direction", "Output"},
                     {"Status", "OK"}});
  }
  return Fault(401, "Invalid Action");
}

std::string TMediaServer::SourceProtocols() const {
  // A file of each extension the directory shows, as its type is served.
  static constexpr const char* kSamples[] = {
      "a.mp4", "a.m4v", "a.mkv", "a.avi", "a.mov", "a.mpg", "a.ts",  "a.webm", "a.wmv",  "a.flv",
      "a.mp3", "a.flac", "a.m4a", "a.aac", "a.ogg", "a.opus", "a.wav", "a.wma",  "a.jpg",  "a.png",
      "a.gif", "a.webp", "a.bmp", "a.heic"};
  std::vector<std::string> types;
  for (const char* sample : kSamples) {
    if (!IsMediaObject(KindOfName(sample))) continue;
    const std::string type = typeOf_(sample);
    if (type.empty() || type == "application/octet-stream") continue;
    // Several extensions can share a type, and each type is listed once, in the order of its first
    // sample. A type video/mp4 becomes "http-get:*:video/mp4:*".
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  std::string list;
  for (const std::string& type : types) {
    if (!list.empty()) list += ',';
    list += "http-get:*:" + type + ":*";
  }
  list += ",http-get:*:text/srt:*";
  return list;
}

TUpnpAnswer TMediaServer::Subscribe(const mParser& request, std::string_view service) {
  const auto now = std::chrono::steady_clock::now();
  // Expired subscriptions go first, so they can neither be renewed nor count towards
  // kMaxSubscriptions.
  std::erase_if(subscriptions_, [&](const TSubscription& s) { return s.expires <= now; });
  const std::string sid = GetHeader(&request, "SID");
  const std::string nt = GetHeader(&request, "NT");
  const std::string_view callbackField = RawHeader(&request, "CALLBACK");
  const int seconds = GrantedSeconds(GetHeader(&request, "TIMEOUT"));
  TUpnpAnswer a;
  a.contentType = "text/plain";
  auto grant = [&](const std::string& id) {
    a.fields = "SID: " + id + "\r\nTIMEOUT: Second-" + std::to_string(seconds) + "\r\n";
  };
  if (!sid.empty()) {
    // A renewal names nothing else.
    if (!nt.empty() || !callbackField.empty()) return Plain(400, "Bad Request", "");
    for (TSubscription& s : subscriptions_) {
      // The service must match too: an ID granted at one service's event URL gets 412 at the
      // other's.
      if (s.sid == RawHeader(&request, "SID") && s.service == service) {
        s.expires = now + std::chrono::seconds(seconds);
        grant(s.sid);
        return a;
      }
    }
    return Plain(412, "Precondition Failed", "");
  }
  const std::optional<TCallback> callback = ReadCallback(callbackField);
  // A missing or unusable CALLBACK ends here as well, since ReadCallback then gives nothing.
  if (nt != "upnp:event" || !callback) return Plain(412, "Precondition Failed", "");
  // Events go only to the address that asked from this side of its connection.
  char from[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &callback->to.sin_addr, from, sizeof from);
  if (request.RemoteAddress != from) return Plain(412, "Precondition Failed", "");
  if (subscriptions_.size() >= kMaxSubscriptions) return Plain(503, "Service Unavailable", "");
  // MakeDeviceUuid already puts "uuid:" in front, the form a SID takes.
  TSubscription s{MakeDeviceUuid(), std::string(service), now + std::chrono::seconds(seconds)};
  subscriptions_.push_back(s);
  grant(s.sid);
  // After this answer has gone out on its own connection.
  std::weak_ptr<bool> alive = alive_;
  // The callback is captured by value, with copies of the subscription and address, since the
  // vector may have changed and the request be gone by then. The weak pointer is tested before
  // this is touched.
  QTimer::singleShot(0, [this, alive, s, c = *callback] {
    if (alive.lock()) SendInitialEvent(s, c.to, c.path, c.host);
  });
  return a;
}

TUpnpAnswer TMediaServer::Unsubscribe(const mParser& request) {
  const std::string_view sid = RawHeader(&request, "SID");
  if (sid.empty() || !GetHeader(&request, "NT").empty() || !RawHeader(&request, "CALLBACK").empty())
    return Plain(400, "Bad Request", "");
  // erase_if returns how many it removed; 0 means the ID is unknown, or was already removed.
  const auto gone = std::erase_if(subscriptions_, [&](const TSubscription& s) { return s.sid == sid; });
  if (gone == 0) return Plain(412, "Precondition Failed", "");
  TUpnpAnswer a;
  a.contentType = "text/plain";
  return a;
}

void TMediaServer::SendInitialEvent(const TSubscription& s, const sockaddr_in& to, const std::string& path,
                                    const std::string& hostField) {
  platform::TEventLoop* loop = loop_ ? loop_() : nullptr;
  if (!loop) return;
  // Finished and overdue events are cleared first, so they do not take up places under the limit
  // tested next.
  SweepEvents();
  if (events_.size() >= kMaxEventsInFlight) return;
  const std::string body =
      s.service == kContentDirectoryType
          ? PropertySet({{"SystemUpdateID", std::to_string(directory_.SystemUpdateId())}, {"ContainerUpdateIDs", ""}})
          : PropertySet({{"SourceProtocolInfo", SourceProtocols()},
                         {"SinkProtocolInfo", ""},
                         {"CurrentConnectionIDs", "0"}});
  // SEQ is 0 because this is the first event of the subscription. The length counts the UTF-8
  // bytes of body, and the empty line ends the header. The client's reply code is ignored by the
  // callback below.
  std::string message = "NOTIFY " + path + " HTTP/1.1\r\nHOST: " + hostField +
                        "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n"
                        "SID: " + s.sid + "\r\nSEQ: 0\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
                        "\r\nCONNECTION: close\r\n\r\n" + body;
  auto request = std::make_unique<platform::TOutgoingRequest>(std::move(message), [](int) {});
  // A request that fails to start is dropped with its unique_ptr, and the subscription itself
  // stays.
  if (!request->Start(*loop, to)) return;
  events_.push_back({std::move(request), std::chrono::steady_clock::now() + kEventTimeout});
  // SweepEvents may have just stopped the timer, and a running one is left alone, so that new
  // events do not keep pushing its next tick back.
  if (!eventTimer_->isActive()) eventTimer_->start();
}

// Runs on each timer tick and before each new event. Overdue requests are cancelled first, then
// those that report Done are removed; one that is not Done yet stays for a later pass. With
// nothing left, the timer stops until SendInitialEvent starts it again.
void TMediaServer::SweepEvents() {
  const auto now = std::chrono::steady_clock::now();
  for (TEvent& e : events_) {
    if (!e.request->Done() && e.deadline <= now) e.request->Cancel();
  }
  std::erase_if(events_, [](const TEvent& e) { return e.request->Done(); });
  if (events_.empty()) eventTimer_->stop();
}
