#include "wincrypt/xmldsig.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/interpreter.h"
#include "crypto_errors/crypto_exception.h"
#include "crypto_format/signature.h"
#include "shared/converter.h"
#include "shared/exception.h"
#include "xml_dsign/xml_canonicalization.h"

#include <boost/optional.hpp>

#include <sstream>
#include <utility>

namespace korvo::plugin::wincrypt::xmldsig {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

constexpr std::uint16_t digitalSignature = 0x80;
constexpr unsigned long cancelled = 1223;
constexpr unsigned long cancelledByCard = 0x8010006E;

boost::optional<xml::XmlElement> find(const xml::XmlDocument& document, const std::string& xpath) {
    return document.elementRequest(converter::utf8_to_utf16(xpath));
}

xml::XmlElement sign(const xml::SignatureContext& context, const boost::shared_ptr<crypto::ICertificate>& certificate,
                     xml::XmlDocument& document) {
    boost::optional<xml::XmlElement> elementToSign;
    if (!context.elementToSignXPath.empty()) {
        elementToSign = find(document, context.elementToSignXPath);
    }
    const auto usage = certificate->keyUsage();
    if (!usage || (*usage & digitalSignature) == 0) {
        KORVO_THROW(CryptoException(CryptoErrors::DigitalSignatureKeyUsageMissing));
    }
    if (!crypto::tools::isCertificateAlgorithmSupported(certificate)) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotSupported));
    }
    if (!context.elementToSignXPath.empty() && !elementToSign) {
        const CryptoException e(CryptoErrors::ElementToSignNotFound);
        exception::setValue(e, context.elementToSignXPath);
        KORVO_THROW(e << exception::Message_(context.elementToSignXPath));
    }
    boost::optional<xml::XmlElement> signToElement =
        context.signToElementXPath.empty() ? document.root() : find(document, context.signToElementXPath);
    xml::XmlElement signature = xml::signXml(document, elementToSign, signToElement, certificate, context);
    if (!signToElement) {
        KORVO_THROW(CryptoException(CryptoErrors::SignToElementNotFound));
    }
    signToElement->appendChild(signature);
    return signature;
}

}  // namespace

Creator::Creator(xml::SignatureContext context, std::vector<crypto::SignedAttribute> attributes)
    : wincrypt::Creator(0, std::move(attributes)), context_(std::move(context)) {}

Creator::~Creator() = default;

std::unique_ptr<std::stringstream> Creator::operator()(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                       std::istream& data) const {
    auto result = std::make_unique<std::stringstream>();
    try {
        xml::XmlDocument document(data);
        const xml::XmlDocument::Encoding encoding = document.getXmlEncoding();
        if (!context_.canonicalization.empty()) {
            std::stringstream canonical;
            xml::canonicalizeXml(document, canonical, false, true);
            document = xml::XmlDocument(canonical);
        }
        sign(context_, certificate, document);
        *result << document.content<std::string>(encoding, false);
    } catch (const crypto::exception::SystemException& e) {
        const auto code = static_cast<unsigned long>(e.code().value());
        if (code == cancelled || code == cancelledByCard) {
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
        }
        throw;
    }
    return result;
}

xml::SignatureContext context(const crypto::format::Signature& request) {
    namespace c = crypto::constant;
    const auto& xml = request.xml;
    const bool require = converter::to_bool(request.timestamp.require);
    xml::SignatureContext context;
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

void fill(SignatureFactory& factory, SignatureFactory::CadesTMaker xadesT) {
    namespace c = crypto::constant;
    factory.creator =
        [](const crypto::format::Signature& request) -> std::unique_ptr<crypto::SignatureFactory::Creator> {
        xml::SignatureContext made = context(request);
        const std::string& type = request.xml.type;
        if (type == c::xml_dsig_gost) {
            return std::make_unique<gost::Creator>(std::move(made), std::vector<crypto::SignedAttribute>());
        }
        if (type == c::xml_dsig_detached) {
            return std::make_unique<detached::Creator>(std::move(made), std::vector<crypto::SignedAttribute>());
        }
        if (type == c::xml_dsig_xades) {
            return std::make_unique<xades::Creator>(std::move(made),
                                                    crypto::tools::signedAttributes(request.attributes));
        }
        return std::make_unique<Creator>(std::move(made), std::vector<crypto::SignedAttribute>());
    };
    factory.transformer = [xadesT = std::move(xadesT)](const crypto::format::Signature& request) {
        return SignatureFactory::timestampStep(request, xadesT);
    };
    factory.validator =
        [](const crypto::format::VerifySignature&) -> std::unique_ptr<crypto::SignatureFactory::Validator> {
        return std::make_unique<Validator>();
    };
}

}  // namespace korvo::plugin::wincrypt::xmldsig
