#include "xml_document/xml_document.h"

#include "shared/scoped_handle.h"
#include "xml_document/encodings.h"
#include "xml_document/xml_text.h"
#include "xml_document_impl.h"
#include "xml_throw.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/util/TransService.hpp>

#include <memory>

namespace korvo::plugin::xml {
namespace {

template <typename T>
class Released : public scoped_handle<T*> {
public:
    explicit Released(T* object)
        : scoped_handle<T*>([object](T*& held) { held = object; }, [](T*& held) { held->release(); }) {}
};

// Counts the serialiser's errors and stops it at the first: a document it cannot write whole is no result.
class SerializationErrors : public xercesc::DOMErrorHandler {
public:
    bool handleError(const xercesc::DOMError& error) override {
        if (error.getSeverity() == xercesc::DOMError::DOM_SEVERITY_WARNING) {
            return true;
        }
        ++count;
        return false;
    }

    int count = 0;
};

// Appends the serialiser's bytes straight to the result: a buffer of the serialiser's own and a copy out of it
// would hold the document twice more at the peak.
template <typename T>
class AppendTarget : public xercesc::XMLFormatTarget {
public:
    explicit AppendTarget(T& result) : result(result) {}

    void writeChars(const XMLByte* const bytes, const XMLSize_t count, xercesc::XMLFormatter* const) override {
        const auto* begin = reinterpret_cast<const char*>(bytes);
        result.insert(result.end(), begin, begin + count);
    }

private:
    T& result;
};

// Whether the text holds a character that the narrow encoding cannot write as itself and the serialiser writes
// all the same: a character beyond the 16-bit plane, or a C1 control that the code page's table maps to one of the
// bytes it leaves undefined (0x98 in windows-1251), which no reader reads.
bool holdsUnwritable(const XMLCh* text, xercesc::XMLTranscoder& transcoder) {
    for (; text != nullptr && *text != 0; ++text) {
        if (internal::isSurrogate(*text) || (internal::isC1Control(*text) && transcoder.canTranscodeTo(*text))) {
            return true;
        }
    }
    return false;
}

// Whether a narrow encoding can take the document whole. The serialiser refuses element names, comments and
// processing instructions that it cannot write, but writes such an attribute name as character references, which
// no parser reads back as a name, a character beyond the 16-bit plane in text or a value as a reference to its low
// half alone, which no parser reads at all, and a C1 control its table maps as that byte; it reports none of them.
bool narrowFormFits(xercesc::DOMDocument* document, const XMLCh* encoding) {
    xercesc::XMLTransService::Codes code = xercesc::XMLTransService::Ok;
    const std::unique_ptr<xercesc::XMLTranscoder> transcoder(
        xercesc::XMLPlatformUtils::fgTransService->makeNewTranscoderFor(encoding, code, 1024));
    if (!transcoder || document->getDocumentElement() == nullptr) {
        return true;  // the serialiser fails on its own
    }
    const auto nameFits = [&transcoder](const XMLCh* name) {
        for (; *name != 0; ++name) {
            if (internal::isSurrogate(*name) || !transcoder->canTranscodeTo(*name)) {
                return false;
            }
        }
        return true;
    };
    // An iterator rather than recursion: the depth of a document is the sender's choice.
    Released<xercesc::DOMNodeIterator> nodes(
        document->createNodeIterator(document, xercesc::DOMNodeFilter::SHOW_ALL, nullptr, true));
    while (const xercesc::DOMNode* node = nodes.get()->nextNode()) {
        if (holdsUnwritable(node->getNodeValue(), *transcoder)) {
            return false;
        }
        const xercesc::DOMNamedNodeMap* attributes = node->getAttributes();
        for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
            const xercesc::DOMNode* attribute = attributes->item(i);
            if (!nameFits(attribute->getNodeName()) || holdsUnwritable(attribute->getNodeValue(), *transcoder)) {
                return false;
            }
        }
    }
    return true;
}

// Writes the document to the target; false when the serialiser could not write it whole.
bool serialize(xercesc::DOMDocument* document, XmlDocument::Encoding encoding, bool prettyPrint,
               xercesc::XMLFormatTarget& target) {
    xercesc::DOMImplementation* implementation = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    Released<xercesc::DOMLSSerializer> serializer(implementation->createLSSerializer());
    Released<xercesc::DOMLSOutput> output(implementation->createLSOutput());
    SerializationErrors errors;
    xercesc::DOMConfiguration* configuration = serializer.get()->getDomConfig();
    configuration->setParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, prettyPrint);
    configuration->setParameter(xercesc::XMLUni::fgDOMErrorHandler, static_cast<xercesc::DOMErrorHandler*>(&errors));
    const std::u16string name = internal::getEncoding(encoding);
    if (encoding == XmlDocument::Encoding::Windows1251 && !narrowFormFits(document, name.c_str())) {
        return false;
    }
    output.get()->setEncoding(name.c_str());
    output.get()->setByteStream(&target);
    const bool written = serializer.get()->write(document, output.get());
    return written && errors.count == 0;
}

template <typename T>
T content(const XmlDocument::Impl& impl, XmlDocument::Encoding encoding, bool prettyPrint, const char* function) {
    bool complete = false;
    T result;
    try {
        // A parsed document is mostly written back at about its own size: room for that at once spares the copies
        // of a growing buffer, which would hold the document twice at the peak.
        result.reserve(impl.inputSize + impl.inputSize / 16);
        AppendTarget<T> target(result);
        complete = serialize(impl.document, encoding, prettyPrint, target);
    } catch (...) {
        complete = false;
    }
    if (!complete) {
        KORVO_XML_THROW(exception::XmlException(make_error_code(XmlError::DomSerializationError)), function);
    }
    return result;
}

}  // namespace

template <>
std::string XmlDocument::content<std::string>(Encoding encoding, bool prettyPrint) const {
    return xml::content<std::string>(*impl, encoding, prettyPrint, "content<std::__cxx11::basic_string<char> >");
}

template <>
std::vector<char> XmlDocument::content<std::vector<char>>(Encoding encoding, bool prettyPrint) const {
    return xml::content<std::vector<char>>(*impl, encoding, prettyPrint, "content<std::vector<char> >");
}

}  // namespace korvo::plugin::xml
