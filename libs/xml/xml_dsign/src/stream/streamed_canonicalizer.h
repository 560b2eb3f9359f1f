#pragma once

#include "canonical/canonical_text.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class Attributes;
XERCES_CPP_NAMESPACE_END

// Exclusive canonical XML (without comments and without an inclusive prefix list) made from a document as the parser
// reads it, never from a DOM: the form libxml2 writes (`xmllint --exc-c14n` on the document without its comments).
namespace korvo::plugin::xml::internal {

// Decides for each start tag which namespace declarations exclusive canonical XML renders (those its element and
// attributes visibly use whose binding differs from the one the output around them renders; the "xml" prefix
// never) and in which order it writes them and the attributes, and hands the document on to the handler.
class StreamedCanonicalizer {
public:
    explicit StreamedCanonicalizer(CanonicalHandler& handler);

    // SAX2 names and attributes (namespace declarations among them or not: they are left out either way).
    void startElement(const XMLCh* uri, const XMLCh* qname, const xercesc::Attributes& attributes);
    void endElement(const XMLCh* qname);
    void characters(const XMLCh* text, std::size_t length);
    void processingInstruction(const XMLCh* target, const XMLCh* data);

    // Whether the document element has ended (what follows it is outside).
    bool afterRoot() const { return depth_ == 0 && started_; }
    std::size_t depth() const { return depth_; }

private:
    struct Binding {
        std::u16string prefix;
        std::u16string uri;
    };

    // The URI the output renders for the prefix where the next start tag stands; none when it renders none.
    std::optional<std::u16string_view> rendered(std::u16string_view prefix) const;
    void use(std::u16string_view prefix, std::u16string_view uri);

    CanonicalHandler& handler_;
    std::vector<Binding> bindings_;
    std::vector<std::size_t> levels_;
    CanonicalTag tag_;
    std::size_t depth_ = 0;
    bool started_ = false;
};

}  // namespace korvo::plugin::xml::internal
