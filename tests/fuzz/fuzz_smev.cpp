// The SMEV canonical form ("normalize", and the SMEV transform of signatures) and the canonical XML forms of
// signatures, over documents from requests: of the whole document and, for the SMEV form, of the first element
// below the root. A document with an element outside any namespace has no SMEV form (30037); any other failure is a
// finding. The forms are UTF-8, each is its own canonical form (read again and canonicalised again, it comes out
// the same), and the document is the same afterwards.
#include "fuzz_support.h"

#include "error_record/crypto_exception.h"
#include "error_record/exception.h"
#include "shared/converter.h"
#include "xml_document/xml_document.h"
#include "xml_document/xml_element.h"
#include "xml_document/xml_global_initializer.h"
#include "xml_dsign/xml_canonicalization.h"
#include "xml_dsign/xsec_canon_smev.h"

#include <xsec/utils/XSECPlatformUtils.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace korvo::plugin;

std::optional<xml::XmlDocument> parse(const std::string& bytes) {
    try {
        return xml::XmlDocument(boost::string_view(bytes));
    } catch (const exception::ApplicationException&) {
    } catch (const exception::XmlException&) {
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

}  // namespace

void korvo::plugin::fuzz::setUpTarget() {
    static const xml::XmlGlobalInitializer platforms;
    XSECPlatformUtils::Initialise();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
