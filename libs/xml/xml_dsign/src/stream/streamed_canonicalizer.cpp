/*
 * Translates SAX2 events into what ExclusiveRendering takes, sorting namespace declarations from
 * ordinary attributes on the way. Events must arrive in document order, because the depth kept by
 * the rendering decides whether text is passed on.
 */
#include "stream/streamed_canonicalizer.h"

#include "xml_document/xml_text.h"

#include <xercesc/sax2/Attributes.hpp>

namespace korvo::plugin::xml::internal {

StreamedCanonicalizer::StreamedCanonicalizer(CanonicalHandler& handler) : rendering_(handler) {}

void StreamedCanonicalizer::startElement(const XMLCh* uri, const XMLCh* qname, const xercesc::Attributes& attributes) {
    const std::u16string_view name = textOf(qname);
    // One element object serves all start tags, so whatever the previous tag left in it must go
    // first.
    element_.clear(name, prefixOf(name), textOf(uri));
    const XMLSize_t count = attributes.getLength();
    for (XMLSize_t i = 0; i < count; ++i) {
        const std::u16string_view attributeName = textOf(attributes.getQName(i));
        // xmlns:p="urn:x" becomes a declaration of prefix p, while p:a="1" stays an attribute with
        // its namespace and local name.
        if (declaresNamespace(attributeName)) {
            element_.declarations.push_back({declaredPrefix(attributeName), textOf(attributes.getValue(i))});
        } else {
            element_.attributes.push_back({attributeName, textOf(attributes.getURI(i)),
                                           textOf(attributes.getLocalName(i)), textOf(attributes.getValue(i))});
        }
    }
    rendering_.startElement(element_);
}

void StreamedCanonicalizer::endElement(const XMLCh* qname) {
    rendering_.endElement(textOf(qname));
}

void StreamedCanonicalizer::characters(const XMLCh* text, std::size_t length) {
    // Outside the document element there is only white space, which the canonical form leaves out.
    if (rendering_.depth() > 0 && length > 0) {
        rendering_.text(text, length);
    }
}

void StreamedCanonicalizer::processingInstruction(const XMLCh* target, const XMLCh* data) {
    // Unlike text, instructions pass at any depth: canonical XML keeps those before and after the
    // document element.
    rendering_.instruction(target, data);
}

}  // namespace korvo::plugin::xml::internal
