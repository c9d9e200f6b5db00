/*
 * Reads a control request's XML body into a TSoapAction in one forward pass, and writes answers
 * and faults as envelope text. ReadSoapAction draws its tokens through NextToken and SkipElement,
 * and the three share one refused flag that outranks any finding about the envelope's shape. A
 * wrong shape only clears a local flag; the verdict falls after the rest of the document is read.
 * SoapResponse and SoapFault pass Envelope a callback that fills the body. SplitSoapActionField
 * stands apart and works on header text without XML.
 */
#include "upnp/soap.h"

#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The next token that matters, or NoToken where the document is refused
// (a DTD, an entity reference, an error).
QXmlStreamReader::TokenType NextToken(QXmlStreamReader& xml, bool& refused) {
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType t = xml.readNext();
    switch (t) {
      case QXmlStreamReader::DTD:
      case QXmlStreamReader::EntityReference:
      case QXmlStreamReader::Invalid:
        refused = true;
        return QXmlStreamReader::NoToken;
      case QXmlStreamReader::Comment:
      case QXmlStreamReader::ProcessingInstruction:
      case QXmlStreamReader::StartDocument:
        continue;
      case QXmlStreamReader::Characters:
        // Indentation between elements is dropped, while other text is returned, so a caller that
        // expects a tag sees it and takes the document for no SOAP.
        if (xml.isWhitespace()) continue;
        return t;
      default:
        return t;
    }
  }
  // atEnd() also turns true after an error, so leaving the loop does not by itself mean the
  // document was read well.
  if (xml.hasError()) refused = true;
  return QXmlStreamReader::NoToken;
}

// Reads to the end of the element just started; false when it is refused.
bool SkipElement(QXmlStreamReader& xml, bool& refused) {
  // The start tag is already read, so depth begins at 1: for a Header holding one element, that
  // element takes it to 2 and back to 1, and the Header's end takes it to 0.
  for (int depth = 1; depth > 0;) {
    const QXmlStreamReader::TokenType t = NextToken(xml, refused);
    if (t == QXmlStreamReader::NoToken) return false;
    if (t == QXmlStreamReader::StartElement) ++depth;
    if (t == QXmlStreamReader::EndElement) --depth;
  }
  return true;
}

}  // namespace

const std::string* TSoapAction::Argument(std::string_view argument) const {
  // The first of several equal names wins. The pointer leads into arguments and holds only until
  // that vector changes.
  for (const auto& [n, v] : arguments) {
    if (n == argument) return &v;
  }
  return nullptr;
}

TSoapAction ReadSoapAction(std::string_view body) {
  TSoapAction out;
  // fromRawData does not copy the bytes, so body must stay in place for as long as xml reads.
  QXmlStreamReader xml(QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())));
  xml.setNamespaceProcessing(true);
  bool refused = false;
  bool soap = true;
  const QString envelopeNs = QString::fromLatin1(kSoapEnvelopeNs);
  // A failure returns a fresh object, so a service, name or arguments already read do not reach
  // the caller.
  auto fail = [&](TSoapAction::Kind kind) {
    TSoapAction f;
    f.kind = kind;
    return f;
  };
  // Envelope > [Header] Body > action > arguments. What is no SOAP is still
  // read to the end: a document refused there is Malformed first.
  QXmlStreamReader::TokenType t = NextToken(xml, refused);
  if (t != QXmlStreamReader::StartElement) return fail(TSoapAction::Kind::Malformed);
  if (xml.name() != u"Envelope" || xml.namespaceUri() != envelopeNs) soap = false;
  bool bodySeen = false;
  while (soap) {
    t = NextToken(xml, refused);
    // A pass that goes on has consumed a whole child with its end tag, so an end tag met here can
    // only be the envelope's.
    if (t == QXmlStreamReader::EndElement) break;  // the envelope's end
    if (t != QXmlStreamReader::StartElement || xml.namespaceUri() != envelopeNs) {
      soap = false;
      break;
    }
    // Headers are passed over unread, and only ahead of the body; one after it falls to the next
    // test and makes the request NotSoap.
    if (xml.name() == u"Header" && !bodySeen) {
      if (!SkipElement(xml, refused)) break;
      continue;
    }
    if (xml.name() != u"Body" || bodySeen) {
      soap = false;
      break;
    }
    bodySeen = true;
    t = NextToken(xml, refused);
    if (t != QXmlStreamReader::StartElement) {
      soap = false;
      break;
    }
    // Copied at once, because the reader's views last only until its next token.
    out.service = xml.namespaceUri().toString().toStdString();
    out.name = xml.name().toString().toStdString();
    // The arguments: elements holding text alone.
    while (soap) {
      t = NextToken(xml, refused);
      if (t == QXmlStreamReader::EndElement) break;
      if (t != QXmlStreamReader::StartElement) {
        soap = false;
        break;
      }
      std::string name = xml.name().toString().toStdString();
      std::string value;
      for (;;) {
        // Tokens come straight from the reader, because NextToken would drop a value made of
        // blanks alone. A comment can split the text, so the pieces are appended: "a", a comment
        // and "b" give "ab".
        const QXmlStreamReader::TokenType v = xml.readNext();
        if (v == QXmlStreamReader::Characters) {
          value += xml.text().toString().toStdString();
        } else if (v == QXmlStreamReader::EndElement) {
          break;
        } else if (v == QXmlStreamReader::Comment) {
          continue;
        } else {
          // These two make the document Malformed; a nested element or a processing instruction
          // only spoils the shape, which gives NotSoap if the rest reads well.
          if (v == QXmlStreamReader::EntityReference || v == QXmlStreamReader::Invalid) refused = true;
          soap = false;
          break;
        }
      }
      if (!soap) break;
      // Looked up before the append, or a name would find itself. Both values are kept.
      if (out.Argument(name)) out.duplicate = true;
      out.arguments.emplace_back(std::move(name), std::move(value));
    }
    if (!soap) break;
    // The body's end: one action only.
    t = NextToken(xml, refused);
    if (t != QXmlStreamReader::EndElement) soap = false;
  }
  // An envelope that closes without a body leaves the loop with soap still true.
  if (soap && !bodySeen) soap = false;
  // The rest must be well formed too.
  while (!refused && NextToken(xml, refused) != QXmlStreamReader::NoToken) {
  }
  // A refused DTD leaves no error in the reader, so hasError() alone would miss it.
  if (refused || xml.hasError()) return fail(TSoapAction::Kind::Malformed);
  if (!soap || out.name.empty()) return fail(TSoapAction::Kind::NotSoap);
  out.kind = TSoapAction::Kind::Action;
  return out;
}

std::pair<std::string, std::string> SplitSoapActionField(std::string_view field) {
  while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
  // Quotes come off only as a pair; a lone one stays part of the text.
  if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
  const size_t hash = field.rfind('#');
  // Both parts must hold something: "urn:x:1#Browse" gives "urn:x:1" and "Browse", while "#Browse"
  // and "urn:x:1#" give two empty strings.
  if (hash == std::string_view::npos || hash == 0 || hash + 1 == field.size()) return {};
  return {std::string(field.substr(0, hash)), std::string(field.substr(hash + 1))};
}

namespace {

// Names are written with the prefixes declared where they are used ("s:", "u:"),
// as control points expect them.
template <class Fill>
std::string Envelope(Fill fill) {
  // fill must close each element it opens, since the next writeEndElement closes whichever is
  // innermost. The text is built as UTF-16 and returned as UTF-8.
  QString text;
  QXmlStreamWriter w(&text);
  w.writeStartDocument();
  w.writeStartElement(QStringLiteral("s:Envelope"));
  w.writeAttribute(QStringLiteral("xmlns:s"), QString::fromLatin1(kSoapEnvelopeNs));
  w.writeAttribute(QStringLiteral("s:encodingStyle"), QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/"));
  w.writeStartElement(QStringLiteral("s:Body"));
  fill(w);
  w.writeEndElement();
  w.writeEndElement();
  w.writeEndDocument();
  return text.toStdString();
}

}  // namespace

std::string SoapResponse(std::string_view service, std::string_view action,
                         const std::vector<std::pair<std::string, std::string>>& arguments) {
  return Envelope([&](QXmlStreamWriter& w) {
    w.writeStartElement(QStringLiteral("u:") + Q(action) + QStringLiteral("Response"));
    w.writeAttribute(QStringLiteral("xmlns:u"), Q(service));
    // writeTextElement escapes markup, so a value that is itself XML travels as text and the
    // receiver's parser restores it.
    for (const auto& [name, value] : arguments) w.writeTextElement(Q(name), Q(value));
    w.writeEndElement();
  });
}

std::string SoapFault(int code, std::string_view description) {
  return Envelope([&](QXmlStreamWriter& w) {
    w.writeStartElement(QStringLiteral("s:Fault"));
    // The outer fields are the same for every fault; only the code and description in the detail
    // tell them apart.
    w.writeTextElement(QStringLiteral("faultcode"), QStringLiteral("s:Client"));
    w.writeTextElement(QStringLiteral("faultstring"), QStringLiteral("UPnPError"));
    w.writeStartElement(QStringLiteral("detail"));
    w.writeStartElement(QStringLiteral("UPnPError"));
    // Declared as the default namespace, so errorCode and errorDescription belong to it without a
    // prefix.
    w.writeAttribute(QStringLiteral("xmlns"), QStringLiteral("urn:schemas-upnp-org:control-1-0"));
    w.writeTextElement(QStringLiteral("errorCode"), QString::number(code));
    w.writeTextElement(QStringLiteral("errorDescription"), Q(description));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
  });
}
