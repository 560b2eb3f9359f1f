// The SMEV canonical form ("normalize", and the SMEV transform of signatures) and the canonical XML forms of
// signatures, over documents from requests: of the whole document and, for the SMEV form and Canonical XML 1.1, of
// the first element below the root (the xml:* attributes 1.1 writes on it are libxml2's, or the form is refused). A
// document with an element outside any namespace has no SMEV form (30037); any other failure is a finding. The forms
// are UTF-8, each is its own canonical form (read again and canonicalised again, it comes out the same), and the
// document is the same afterwards. Signing reads the document as a stream, never parsed whole: the stream fails where
// the parse fails, with the same error; its exclusive form is the parsed document's, its written form the serialiser's,
// and the SMEV form of the first element with an Id is the parsed element's.
#include "fuzz_support.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "process/xml_error.h"
#include "shared/converter.h"
#include "xml_document/xml_document.h"
#include "xml_document/xml_element.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_dsign/xml_canonicalization.h"
#include "xml_dsign/xsec_canon_smev.h"

#include "stream/streamed_document.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <xercesc/dom/DOM.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using namespace korvo::plugin;

// The document parsed; nothing, and the code it failed with, when it does not parse.
std::optional<xml::XmlDocument> parse(const std::string& bytes, std::error_code* failure = nullptr) {
    try {
        return xml::XmlDocument(boost::string_view(bytes));
    } catch (const exception::ApplicationException& e) {
        if (failure != nullptr) {
            *failure = e.code();
        }
    } catch (const exception::XmlException& e) {
        if (failure != nullptr) {
            *failure = e.code();
        }
    }
    return std::nullopt;
}

bool canonicalizationFailed(const crypto::exception::CryptoException& e) {
    return e.code().value() == static_cast<int>(crypto::exception::CryptoErrors::XmlCanonicalizationFailed);
}

// The SMEV form of the document, or of the subtree of the element when one is given; nothing for 30037.
std::optional<std::string> smev(const xml::XmlDocument& document, xercesc::DOMElement* element) {
    try {
        const auto canonicalizer = element != nullptr ? std::make_unique<xml::XSECCanonSMEV>(document, element)
                                                      : std::make_unique<xml::XSECCanonSMEV>(document);
        std::string form;
        unsigned char piece[1024];
        while (const XMLSize_t count = canonicalizer->outputBuffer(piece, sizeof piece)) {
            form.append(reinterpret_cast<const char*>(piece), count);
        }
        return form;
    } catch (const crypto::exception::CryptoException& e) {
        KORVO_FUZZ_CHECK(canonicalizationFailed(e));
        return std::nullopt;
    }
}

// A canonical form is UTF-8 and its own canonical form, when it parses again: the SMEV form declares the generated
// prefixes it uses, but also binds one to the XML namespace (xml:lang), which a namespace-aware parser refuses.
template <class Canonical>
void fixedPoint(const std::string& form, Canonical canonical) {
    KORVO_FUZZ_CHECK(converter::is_utf8(form));
    const auto again = parse(form);
    if (!again) {
        KORVO_FUZZ_CHECK(form.find("http://www.w3.org/XML/1998/namespace") != std::string::npos);
        return;
    }
    const std::optional<std::string> twice = canonical(*again);
    KORVO_FUZZ_CHECK(twice && *twice == form);
}

std::optional<std::string> wholeSmev(const xml::XmlDocument& document) {
    return smev(document, nullptr);
}

// Canonical XML of the whole document, without comments: 1.0, exclusive 1.0 or 1.1.
std::optional<std::string> c14n(xml::XmlDocument document, bool inclusive11, bool exclusive) {
    std::ostringstream out;
    try {
        xml::canonicalizeXml(document, out, inclusive11, exclusive);
    } catch (const crypto::exception::CryptoException& e) {
        KORVO_FUZZ_CHECK(canonicalizationFailed(e));
        return std::nullopt;
    }
    return out.str();
}

// The xml:* attributes of the first start tag of a canonical form, as written.
std::vector<std::string> xmlAttributesOfFirstTag(const std::string& form) {
    std::vector<std::string> found;
    const std::size_t end = form.find('>');
    for (std::size_t at = form.find(" xml:"); at < end; at = form.find(" xml:", at + 1)) {
        found.push_back(form.substr(at, form.find('"', form.find("=\"", at) + 2) + 1 - at));
    }
    return found;
}

bool inside(const xmlNode* node, const xmlNode* ancestor) {
    for (; node != nullptr; node = node->parent) {
        if (node == ancestor) {
            return true;
        }
    }
    return false;
}

// libxml2's Canonical XML 1.1 of the first element below the document element; nothing where libxml2 does not read
// or canonicalise the document.
std::optional<std::string> libxml2FirstChild11(const std::string& bytes) {
    using Document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
    const Document document(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "document.xml", nullptr, XML_PARSE_NONET),
        xmlFreeDoc);
    xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    xmlNode* apex = root != nullptr ? xmlFirstElementChild(root) : nullptr;
    if (apex == nullptr) {
        return std::nullopt;
    }
    const auto visible = [](void* data, xmlNodePtr node, xmlNodePtr parent) {
        const xmlNode* element = node->type == XML_NAMESPACE_DECL ? parent : node;
        return node->type != XML_DOCUMENT_NODE && inside(element, static_cast<const xmlNode*>(data)) ? 1 : 0;
    };
    xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
    const int written = xmlC14NExecute(document.get(), visible, apex, XML_C14N_1_1, nullptr, 0, buffer);
    std::string form(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer)), xmlOutputBufferGetSize(buffer));
    xmlOutputBufferClose(buffer);
    return written < 0 ? std::nullopt : std::make_optional(form);
}

// Canonical XML 1.1 of the first element below the document element, whose ancestor is left out: its own xml:base
// joined onto the document element's, xml:lang and xml:space inherited. Refused (30037), or its xml:* attributes are
// libxml2's.
void firstChild11(xml::XmlDocument document, const std::string& bytes) {
    auto children = document.root().children();
    if (children.empty()) {
        return;
    }
    std::ostringstream out;
    try {
        xml::canonicalizeXml(document, children.front(), out, true, false);
    } catch (const crypto::exception::CryptoException& e) {
        KORVO_FUZZ_CHECK(canonicalizationFailed(e));
        return;
    }
    if (const auto judged = libxml2FirstChild11(bytes)) {
        KORVO_FUZZ_CHECK(xmlAttributesOfFirstTag(out.str()) == xmlAttributesOfFirstTag(*judged));
    }
}

// The document read as a stream as signing reads it; nothing, and the code it failed with, when it fails.
std::optional<xml::internal::StreamedDocument> streamed(const std::string& bytes, std::error_code& failure,
                                                        std::optional<xml::internal::ElementToSign> plan = {}) {
    std::istringstream in(bytes);
    try {
        return plan ? xml::internal::StreamedDocument::read(in, std::move(*plan))
                    : xml::internal::StreamedDocument::read(in);
    } catch (const exception::ApplicationException& e) {
        failure = e.code();
    } catch (const exception::XmlException& e) {
        failure = e.code();
    }
    return std::nullopt;
}

// The first element, in document order, with an attribute whose local name is "Id"; that attribute's name.
xercesc::DOMElement* firstWithId(xercesc::DOMElement* element, std::u16string& idName) {
    for (; element != nullptr; element = element->getNextElementSibling()) {
        xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
        for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
            const xercesc::DOMNode* attribute = attributes->item(i);
            const XMLCh* local = attribute->getLocalName();
            if (local != nullptr && std::u16string_view(local) == u"Id") {
                idName = attribute->getNodeName();
                return element;
            }
        }
        if (xercesc::DOMElement* below = firstWithId(element->getFirstElementChild(), idName)) {
            return below;
        }
    }
    return nullptr;
}

// What signing the element by its Id digests when the document is parsed: the SMEV form of the element's exclusive
// canonical form parsed again; nothing for 30037.
std::optional<std::string> parsedSmev(xml::XmlDocument& document, xercesc::DOMElement* element) {
    xml::XmlElement wrapped(element);
    std::ostringstream exclusive;
    try {
        xml::canonicalizeXml(document, wrapped, exclusive, false, true);
    } catch (const crypto::exception::CryptoException& e) {
        KORVO_FUZZ_CHECK(canonicalizationFailed(e));
        return std::nullopt;
    }
    const auto again = parse(exclusive.str());
    KORVO_FUZZ_CHECK(again.has_value());
    return wholeSmev(*again);
}

bool beyondTheBmp(const std::string& utf8) {
    return std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
}

// The stream against the parsed document (parsed again, as the check of each form may change nothing in it).
void compareStreamed(const std::string& bytes) {
    std::error_code parseFailure;
    auto document = parse(bytes, &parseFailure);
    std::error_code streamFailure;
    const auto whole = streamed(bytes, streamFailure);
    KORVO_FUZZ_CHECK(whole.has_value() == document.has_value());
    if (!document) {
        KORVO_FUZZ_CHECK(streamFailure == parseFailure);
        return;
    }
    KORVO_FUZZ_CHECK(whole->encoding == document->getXmlEncoding());
    const auto exclusive = c14n(*document, false, true);
    if (!exclusive) {
        return;
    }
    KORVO_FUZZ_CHECK(whole->canonical == *exclusive);
    // The serialiser writes half a character there, which the stream does not.
    if (whole->encoding != xml::XmlDocument::Encoding::Windows1251 || !beyondTheBmp(whole->canonical)) {
        const auto again = parse(whole->canonical);
        KORVO_FUZZ_CHECK(again.has_value());
        // The stream keeps an empty document element open for the signature that goes into it ("<r></r>"), as the
        // serialiser writes an element with a child; an empty text is one.
        auto* root = static_cast<xercesc::DOMElement*>(again->root());
        if (!root->hasChildNodes()) {
            root->appendChild(root->getOwnerDocument()->createTextNode(u""));
        }
        try {
            KORVO_FUZZ_CHECK(whole->written + whole->tail == again->content<std::string>(whole->encoding, false));
        } catch (const exception::XmlException& e) {
            KORVO_FUZZ_CHECK(e.code().value() == static_cast<int>(xml::XmlError::DomSerializationError));
        }
    }

    xml::internal::ElementToSign plan;
    xercesc::DOMElement* element = firstWithId(static_cast<xercesc::DOMElement*>(document->root()), plan.idName);
    if (element == nullptr) {
        return;
    }
    plan.id = element->getAttribute(plan.idName.c_str());
    if (plan.id.empty()) {
        return;
    }
    const auto one = streamed(bytes, streamFailure, plan);
    KORVO_FUZZ_CHECK(one.has_value() && one->element && one->element->found);
    const xml::internal::SignedElement& read = *one->element;
    if (read.carriers != 1) {
        return;
    }
    const auto smev = parsedSmev(*document, element);
    KORVO_FUZZ_CHECK(read.smevRefused == !smev.has_value());
    KORVO_FUZZ_CHECK(!smev || read.smev == *smev);
}

}  // namespace

void korvo::plugin::fuzz::setUpTarget() {
    static const xml::XmlGlobalInitializer platforms;
    XSECPlatformUtils::Initialise();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    compareStreamed(fuzz::text(data, size));
    const auto document = parse(fuzz::text(data, size));
    if (!document) {
        return 0;
    }
    // The canonicalisers only read the document: written before and after, it is the same.
    std::optional<std::string> before;
    try {
        before = document->content<std::string>(xml::XmlDocument::Encoding::Utf8, false);
    } catch (const exception::XmlException&) {
    }

    if (const auto form = wholeSmev(*document)) {
        fixedPoint(*form, wholeSmev);
    }
    auto children = document->root().children();
    if (!children.empty()) {
        smev(*document, static_cast<xercesc::DOMElement*>(children.front()));
    }
    firstChild11(*document, fuzz::text(data, size));
    for (const auto& [inclusive11, exclusive] : {std::pair{false, false}, {false, true}, {true, false}}) {
        if (const auto form = c14n(*document, inclusive11, exclusive)) {
            const bool i11 = inclusive11;
            const bool ex = exclusive;
            fixedPoint(*form, [i11, ex](const xml::XmlDocument& again) { return c14n(again, i11, ex); });
        }
    }

    if (before) {
        KORVO_FUZZ_CHECK(document->content<std::string>(xml::XmlDocument::Encoding::Utf8, false) == *before);
    }
    return 0;
}
