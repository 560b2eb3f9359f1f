// XML documents as the signing methods and the document page read them: the request's document bytes parsed (well-
// formedness and namespaces only, a DOCTYPE without an internal subset skipped), walked element by element, and
// written back in each output encoding. Parsing fails only with 31006 (20001 for no bytes); a parsed document has a
// root; whatever is written back is whole (a document that cannot be written is 31008) and parses again, and written
// again it is the same.
#include "fuzz_support.h"

#include "process/exception.h"
#include "process/xml_error.h"
#include "xml_document/xml_document.h"
#include "xml_document/xml_element.h"
#include "xml_document/xml_global_initializer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace korvo::plugin;
using Encoding = xml::XmlDocument::Encoding;
using xml::XmlError;

bool isXmlError(const exception::XmlException& e, XmlError error) {
    return e.code().value() == static_cast<int>(error);
}

std::optional<xml::XmlDocument> parse(const std::string& bytes) {
    try {
        return xml::XmlDocument(boost::string_view(bytes));
    } catch (const exception::ApplicationException& e) {
        KORVO_FUZZ_CHECK(bytes.empty() &&
                         e.code().value() == static_cast<int>(exception::ApplicationErrors::generalError));
    } catch (const exception::XmlException& e) {
        KORVO_FUZZ_CHECK(isXmlError(e, XmlError::DomParseError));
    }
    return std::nullopt;
}

// Every element below the root, each asked for its names, text and the attributes of its own namespace.
std::size_t walk(const xml::XmlElement& element, int depth) {
    element.tagName();
    element.localName();
    element.valueImpl();
    element.getAttributeImpl(L"Id");
    // An element without a prefix or a namespace has no such name: the reader says so with std::logic_error.
    try {
        element.prefix();
    } catch (const std::logic_error&) {
    }
    try {
        element.getAttributeImpl(L"Id", element.namespaceUri().c_str());
    } catch (const std::logic_error&) {
    }
    std::size_t count = 1;
    if (depth < 64) {
        for (const xml::XmlElement& child : element.children()) {
            KORVO_FUZZ_CHECK(child.getParentNode() && *child.getParentNode() == element);
            count += walk(child, depth + 1);
        }
    }
    return count;
}

// The document written in the encoding: nothing when the writer refuses it (31008), else bytes that parse.
std::optional<std::string> written(const xml::XmlDocument& document, Encoding encoding, bool pretty) {
    std::string bytes;
    try {
        bytes = document.content<std::string>(encoding, pretty);
    } catch (const exception::XmlException& e) {
        KORVO_FUZZ_CHECK(isXmlError(e, XmlError::DomSerializationError));
        return std::nullopt;
    }
    const auto again = parse(bytes);
    KORVO_FUZZ_CHECK(again.has_value());
    KORVO_FUZZ_CHECK(again->getXmlEncoding() == encoding);
    if (!pretty) {
        KORVO_FUZZ_CHECK(again->content<std::string>(encoding, false) == bytes);
    }
    return bytes;
}

}  // namespace

void korvo::plugin::fuzz::setUpTarget() {
    static const xml::XmlGlobalInitializer platforms;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto document = parse(fuzz::text(data, size));
    if (!document) {
        return 0;
    }
    const xml::XmlElement root = document->root();
    document->getXmlEncoding();
    document->getInputEncoding();
    const std::size_t elements = walk(root, 0);
    KORVO_FUZZ_CHECK(elements >= 1);
    KORVO_FUZZ_CHECK(document->elementsByTagName(root.tagName()).size() >= 1);
    written(*document, Encoding::Utf8, false);
    written(*document, Encoding::Windows1251, false);
    written(*document, Encoding::Utf16, false);
    written(*document, Encoding::Utf8, true);
    return 0;
}
