#pragma once

#include "canonical/canonical_text.h"
#include "canonical/exclusive_rendering.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>

XERCES_CPP_NAMESPACE_BEGIN
class Attributes;
XERCES_CPP_NAMESPACE_END

// Exclusive canonical XML (without comments and without an inclusive prefix list) made from a document as the parser
// reads it, never from a DOM: the form libxml2 writes (`xmllint --exc-c14n` on the document without its comments).
namespace korvo::plugin::xml::internal {

// Hands the parser's events to the exclusive form's decider (ExclusiveRendering), which hands the document on to the
// handler.
class StreamedCanonicalizer {
public:
    explicit StreamedCanonicalizer(CanonicalHandler& handler);

    // SAX2 names and attributes (namespace declarations among them or not: they are never written as attributes).
    void startElement(const XMLCh* uri, const XMLCh* qname, const xercesc::Attributes& attributes);
    void endElement(const XMLCh* qname);
    void characters(const XMLCh* text, std::size_t length);
    void processingInstruction(const XMLCh* target, const XMLCh* data);

    // Whether the document element has ended (what follows it is outside).
    bool afterRoot() const { return rendering_.afterRoot(); }
    std::size_t depth() const { return rendering_.depth(); }

private:
    ExclusiveRendering rendering_;
    ExclusiveRendering::Element element_;
};

}  // namespace korvo::plugin::xml::internal
