/*
 * Holds a Xerces DOM, either parsed from bytes or built from a root name, and hands out its
 * elements as XmlElement. The constructors that take a stream or bytes all end in one Impl
 * constructor, which parses and checks that a root exists. A parsed DOM belongs to its parser and
 * a built one to Impl, and ownsDocument tells the two apart at destruction. Elements are made from
 * bare DOM pointers, so the document must outlive them.
 */
#include "xml_document/xml_document.h"

#include "document_bounds.h"
#include "document_parser.h"
#include "process/exception.h"
#include "xml_document/encodings.h"
#include "xml_document/parser_error_handler.h"
#include "xml_document_impl.h"
#include "xml_string.h"
#include "xml_throw.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

namespace korvo::plugin::xml {
namespace internal {

// Reads blocks of 64 KiB and trims each to what arrived: 100000 bytes come as 65536 and 34464. The
// short read sets the stream's fail state, which ends the loop after its bytes are kept. A stream
// that has already failed gives an empty vector.
std::vector<char> readAll(std::istream& stream) {
    constexpr std::size_t block = 1 << 16;
    std::vector<char> bytes;
    while (stream) {
        const std::size_t used = bytes.size();
        bytes.resize(used + block);
        stream.read(bytes.data() + used, static_cast<std::streamsize>(block));
        bytes.resize(used + static_cast<std::size_t>(stream.gcount()));
    }
    return bytes;
}

}  // namespace internal

namespace {

using internal::toXml;

// Item by item up to the first none: a deep list keeps only its last item, and its length is a walk over the whole
// tree that would send the next item back to the start, so asking the length on every step is quadratic.
std::vector<XmlElement> elements(const xercesc::DOMNodeList* nodes) {
    std::vector<XmlElement> result;
    xercesc::DOMNode* node = nullptr;
    for (XMLSize_t i = 0; (node = nodes->item(i)) != nullptr; ++i) {
        if (node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) {
            result.emplace_back(static_cast<xercesc::DOMElement*>(node));
        }
    }
    return result;
}

}  // namespace

XmlDocument::Impl::Impl(const char* bytes, unsigned long size) {
    // An empty stream or buffer ends here, before a parser is made.
    if (bytes == nullptr || size == 0) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::generalError));
    }
    parser = boost::make_shared<internal::DocumentParser>();
    // The false leaves the buffer with the caller: it is read in place and must stay valid until
    // the parse is over. The DOM keeps its own copies, so the bytes may go afterwards.
    const xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes), size, u"", false);
    internal::parseChecked(
        source, [size] { return size; },
        [this](const xercesc::InputSource& read, ParserErrorHandler& errors) {
            parser->setErrorHandler(&errors);
            parser->parse(read);
            // The handler is only lent for this call, while the parser lives on with the document.
            parser->setErrorHandler(nullptr);
        });
    // The parser keeps ownership, so it has to live as long as this pointer is used.
    document = parser->getDocument();
    if (document == nullptr || document->getDocumentElement() == nullptr) {
        KORVO_THROW(exception::XmlException(make_error_code(XmlError::DomParseError)));
    }
    // content() sizes its result by this and adds a sixteenth: 16000 bytes reserve 17000.
    inputSize = size;
}

XmlDocument::Impl::Impl(const wchar_t* rootName, const wchar_t* namespaceUri, const wchar_t* prefix) {
    xercesc::DOMImplementation* implementation = xercesc::DOMImplementationRegistry::getDOMImplementation(u"core");
    // The namespace counts only together with a prefix; with one of them missing, the root is
    // created from its bare name.
    if (namespaceUri != nullptr && prefix != nullptr) {
        document = implementation->createDocument(toXml(namespaceUri).c_str(),
                                                  internal::buildQualifiedName(rootName, prefix).c_str(), nullptr);
    } else {
        document = implementation->createDocument(nullptr, toXml(rootName).c_str(), nullptr);
    }
    ownsDocument = true;
}

XmlDocument::Impl::~Impl() {
    // Only a document from createDocument is released here. A parsed one is freed with the parser,
    // and releasing it as well would free it twice.
    if (document != nullptr && ownsDocument) {
        document->release();
    }
    parser.reset();
}

XmlDocument::XmlDocument(std::istream& stream) {
    const std::vector<char> bytes = internal::readAll(stream);
    impl = boost::make_shared<Impl>(bytes.data(), bytes.size());
}

XmlDocument::XmlDocument(boost::string_view bytes) : impl(boost::make_shared<Impl>(bytes.data(), bytes.size())) {}

XmlDocument::XmlDocument(const std::vector<char>& bytes) : impl(boost::make_shared<Impl>(bytes.data(), bytes.size())) {}

XmlDocument::XmlDocument(const char* bytes, unsigned long size) : impl(boost::make_shared<Impl>(bytes, size)) {}

XmlDocument::XmlDocument(const wchar_t* rootName, const wchar_t* namespaceUri, const wchar_t* prefix)
    : impl(boost::make_shared<Impl>(rootName, namespaceUri, prefix)) {}

// The count of bytes parsed; later changes to the DOM do not alter it.
std::size_t XmlDocument::inputSize() const {
    return impl->inputSize;
}

XmlElement XmlDocument::root() const {
    xercesc::DOMElement* element = impl->document->getDocumentElement();
    // Parsing ensures a root, but the DOM can be changed afterwards and may have lost it.
    if (element == nullptr) {
        KORVO_THROW(exception::XmlException(make_error_code(XmlError::NoRootElement)));
    }
    return XmlElement(element);
}

// The new element belongs to the document but has no parent until it is inserted. Unlike one from
// createElementNS, it has no namespace or local name.
XmlElement XmlDocument::createElement(const std::wstring& name) const {
    return XmlElement(impl->document->createElement(toXml(name).c_str()));
}

XmlElement XmlDocument::createElementNS(const std::wstring& name, const wchar_t* namespaceUri,
                                        const wchar_t* prefix) const {
    const std::u16string qualified =
        prefix != nullptr ? internal::buildQualifiedName(name.c_str(), prefix) : toXml(name);
    return XmlElement(impl->document->createElementNS(toXml(namespaceUri).c_str(), qualified.c_str()));
}

// The DOM may rename by putting a new node in place of the old one, so go on with the returned
// element and not with the argument.
boost::optional<XmlElement> XmlDocument::renameElement(XmlElement& element, const std::wstring& namespaceUri,
                                                       const std::wstring& qualifiedName) const {
    xercesc::DOMNode* renamed = impl->document->renameNode(static_cast<xercesc::DOMElement*>(element),
                                                           toXml(namespaceUri).c_str(), toXml(qualifiedName).c_str());
    if (renamed == nullptr || renamed->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) {
        return boost::none;
    }
    return XmlElement(static_cast<xercesc::DOMElement*>(renamed));
}

// Makes a copy owned by this document and leaves the source as it was. The copy has no parent yet;
// without deep it carries its attributes but no children.
boost::optional<XmlElement> XmlDocument::importNode(XmlElement& element, bool deep) const {
    xercesc::DOMNode* imported = impl->document->importNode(static_cast<xercesc::DOMElement*>(element), deep);
    if (imported == nullptr || imported->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) {
        return boost::none;
    }
    return XmlElement(static_cast<xercesc::DOMElement*>(imported));
}

// May merge adjacent text nodes, so node pointers taken before the call may no longer be part of
// the tree.
void XmlDocument::normalize() {
    impl->document->normalizeDocument();
}

// Compares the whole qualified name: an element written "a:item" is found as "a:item", not as
// "item". elementsByTagNameNS looks past the prefix.
std::vector<XmlElement> XmlDocument::elementsByTagName(const std::wstring& tagName) const {
    return elements(impl->document->getElementsByTagName(toXml(tagName).c_str()));
}

std::vector<XmlElement> XmlDocument::elementsByTagNameNS(const std::wstring& namespaceUri,
                                                         const std::wstring& localName) const {
    return elements(impl->document->getElementsByTagNameNS(toXml(namespaceUri).c_str(), toXml(localName).c_str()));
}

// The name in the XML declaration, whereas getInputEncoding asks for the encoding the input was
// read in. Both give Utf8 where the DOM has no name or one the table does not list.
XmlDocument::Encoding XmlDocument::getXmlEncoding() const {
    return internal::getEncoding(impl->document->getXmlEncoding());
}

XmlDocument::Encoding XmlDocument::getInputEncoding() const {
    return internal::getEncoding(impl->document->getInputEncoding());
}

// Lends the DOM out; it stays owned as before, so the caller must not release it.
XmlDocument::operator xercesc::DOMDocument*() const {
    return impl->document;
}

}  // namespace korvo::plugin::xml
