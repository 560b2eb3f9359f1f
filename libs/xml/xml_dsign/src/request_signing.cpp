#include "xml_dsign/request_signing.h"

#include "xml_dsign/constants.h"
#include "xml_dsign/xml_canonicalization.h"

#include "dom/dom_signing.h"
#include "stream/streamed_signing.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/format/signature.h"
#include "crypto_core/interpreter.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/converter.h"
#include "xml_document/xpath_bounds.h"

#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace korvo::plugin::xml {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

constexpr std::uint16_t digitalSignature = 0x80;

// A certificate signs with the digital-signature key usage and an algorithm the system signs with.
void checkSigner(const boost::shared_ptr<crypto::ICertificate>& certificate) {
    const auto usage = certificate->keyUsage();
    if (!usage || (*usage & digitalSignature) == 0) {
        KORVO_THROW(CryptoException(CryptoErrors::DigitalSignatureKeyUsageMissing));
    }
    if (!crypto::tools::isCertificateAlgorithmSupported(certificate)) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotSupported));
    }
}

// The request's own bounds, once for both roads before either reads the document: the stream parses an XPath
// itself, and would otherwise take one that the parsed document, the dialog's preview and every later reader refuse.
// The document's bounds are those of the one reader both roads parse with.
void checkRequest(const SignatureContext& context) {
    for (const std::string* xpath : {&context.elementToSignXPath, &context.signToElementXPath}) {
        if (!xpath->empty()) {
            checkXPath(converter::utf8_to_utf16(*xpath));
        }
    }
}

boost::optional<XmlElement> find(const XmlDocument& document, const std::string& xpath) {
    return document.elementRequest(converter::utf8_to_utf16(xpath));
}

// Signs the document and gives the new signature's place among its ds:Signature elements.
std::size_t sign(const SignatureContext& context, const boost::shared_ptr<crypto::ICertificate>& certificate,
                 XmlDocument& document) {
    boost::optional<XmlElement> elementToSign;
    if (!context.elementToSignXPath.empty()) {
        elementToSign = find(document, context.elementToSignXPath);
    }
    checkSigner(certificate);
    if (!context.elementToSignXPath.empty() && !elementToSign) {
        const CryptoException e(CryptoErrors::ElementToSignNotFound);
        exception::setValue(e, context.elementToSignXPath);
        KORVO_THROW(e << exception::Message_(context.elementToSignXPath));
    }
    boost::optional<XmlElement> signToElement =
        context.signToElementXPath.empty() ? document.root() : find(document, context.signToElementXPath);
    XmlElement signature = signXml(document, elementToSign, signToElement, certificate, context);
    if (!signToElement) {
        KORVO_THROW(CryptoException(CryptoErrors::SignToElementNotFound));
    }
    signToElement->appendChild(signature);
    const auto signatures = document.elementsByTagNameNS(constant::xmldsig_namespace, L"Signature");
    return static_cast<std::size_t>(std::find(signatures.begin(), signatures.end(), signature) - signatures.begin());
}

}  // namespace

SignatureContext requestContext(const crypto::format::Signature& request) {
    namespace c = crypto::constant;
    const auto& xml = request.xml;
    const bool require = converter::to_bool(request.timestamp.require);
    SignatureContext context;
    if (xml.type.empty()) {
        context.canonicalization = xml.canonicalization;
        context.referenceNS = xml.referenceNS;
        context.referenceURI = xml.referenceURI;
        context.elementToSignXPath = xml.elementToSignXPath;
        context.signToElementXPath = xml.signToElementXPath;
        for (const std::string& transform : xml.transforms) {
            context.transforms.insert(crypto::Interpreter::interpret(transform));
        }
        context.xades = require;
        context.addKeyInfo = converter::to_bool(xml.addKeyInfo);
        // The time stamp a request requires needs the frame it goes into: without it the stamp could not be placed.
        context.timestamp = require;
        return context;
    }
    context.type = xml.type;
    context.canonicalization = c::uri_exc_c14n_noc;
    context.addKeyInfo = true;
    if (xml.type == c::xml_dsig_gost) {
        context.transforms = {c::uri_envelope, c::uri_exc_c14n_noc};
    } else if (xml.type == c::xml_dsig_detached) {
        context.referenceNS = xml.referenceNS;
        context.referenceURI = xml.referenceURI;
        context.elementToSignXPath = xml.elementToSignXPath;
        context.signToElementXPath = xml.signToElementXPath;
        context.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
    } else if (xml.type == c::xml_dsig_xades) {
        context.type = c::xml_dsig_detached;
        context.transforms = {c::uri_envelope, c::uri_exc_c14n_noc};
        context.xades = true;
        context.timestamp = require;
    } else {
        KORVO_THROW(CryptoException(CryptoErrors::TypeNotFound));
    }
    return context;
}

std::unique_ptr<std::stringstream> signDocument(std::istream& data,
                                                const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                const SignatureContext& context) {
    checkRequest(context);
    if (auto streamed = internal::signStreamed(data, certificate, context, [&] { checkSigner(certificate); })) {
        return streamed;
    }
    return internal::signParsed(data, certificate, context);
}

std::unique_ptr<std::stringstream> internal::signParsed(std::istream& data,
                                                        const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                        const SignatureContext& context) {
    XmlDocument document(data);
    const XmlDocument::Encoding encoding = document.getXmlEncoding();
    if (!context.canonicalization.empty()) {
        std::stringstream canonical;
        canonicalizeXml(document, canonical, false, true);
        document = XmlDocument(canonical);
    }
    auto result = std::make_unique<SignedDocument>(sign(context, certificate, document));
    *result << document.content<std::string>(encoding, false);
    return result;
}

}  // namespace korvo::plugin::xml
