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

// Exclusive XML Canonicalization 1.0, with or without comments and with an inclusive prefix list, of a node and its
// subtree or of the part of a document that a node list of the library selects (what the enveloped-signature
// transform leaves). It writes the form the recommendation defines and libxml2 computes.
//
// It stands in for xml-security-c's own exclusive canonicaliser, which weighs every namespace declaration in scope at
// every element (a thousand declarations on the document element cost seconds per thousand elements, which a page can
// send) and writes the empty default namespace where the recommendation does not. This one walks the DOM and hands its
// nodes to the decider the streamed road uses too (ExclusiveRendering), whose work grows with the document alone.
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
    bool selected(const xercesc::DOMNode* node) const;

    Setup setup_;
    xercesc::DOMNode* node_;
    bool entering_ = true;
    bool done_ = false;
    std::string pending_;
    std::size_t offset_ = 0;
    CanonicalBytes bytes_;
    ExclusiveRendering rendering_;
    ExclusiveRendering::Element element_;
};

}  // namespace korvo::plugin::xml::internal
