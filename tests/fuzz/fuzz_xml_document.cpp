// XML documents as the signing methods and the document page read them: the request's document bytes parsed (well-
// formedness and namespaces only, a DOCTYPE without an internal subset skipped), walked element by element, and
// written back in each output encoding. Parsing fails only with 31006 (20001 for no bytes); a parsed document has a
// root; whatever is written back is whole (a document that cannot be written is 31008) and parses again, and written
// again it is the same. Where the reader places elements (for the dialog's highlight): every element of the document
// has a place, none past them, the end after the start, and in text the parser reads byte for byte each place is
// just after the ">" of the element's start tag and of its end tag.
#include "fuzz_support.h"

#include "process/exception.h"
#include "process/xml_error.h"
#include "xml_document/element_place.h"
#include "xml_document/xml_document.h"
#include "xml_document/xml_element.h"
#include "xml_document/xml_global_initializer.h"

#include <xercesc/dom/DOM.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

const xercesc::DOMElement* nextElement(const xercesc::DOMElement* element) {
    if (const xercesc::DOMElement* child = element->getFirstElementChild()) {
        return child;
    }
    for (const xercesc::DOMNode* at = element; at != nullptr && at->getNodeType() == xercesc::DOMNode::ELEMENT_NODE;
         at = at->getParentNode()) {
        if (const xercesc::DOMElement* sibling = static_cast<const xercesc::DOMElement*>(at)->getNextElementSibling()) {
            return sibling;
        }
    }
    return nullptr;
}

bool before(const xml::TextPlace& a, const xml::TextPlace& b) {
    return a.line < b.line || (a.line == b.line && a.column <= b.column);
}

// Read byte for byte: ASCII in an encoding that keeps it, in XML 1.0.
bool byteForByte(const std::string& bytes, const xml::XmlDocument& document) {
    const xercesc::DOMDocument* dom = document;
    const std::u16string encoding = dom->getInputEncoding() != nullptr ? dom->getInputEncoding() : u"";
    const std::u16string version = dom->getXmlVersion() != nullptr ? dom->getXmlVersion() : u"";
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
           version != u"1.1" && (encoding == u"UTF-8" || encoding == u"US-ASCII");
}

void places(const std::string& bytes, const xml::XmlDocument& document) {
    std::size_t count = 0;
    const xercesc::DOMDocument* dom = document;
    for (const xercesc::DOMElement* element = dom->getDocumentElement(); element != nullptr;
         element = nextElement(element)) {
        ++count;
    }
    KORVO_FUZZ_CHECK(!xml::elementPlace(bytes, count));
    std::string text;
    std::vector<std::size_t> lineStarts{0};
    if (byteForByte(bytes, document)) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                continue;
            }
            text += bytes[i] == '\r' ? '\n' : bytes[i];
            if (text.back() == '\n') {
                lineStarts.push_back(text.size());
            }
        }
    }
    // Just after a ">" of the text, when it is known.
    const auto afterTag = [&](const xml::TextPlace& place) {
        KORVO_FUZZ_CHECK(place.line >= 1 && place.column >= 1);
        if (text.empty()) {
            return std::string::npos;
        }
        KORVO_FUZZ_CHECK(place.line <= lineStarts.size());
        const std::size_t position = lineStarts[place.line - 1] + place.column - 1;
        KORVO_FUZZ_CHECK(position >= 1 && position <= text.size() && text[position - 1] == '>');
        return position;
    };
    xml::TextPlace previous{0, 0};
    for (std::size_t order = 0; order < count; order = order < 8 ? order + 1 : std::max(order + 1, count - 1)) {
        const std::optional<xml::ElementPlace> place = xml::elementPlace(bytes, order);
        KORVO_FUZZ_CHECK(place.has_value());
        KORVO_FUZZ_CHECK(before(previous, place->contentStart) && before(place->contentStart, place->end));
        previous = place->contentStart;
        const std::size_t start = afterTag(place->contentStart);
        const std::size_t end = afterTag(place->end);
        if (end != std::string::npos && !(place->end == place->contentStart)) {
            const std::size_t tag = text.rfind('<', end - 1);
            KORVO_FUZZ_CHECK(tag != std::string::npos && tag >= start && text[tag + 1] == '/');
        }
    }
}

}  // namespace

void korvo::plugin::fuzz::setUpTarget() {
    static const xml::XmlGlobalInitializer platforms;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz::text(data, size);
    const auto document = parse(bytes);
    if (!document) {
        return 0;
    }
    places(bytes, *document);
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
