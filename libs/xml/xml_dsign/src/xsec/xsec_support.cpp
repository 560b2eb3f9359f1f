/*
 * Holds the helpers shared by the code around Xerces-C and xml-security-c: text conversion, strict
 * base64 reading, ownership of signature objects and error translation. Library messages arrive as
 * UTF-16, pass through utf8 and leave by way of fail, so callers meet one kind of exception for
 * them.
 */
#include "xsec/xsec_support.h"

#include "process/exception.h"
#include "shared/base64.h"
#include "shared/converter.h"

#include <boost/log/trivial.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>

namespace korvo::plugin::xml::internal {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

std::string utf8(const XMLCh* text) {
    if (text == nullptr) {
        return {};
    }
    xercesc::TranscodeToStr bytes(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(bytes.str()), bytes.length());
}

// White space is dropped before the length is checked. "QUI =" becomes four characters and goes on
// to the decoder, while "QUI" has three and throws; an empty text passes the check, as 0 is a
// multiple of 4.
std::string base64Binary(boost::string_view text) {
    std::string clean;
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            clean += c;
        }
    }
    // XML Schema's lexical form is whole groups of four, which the document rule does not ask of a text without
    // padding; the rest is that rule's.
    if (clean.size() % 4 != 0) {
        KORVO_THROW(base64::DecodeError());
    }
    return base64::decodeWhole(clean);
}

std::u16string xmlText(boost::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    xercesc::TranscodeFromStr text(reinterpret_cast<const XMLByte*>(utf8.data()), utf8.size(), "UTF-8");
    return std::u16string(text.str(), text.length());
}

std::u16string xmlText(const std::wstring& text) {
    return xmlText(converter::utf16_to_utf8(text));
}

// The release function keeps a reference to the provider, so the provider must outlive the
// returned holder.
ProvidedSignature provided(XSECProvider& library, DSIGSignature* made) {
    return ProvidedSignature([made](DSIGSignature*& held) { held = made; },
                             [&library](DSIGSignature*& held) { library.releaseSignature(held); });
}

void fail(CryptoErrors code, const std::string& text, const char* function) {
    CryptoException e(code);
    exception::setValue(e, text);
    // File and line are those of this helper for every caller; only the function name tells where
    // the failure arose.
    boost::throw_exception(e << exception::Message_(text), boost::source_location(__FILE__, __LINE__, function));
}

void translateFailures(const std::function<void()>& work, const std::string& logPrefix, CryptoErrors code,
                       const char* function) {
    // Ends in fail, which throws, so no library handler returns normally. A DOMException under the
    // prefix "xml canonicalization " is logged as "xml canonicalization DOM-error: " and its
    // message.
    const auto library = [&](const char* kind, const XMLCh* message) {
        const std::string text = utf8(message);
        BOOST_LOG_TRIVIAL(warning) << logPrefix << kind << text;
        fail(code, text, function);
    };
    try {
        work();
    } catch (const exception::XmlException& e) {
        // Keeps the error's own code instead of the caller's, and neither logs nor carries its
        // text on.
        boost::throw_exception(CryptoException(e.code()), boost::source_location(__FILE__, __LINE__, function));
    } catch (const xercesc::XMLException& e) {
        library("xml-error: ", e.getMessage());
    } catch (const xercesc::DOMException& e) {
        library("DOM-error: ", e.getMessage());
    } catch (const XSECException& e) {
        library("xsec-error: ", e.getMsg());
    }
}

}  // namespace korvo::plugin::xml::internal
