#pragma once

#include "canonical/canonical_text.h"
#include "canonical/exclusive_rendering.h"
#include "xsec/canonicalizer_setup.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
class DOMNode;
XERCES_CPP_NAMESPACE_END

namespace korvo::plugin::xml::internal {

// Exclusive XML Canonicalization 1.0 (with an inclusive prefix list), Canonical XML 1.0 and Canonical XML 1.1, with or
// without comments, of a node and its subtree or of the part of a document that a node list of the library selects
// (what the enveloped-signature transform leaves). It writes the forms the recommendations define and libxml2
// computes.
//
// It stands in for xml-security-c's own canonicalisers, which weigh every namespace declaration in scope at every
// element and format the names of every ancestor's attributes again for each element (a thousand declarations on the
// document element, or two hundred attributes of long names, cost seconds per thousand elements, which a page can
// send), and write the empty default namespace where the exclusive recommendation does not. This one walks the DOM
// and hands its nodes to the decider the streamed road uses too (ExclusiveRendering, every prefix listed for the
// inclusive forms), whose work grows with the document alone; the first element written takes the attributes in the
// XML namespace of its left-out ancestors as the inclusive forms say (inheritXmlAttributes). Canonical XML 1.1 writes
// no empty xml:base on any element, as libxml2's does.
class ExclusiveCanonicalizer {
public:
    using Setup = CanonicalizerSetup;

    explicit ExclusiveCanonicalizer(Setup setup);
    ExclusiveCanonicalizer(const ExclusiveCanonicalizer&) = delete;
    ExclusiveCanonicalizer& operator=(const ExclusiveCanonicalizer&) = delete;

    // Up to `size` further bytes of the UTF-8 form; 0 at the end.
    std::size_t read(char* buffer, std::size_t size);

private:
    void step();
    void enter(xercesc::DOMNode* node);
    void leave(xercesc::DOMNode* node);
    void startElement(xercesc::DOMElement* element);
    bool listing() const;
    bool selected(const xercesc::DOMNode* node) const;

    Setup setup_;
    xercesc::DOMNode* node_;
    bool entering_ = true;
    bool done_ = false;
    bool apexWritten_ = false;
    std::u16string base_;  // the xml:base the first element written is given under Canonical XML 1.1
    std::string pending_;
    std::size_t offset_ = 0;
    CanonicalBytes bytes_;
    ExclusiveRendering rendering_;
    ExclusiveRendering::Element element_;
};

}  // namespace korvo::plugin::xml::internal
