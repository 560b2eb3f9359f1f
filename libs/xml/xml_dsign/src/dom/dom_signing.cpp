/*
 * Signs a parsed document in memory and returns it as a stream that also knows which of its
 * signatures is the new one. signParsed parses, canonicalizes when the context asks for it, and
 * serializes; between these, sign looks up the elements by XPath, checks the certificate, has
 * signXml build the signature and appends it to the receiving element.
 */
#include "dom/dom_signing.h"

#include "xml_dsign/constants.h"
#include "xml_dsign/signed_document.h"
#include "xml_dsign/xml_canonicalization.h"

#include "crypto_core/crypto_tools.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/converter.h"

#include <algorithm>
#include <cstdint>

namespace korvo::plugin::xml::internal {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// Tested as a bit: a key usage of 0xC0 passes, as 0xC0 & 0x80 is 0x80, while 0x40 gives 0 and is
// refused.
constexpr std::uint16_t digitalSignature = 0x80;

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
    // Comes between the lookup and the test of its result, so an unsuitable certificate is
    // reported ahead of an element that was not found.
    checkSigner(certificate);
    if (!context.elementToSignXPath.empty() && !elementToSign) {
        const CryptoException e(CryptoErrors::ElementToSignNotFound);
        exception::setValue(e, context.elementToSignXPath);
        KORVO_THROW(e << exception::Message_(context.elementToSignXPath));
    }
    boost::optional<XmlElement> signToElement =
        context.signToElementXPath.empty() ? document.root() : find(document, context.signToElementXPath);
    XmlElement signature = signXml(document, elementToSign, signToElement, certificate, context);
    // Tested after signXml, so a failure raised there is reported ahead of a missing receiving
    // element.
    if (!signToElement) {
        KORVO_THROW(CryptoException(CryptoErrors::SignToElementNotFound));
    }
    signToElement->appendChild(signature);
    // The list is taken after the append, so the new signature is in it. With two signatures
    // before it the place is 2; signatures that follow the receiving element do not change it.
    const auto signatures = document.elementsByTagNameNS(constant::xmldsig_namespace, L"Signature");
    return static_cast<std::size_t>(std::find(signatures.begin(), signatures.end(), signature) - signatures.begin());
}

}  // namespace

// The certificate must not be null. One that states no key usage is refused like one without the
// bit, and this is decided before the algorithm is looked at.
void checkSigner(const boost::shared_ptr<crypto::ICertificate>& certificate) {
    const auto usage = certificate->keyUsage();
    if (!usage || (*usage & digitalSignature) == 0) {
        KORVO_THROW(CryptoException(CryptoErrors::DigitalSignatureKeyUsageMissing));
    }
    if (!crypto::tools::isCertificateAlgorithmSupported(certificate)) {
        KORVO_THROW(CryptoException(CryptoErrors::AlgorithmNotSupported));
    }
}

std::unique_ptr<std::stringstream> signParsed(std::istream& data,
                                              const boost::shared_ptr<crypto::ICertificate>& certificate,
                                              const SignatureContext& context) {
    XmlDocument document(data);
    // Read before the document may be replaced below: the canonical text is UTF-8 and has no XML
    // declaration, and the result is to go out in the encoding of the input.
    const XmlDocument::Encoding encoding = document.getXmlEncoding();
    if (!context.canonicalization.empty()) {
        std::stringstream canonical;
        canonicalizeXml(document, canonical, false, true);
        // From here on the canonical text is the document, so the XPaths are evaluated on it and
        // the signature is made over it.
        document = XmlDocument(canonical);
    }
    const std::size_t made = sign(context, certificate, document);
    return std::make_unique<SignedDocument>(made, document.content<std::string>(encoding, false));
}

}  // namespace korvo::plugin::xml::internal
