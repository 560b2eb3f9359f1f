#include "xml_document/xml_document.h"

#include "shared/scoped_handle.h"
#include "xml_document/encodings.h"
#include "xml_document/xml_text.h"
#include "xml_document_impl.h"
#include "xml_throw.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/util/TransService.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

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

// Whether the text holds a C1 control that the code page's table maps to one of the bytes it leaves undefined (0x98
// in windows-1251), which no reader reads, and which the serialiser writes all the same.
bool holdsMappedC1(const XMLCh* text, xercesc::XMLTranscoder& transcoder) {
    for (; text != nullptr && *text != 0; ++text) {
        if (internal::isC1Control(*text) && transcoder.canTranscodeTo(*text)) {
            return true;
        }
    }
    return false;
}

bool holdsSurrogate(const XMLCh* text) {
    for (; text != nullptr && *text != 0; ++text) {
        if (internal::isSurrogate(*text)) {
            return true;
        }
    }
    return false;
}

// How a narrow encoding takes the document. The serialiser refuses element names, comments and processing
// instructions that it cannot write, but writes such an attribute name as character references, which no parser
// reads back as a name, a character beyond the 16-bit plane in text or a value as a reference to its low half
// alone, which no parser reads at all, and a C1 control its table maps as that byte; it reports none of them. A
// document with such a character in text or values alone is written through CodePageTarget, which writes one
// reference to it, as the streamed road does; where a name, comment, instruction or CDATA section holds anything
// the code page lacks, that road could not tell it from text, and the document is not written.
enum class NarrowForm { serialiser, references, none };

NarrowForm narrowForm(xercesc::DOMDocument* document, xercesc::XMLTranscoder& transcoder) {
    const auto fits = [&transcoder](const XMLCh* text) {
        for (; text != nullptr && *text != 0; ++text) {
            if (internal::isSurrogate(*text) || !transcoder.canTranscodeTo(*text)) {
                return false;
            }
        }
        return true;
    };
    bool pairs = false;
    bool markupFits = true;
    // An iterator rather than recursion: the depth of a document is the sender's choice.
    Released<xercesc::DOMNodeIterator> nodes(
        document->createNodeIterator(document, xercesc::DOMNodeFilter::SHOW_ALL, nullptr, true));
    while (const xercesc::DOMNode* node = nodes.get()->nextNode()) {
        const XMLCh* value = node->getNodeValue();
        if (holdsMappedC1(value, transcoder)) {
            return NarrowForm::none;
        }
        if (node->getNodeType() == xercesc::DOMNode::TEXT_NODE) {
            pairs = pairs || holdsSurrogate(value);
        } else if (holdsSurrogate(value)) {
            return NarrowForm::none;
        } else {
            markupFits = markupFits && fits(value);
        }
        markupFits = markupFits && fits(node->getNodeName());
        if (node->getNodeType() == xercesc::DOMNode::DOCUMENT_TYPE_NODE) {
            const auto* type = static_cast<const xercesc::DOMDocumentType*>(node);
            markupFits = markupFits && fits(type->getPublicId()) && fits(type->getSystemId());
        }
        const xercesc::DOMNamedNodeMap* attributes = node->getAttributes();
        for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
            const xercesc::DOMNode* attribute = attributes->item(i);
            if (!fits(attribute->getNodeName()) || holdsMappedC1(attribute->getNodeValue(), transcoder)) {
                return NarrowForm::none;
            }
            pairs = pairs || holdsSurrogate(attribute->getNodeValue());
        }
    }
    return !pairs ? NarrowForm::serialiser : markupFits ? NarrowForm::references : NarrowForm::none;
}

// The serialiser's UTF-16 (little-endian) in the code page: a unit as the transcoder writes it, one it lacks and a
// surrogate pair as one character reference to the code point, in the serialiser's own form ("&#x1F600;").
template <typename T>
class CodePageTarget : public xercesc::XMLFormatTarget {
public:
    CodePageTarget(T& result, xercesc::XMLTranscoder& transcoder) : result_(result), transcoder_(transcoder) {}

    void writeChars(const XMLByte* const bytes, const XMLSize_t count, xercesc::XMLFormatter* const) override {
        for (XMLSize_t i = 0; i < count; ++i) {
            if (!odd_) {
                low_ = bytes[i];
            } else {
                put(static_cast<char16_t>(low_ | bytes[i] << 8));
            }
            odd_ = !odd_;
        }
    }

private:
    void put(char16_t unit) {
        if (lead_ != 0) {
            const char16_t lead = std::exchange(lead_, 0);
            if (internal::isTrailSurrogate(unit)) {
                reference(internal::codePointOf(lead, unit));
                return;
            }
            reference(lead);
        }
        if (internal::isLeadSurrogate(unit)) {
            lead_ = unit;
            return;
        }
        if (unit < 0x80) {
            result_.push_back(static_cast<char>(unit));
            return;
        }
        XMLByte bytes[8];
        XMLSize_t eaten = 0;
        const XMLSize_t made =
            transcoder_.canTranscodeTo(unit)
                ? transcoder_.transcodeTo(&unit, 1, bytes, sizeof bytes, eaten, xercesc::XMLTranscoder::UnRep_Throw)
                : 0;
        if (made == 0) {
            reference(unit);
            return;
        }
        result_.insert(result_.end(), bytes, bytes + made);
    }
    void reference(char32_t point) {
        char text[16];
        const int length = std::snprintf(text, sizeof text, "&#x%lX;", static_cast<unsigned long>(point));
        result_.insert(result_.end(), text, text + length);
    }

    T& result_;
    xercesc::XMLTranscoder& transcoder_;
    bool odd_ = false;
    XMLByte low_ = 0;
    char16_t lead_ = 0;
};

// Writes the document to the target in the encoding of that name; false when the serialiser could not write it whole.
bool write(xercesc::DOMDocument* document, const XMLCh* encoding, bool prettyPrint, xercesc::XMLFormatTarget& target) {
    xercesc::DOMImplementation* implementation = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    Released<xercesc::DOMLSSerializer> serializer(implementation->createLSSerializer());
    Released<xercesc::DOMLSOutput> output(implementation->createLSOutput());
    SerializationErrors errors;
    xercesc::DOMConfiguration* configuration = serializer.get()->getDomConfig();
    configuration->setParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, prettyPrint);
    configuration->setParameter(xercesc::XMLUni::fgDOMErrorHandler, static_cast<xercesc::DOMErrorHandler*>(&errors));
    output.get()->setEncoding(encoding);
    output.get()->setByteStream(&target);
    const bool written = serializer.get()->write(document, output.get());
    return written && errors.count == 0;
}

// The declaration's encoding name, which the serialiser wrote for the UTF-16 it was given, becomes the code page's.
template <typename T>
bool declareEncoding(T& result, const std::u16string& name) {
    static constexpr char start[] = "<?xml version=\"1.0\" encoding=\"";
    const auto end = result.begin() + static_cast<std::ptrdiff_t>(std::min(result.size(), std::size_t{64}));
    if (end - result.begin() < static_cast<std::ptrdiff_t>(sizeof start - 1) ||
        !std::equal(start, start + sizeof start - 1, result.begin())) {
        return false;
    }
    const auto from = result.begin() + static_cast<std::ptrdiff_t>(sizeof start - 1);
    const auto to = std::find(from, end, '"');
    if (to == end) {
        return false;
    }
    const std::string written(name.begin(), name.end());
    result.insert(result.erase(from, to), written.begin(), written.end());
    return true;
}

// Writes the document into the result; false when it could not be written whole.
template <typename T>
bool serialize(xercesc::DOMDocument* document, XmlDocument::Encoding encoding, bool prettyPrint, T& result) {
    const std::u16string name = internal::getEncoding(encoding);
    if (encoding == XmlDocument::Encoding::Windows1251 && document->getDocumentElement() != nullptr) {
        xercesc::XMLTransService::Codes code = xercesc::XMLTransService::Ok;
        const std::unique_ptr<xercesc::XMLTranscoder> transcoder(
            xercesc::XMLPlatformUtils::fgTransService->makeNewTranscoderFor(name.c_str(), code, 1024));
        const NarrowForm form = transcoder ? narrowForm(document, *transcoder) : NarrowForm::serialiser;
        if (form == NarrowForm::none) {
            return false;
        }
        if (form == NarrowForm::references) {
            CodePageTarget<T> target(result, *transcoder);
            return write(document, u"UTF-16LE", prettyPrint, target) && declareEncoding(result, name);
        }
    }
    AppendTarget<T> target(result);
    return write(document, name.c_str(), prettyPrint, target);
}

template <typename T>
T content(const XmlDocument::Impl& impl, XmlDocument::Encoding encoding, bool prettyPrint, const char* function) {
    bool complete = false;
    T result;
    try {
        // A parsed document is mostly written back at about its own size: room for that at once spares the copies
        // of a growing buffer, which would hold the document twice at the peak.
        result.reserve(impl.inputSize + impl.inputSize / 16);
        complete = serialize(impl.document, encoding, prettyPrint, result);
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
