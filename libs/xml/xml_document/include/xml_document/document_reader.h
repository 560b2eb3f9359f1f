#pragma once

#include "xml_document/uri_values.h"
#include "xml_document/xml_encoding.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <cstdint>
#include <istream>

XERCES_CPP_NAMESPACE_BEGIN
class Attributes;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// What the scan before the parse read of a document (the bounds check's one pass over its bytes), handed to the
// events before the parse begins.
struct DocumentScan {
    // How many bytes the document holds: room for what is made from the document can be taken at once, without a
    // pass of its own over the stream to learn its size.
    std::uint64_t bytes = 0;
    // The values of its "URI" attributes, where the events asked for them (DocumentEvents::urisWanted).
    UriValues uris;
};

// What a document read as a stream tells, in document order.
class DocumentEvents {
public:
    virtual ~DocumentEvents();
    // The encoding the XML declaration names, mapped as XmlDocument::getXmlEncoding maps it.
    virtual void declaration(XmlEncoding encoding) = 0;
    // SAX2 names; the attributes hold the namespace declarations too.
    virtual void startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qname,
                              const xercesc::Attributes& attributes) = 0;
    virtual void endElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qname) = 0;
    virtual void characters(const XMLCh* text, std::size_t length) = 0;
    virtual void processingInstruction(const XMLCh* target, const XMLCh* data) = 0;
    // Comments of the document (not of a DOCTYPE); most readers leave them out.
    virtual void comment(const XMLCh* text, std::size_t length);
    // Whether the scan before the parse is to collect the values of "URI" attributes; no by default.
    virtual bool urisWanted() const;
    // What the scan before the parse read, once before the parse begins; the events may take its parts.
    virtual void scanned(DocumentScan& scan);
};

// Reads the document from the stream to its end with the parser set-up and the bounds of XmlDocument
// (well-formedness only, a DOCTYPE only without an internal subset and skipped, nothing outside the document read)
// and without building it: memory stays that of one element. The stream is read twice, the bounds first, from where it
// stands (a stream that cannot go back is held in memory). Failures as XmlDocument's: no bytes is ApplicationException
// 20001, input that is not well-formed or beyond the bounds XmlException 31006 with the parser's report attached. A
// stream that fails to read is ApplicationException 20003. Exceptions of the events pass unchanged.
void readDocument(std::istream& input, DocumentEvents& events);

}  // namespace korvo::plugin::xml::internal
