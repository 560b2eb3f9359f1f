#pragma once

#include "xml_document/xml_document.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <cstdint>
#include <istream>

XERCES_CPP_NAMESPACE_BEGIN
class Attributes;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// What a document read as a stream tells, in document order.
class DocumentEvents {
public:
    virtual ~DocumentEvents();
    // The encoding the XML declaration names, mapped as XmlDocument::getXmlEncoding maps it.
    virtual void declaration(XmlDocument::Encoding encoding) = 0;
    // SAX2 names; the attributes hold the namespace declarations too.
    virtual void startElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qname,
                              const xercesc::Attributes& attributes) = 0;
    virtual void endElement(const XMLCh* uri, const XMLCh* localName, const XMLCh* qname) = 0;
    virtual void characters(const XMLCh* text, std::size_t length) = 0;
    virtual void processingInstruction(const XMLCh* target, const XMLCh* data) = 0;
    // Comments of the document (not of a DOCTYPE); most readers leave them out.
    virtual void comment(const XMLCh* text, std::size_t length);
    // How many bytes the document holds, as the bounds check read them, once before the parse begins: room for what
    // is made from the document can be taken at once, without a pass of its own over the stream to learn its size.
    virtual void sized(std::uint64_t bytes);
};

// Reads the document from the stream to its end with the parser set-up and the bounds of XmlDocument
// (well-formedness only, a DOCTYPE only without an internal subset and skipped, nothing outside the document read)
// and without building it: memory stays that of one element. The stream is read twice, the bounds first, from where it
// stands (a stream that cannot go back is held in memory). Failures as XmlDocument's: no bytes is ApplicationException
// 20001, input that is not well-formed or beyond the bounds XmlException 31006 with the parser's report attached. A
// stream that fails to read is ApplicationException 20003. Exceptions of the events pass unchanged.
void readDocument(std::istream& input, DocumentEvents& events);

}  // namespace korvo::plugin::xml::internal
