/*
 * Builds the XML documents by which a control point learns what the media server is and what it
 * can do, and the name it goes by. The device description is written afresh on each call, since it
 * carries the name, uuid and version passed in, while the two service descriptions are constant
 * text. The device description names the service, control, event and icon URLs through the
 * header's constants, and TMediaServer::Decide compares request paths with the same constants. The
 * service descriptions promise actions and arguments that TMediaServer::Control has to honour, so
 * the two must change together.
 */
#include "upnp/descriptions.h"

#include <QString>
#include <QXmlStreamWriter>

#include "upnp/ssdpmessage.h"

namespace {

// The length goes along explicitly because a string_view need not end in a null byte. Bytes that
// are not valid UTF-8 come out as replacement characters rather than as an error.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The XML declaration follows the opening parenthesis directly, as nothing may stand before it,
// not even a line break. The four actions are the names Control answers for this service, and the
// out arguments of Browse are listed in the order its Response call gives them. The two allowed
// values of BrowseFlag are those Control accepts; another one gets fault 402. The ui4 type of
// StartingIndex and RequestedCount is checked by Ui4 there.
constexpr char kContentDirectoryScpd[] = R"(<?xml version="1.0" encoding="utf-8"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<actionList>
<action><name>Browse</name><argumentList>
<argument><name>ObjectID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_ObjectID</relatedStateVariable></argument>
<argument><name>BrowseFlag</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_BrowseFlag</relatedStateVariable></argument>
<argument><name>Filter</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Filter</relatedStateVariable></argument>
<argument><name>StartingIndex</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Index</relatedStateVariable></argument>
<argument><name>RequestedCount</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>
<argument><name>SortCriteria</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_SortCriteria</relatedStateVariable></argument>
<argument><name>Result</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Result</relatedStateVariable></argument>
<argument><name>NumberReturned</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>
<argument><name>TotalMatches</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>
<argument><name>UpdateID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_UpdateID</relatedStateVariable></argument>
</argumentList></action>
<action><name>GetSearchCapabilities</name><argumentList>
<argument><name>SearchCaps</name><direction>out</direction><relatedStateVariable>SearchCapabilities</relatedStateVariable></argument>
</argumentList></action>
<action><name>GetSortCapabilities</name><argumentList>
<argument><name>SortCaps</name><direction>out</direction><relatedStateVariable>SortCapabilities</relatedStateVariable></argument>
</argumentList></action>
<action><name>GetSystemUpdateID</name><argumentList>
<argument><name>Id</name><direction>out</direction><relatedStateVariable>SystemUpdateID</relatedStateVariable></argument>
</argumentList></action>
</actionList>
<serviceStateTable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_ObjectID</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_Result</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_BrowseFlag</name><dataType>string</dataType><allowedValueList><allowedValue>BrowseMetadata</allowedValue><allowedValue>BrowseDirectChildren</allowedValue></allowedValueList></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_Filter</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_SortCriteria</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_Index</name><dataType>ui4</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_Count</name><dataType>ui4</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_UpdateID</name><dataType>ui4</dataType></stateVariable>
<stateVariable sendEvents="no"><name>SearchCapabilities</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>SortCapabilities</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="yes"><name>SystemUpdateID</name><dataType>ui4</dataType></stateVariable>
</serviceStateTable>
</scpd>
)";

// The three variables with sendEvents="yes" are the ones SendInitialEvent puts into the first
// event of a subscription to this service. GetCurrentConnectionInfo takes one argument and returns
// seven, in the order Control lists them. The IDs are i4, a signed type, because Control answers
// -1 for RcsID, AVTransportID and PeerConnectionID.
constexpr char kConnectionManagerScpd[] = R"(<?xml version="1.0" encoding="utf-8"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<actionList>
<action><name>GetProtocolInfo</name><argumentList>
<argument><name>Source</name><direction>out</direction><relatedStateVariable>SourceProtocolInfo</relatedStateVariable></argument>
<argument><name>Sink</name><direction>out</direction><relatedStateVariable>SinkProtocolInfo</relatedStateVariable></argument>
</argumentList></action>
<action><name>GetCurrentConnectionIDs</name><argumentList>
<argument><name>ConnectionIDs</name><direction>out</direction><relatedStateVariable>CurrentConnectionIDs</relatedStateVariable></argument>
</argumentList></action>
<action><name>GetCurrentConnectionInfo</name><argumentList>
<argument><name>ConnectionID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_ConnectionID</relatedStateVariable></argument>
<argument><name>RcsID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_RcsID</relatedStateVariable></argument>
<argument><name>AVTransportID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_AVTransportID</relatedStateVariable></argument>
<argument><name>ProtocolInfo</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_ProtocolInfo</relatedStateVariable></argument>
<argument><name>PeerConnectionManager</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_ConnectionManager</relatedStateVariable></argument>
<argument><name>PeerConnectionID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_ConnectionID</relatedStateVariable></argument>
<argument><name>Direction</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Direction</relatedStateVariable></argument>
<argument><name>Status</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_ConnectionStatus</relatedStateVariable></argument>
</argumentList></action>
</actionList>
<serviceStateTable>
<stateVariable sendEvents="yes"><name>SourceProtocolInfo</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="yes"><name>SinkProtocolInfo</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="yes"><name>CurrentConnectionIDs</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_ConnectionStatus</name><dataType>string</dataType><allowedValueList><allowedValue>OK</allowedValue><allowedValue>ContentFormatMismatch</allowedValue><allowedValue>InsufficientBandwidth</allowedValue><allowedValue>UnreliableChannel</allowedValue><allowedValue>Unknown</allowedValue></allowedValueList></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_ConnectionManager</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_Direction</name><dataType>string</dataType><allowedValueList><allowedValue>Input</allowedValue><allowedValue>Output</allowedValue></allowedValueList></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_ProtocolInfo</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_ConnectionID</name><dataType>i4</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_AVTransportID</name><dataType>i4</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_RcsID</name><dataType>i4</dataType></stateVariable>
</serviceStateTable>
</scpd>
)";

// Writes one entry of the serviceList, with the elements in the order the UPnP device template
// gives. All five texts are plain char pointers, so two URLs passed in the wrong order still
// compile: it is the description first, then control, then event. fromLatin1 suffices as long as
// the constants stay ASCII.
void Service(QXmlStreamWriter& w, const char* type, const char* id, const char* scpd, const char* control,
             const char* event) {
  w.writeStartElement(QStringLiteral("service"));
  w.writeTextElement(QStringLiteral("serviceType"), QString::fromLatin1(type));
  w.writeTextElement(QStringLiteral("serviceId"), QString::fromLatin1(id));
  w.writeTextElement(QStringLiteral("SCPDURL"), QString::fromLatin1(scpd));
  w.writeTextElement(QStringLiteral("controlURL"), QString::fromLatin1(control));
  w.writeTextElement(QStringLiteral("eventSubURL"), QString::fromLatin1(event));
  w.writeEndElement();
}

// Describes a square PNG, so size serves as both width and height. The depth of 32 matches the
// ARGB32 format into which IconPng converts the image before saving it; a change there has to be
// repeated here.
void Icon(QXmlStreamWriter& w, int size, const char* url) {
  w.writeStartElement(QStringLiteral("icon"));
  w.writeTextElement(QStringLiteral("mimetype"), QStringLiteral("image/png"));
  w.writeTextElement(QStringLiteral("width"), QString::number(size));
  w.writeTextElement(QStringLiteral("height"), QString::number(size));
  w.writeTextElement(QStringLiteral("depth"), QStringLiteral("32"));
  w.writeTextElement(QStringLiteral("url"), QString::fromLatin1(url));
  w.writeEndElement();
}

}  // namespace

// Writes the document front to back with one stream writer, so the order of the calls is the order
// of the elements, and each writeStartElement needs its writeEndElement. The writer escapes text,
// so a friendly name such as "A & B" comes out as "A &amp; B".
std::string DeviceDescription(std::string_view friendlyName, std::string_view uuid, std::string_view version) {
  QString text;
  QXmlStreamWriter w(&text);
  w.writeStartDocument();
  w.writeStartElement(QStringLiteral("root"));
  w.writeAttribute(QStringLiteral("xmlns"), QStringLiteral("urn:schemas-upnp-org:device-1-0"));
  // The prefix is declared as an ordinary attribute, and X_DLNADOC below is written with its
  // prefix spelled out. The declaration therefore has to stay on an enclosing element, or the
  // document would use an undeclared prefix.
  w.writeAttribute(QStringLiteral("xmlns:dlna"), QStringLiteral("urn:schemas-dlna-org:device-1-0"));
  w.writeStartElement(QStringLiteral("specVersion"));
  w.writeTextElement(QStringLiteral("major"), QStringLiteral("1"));
  w.writeTextElement(QStringLiteral("minor"), QStringLiteral("1"));
  w.writeEndElement();
  w.writeStartElement(QStringLiteral("device"));
  w.writeTextElement(QStringLiteral("deviceType"), QString::fromLatin1(kMediaServerType));
  // This and the uuid and version below go through Q, since they come in as views from the caller;
  // the fixed texts need no conversion at run time.
  w.writeTextElement(QStringLiteral("friendlyName"), Q(friendlyName));
  w.writeTextElement(QStringLiteral("manufacturer"), QStringLiteral("Norvale"));
  w.writeTextElement(QStringLiteral("modelDescription"), QStringLiteral("Home file server"));
  w.writeTextElement(QStringLiteral("modelName"), QStringLiteral("Ambrel"));
  w.writeTextElement(QStringLiteral("modelNumber"), Q(version));
  // The uuid is written as given, so it must already carry its "uuid:" prefix, as the texts made
  // by UuidText do.
  w.writeTextElement(QStringLiteral("UDN"), Q(uuid));
  w.writeTextElement(QStringLiteral("dlna:X_DLNADOC"), QStringLiteral("DMS-1.50"));
  w.writeStartElement(QStringLiteral("iconList"));
  // The sizes named here must be those of the pictures served: IconPng returns the 48 pixel
  // picture for kIcon48Url and the 120 pixel one for kIcon120Url.
  Icon(w, 48, kIcon48Url);
  Icon(w, 120, kIcon120Url);
  w.writeEndElement();
  w.writeStartElement(QStringLiteral("serviceList"));
  // The type constant is also what Control compares with the service an action names, so a control
  // point that repeats the type it read here is matched exactly.
  Service(w, kContentDirectoryType, "urn:upnp-org:serviceId:ContentDirectory", kCdsUrl, kCdsControlUrl, kCdsEventUrl);
  Service(w, kConnectionManagerType, "urn:upnp-org:serviceId:ConnectionManager", kCmsUrl, kCmsControlUrl,
          kCmsEventUrl);
  // Closes serviceList; the next two close device and root.
  w.writeEndElement();
  w.writeEndElement();
  w.writeEndElement();
  w.writeEndDocument();
  // toStdString encodes as UTF-8, so a friendly name outside ASCII may take more bytes than it has
  // characters.
  return text.toStdString();
}

// Both views point at constant arrays that live as long as the program, so a caller may keep them.
// The view is made from a null-terminated array and leaves the terminator out.
std::string_view ContentDirectoryScpd() { return kContentDirectoryScpd; }
std::string_view ConnectionManagerScpd() { return kConnectionManagerScpd; }

// An empty host name gives the bare "Ambrel" instead of a name that ends in "on "; "attic" gives
// "Ambrel on attic".
std::string FriendlyNameFor(std::string_view hostName) {
  return hostName.empty() ? std::string("Ambrel") : "Ambrel on " + std::string(hostName);
}
