/*
 * Puts a time stamp into the XML signature that signing has just made. The incoming stream must
 * itself be an xml::SignedDocument, whose index picks one Signature element of the parsed
 * document. The canonical form of that element's value is hashed with the digest that goes with
 * the signer's key, and the request passes through the shared exchange and check. The token is
 * then written into the waiting stamp element as Base64 and the document is serialized again.
 */
#include "ssl/cadest.h"

#include "ssl/certificate.h"
#include "ssl/engine.h"
#include "ssl/handles.h"
#include "ssl/tools.h"

#include "cadest_internal.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/base64.h"
#include "shared/converter.h"
#include "xml_document/xml_document.h"
#include "xml_dsign/constants.h"
#include "xml_dsign/request_signing.h"
#include "xml_dsign/xml_canonicalization.h"

#include <istream>
#include <sstream>
#include <string>

namespace korvo::plugin::ssl::cadest::xmldsig {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// The paths start from one Signature element and compare local names only, so the namespace
// prefixes a document uses do not matter.
constexpr wchar_t signatureValue[] = L"*[local-name()='SignatureValue']";
constexpr wchar_t certificate[] =
    L"*[local-name()='KeyInfo']/*[local-name()='X509Data']/*[local-name()='X509Certificate']";
constexpr wchar_t encapsulatedTimeStamp[] =
    L"*[local-name()='Object']/*[local-name()='QualifyingProperties']/*[local-name()='UnsignedProperties']"
    L"/*[local-name()='UnsignedSignatureProperties']/*[local-name()='SignatureTimeStamp']"
    L"/*[local-name()='EncapsulatedTimeStamp']";

// The caller passes its own line, so the exception points at the check that failed and not at this
// helper.
[[noreturn]] void missing(int line) {
    boost::throw_exception(CryptoException(CryptoErrors::XmlSignatureFailed),
                           boost::source_location(__FILE__, line, "operator()"));
}

// The parts of the signature that waits for its stamp.
struct Waiting {
    xml::XmlElement value;
    xml::XmlElement certificate;
    xml::XmlElement stamp;
};

// The signature the signing just made, which the signed document names: a document may hold other signatures, an
// older one with an empty stamp element included, and none of them is ever stamped here. The one named must have
// the empty stamp element, its value and its certificate.
Waiting waitingSignature(const xml::XmlDocument& document, const xml::SignedDocument& made) {
    const auto signatures = document.elementsByTagNameNS(xml::constant::xmldsig_namespace, L"Signature");
    // The index counts from zero in the order of the list: with two signatures, 2 is already out
    // of range.
    if (made.signature() >= signatures.size()) {
        missing(__LINE__);
    }
    const xml::XmlElement& signature = signatures[made.signature()];
    const auto stamp = document.elementRequest(encapsulatedTimeStamp, signature);
    const auto value = document.elementRequest(signatureValue, signature);
    const auto signer = document.elementRequest(certificate, signature);
    // A stamp element that already has text is refused, so an existing time stamp is not
    // overwritten.
    if (!stamp || !stamp->valueImpl().empty() || !value || !signer) {
        missing(__LINE__);
    }
    return {*value, *signer, *stamp};
}

}  // namespace

std::unique_ptr<std::stringstream> Transformer::operator()(const crypto::SignatureFactory::Creator&,
                                                           std::istream& data) const {
    const boost::posix_time::time_duration wait = internal::timeoutOf(timeout);
    internal::checkUrl(url);
    const ENGINE engine;

    // The cast looks at the stream object, not its bytes: the same XML in a plain string stream
    // does not tell which signature is new and is refused.
    const auto* made = dynamic_cast<const xml::SignedDocument*>(&data);
    if (made == nullptr) {
        missing(__LINE__);
    }
    xml::XmlDocument document(data);
    Waiting waiting = waitingSignature(document, *made);
    // The format is stated instead of detected because the element holds Base64 text, which the
    // PEM path decodes.
    const Certificate signer(converter::utf16_to_utf8(waiting.certificate.valueImpl()),
                             crypto::ICertificate::Format::Pem);
    std::ostringstream canonical;
    // The imprint covers the canonical form of the SignatureValue element, not the decoded
    // signature bytes; a verifier has to canonicalize the same way to reach the same digest.
    xml::canonicalizeXml(document, waiting.value, canonical, false, true);

    const TS_REQ request(makeTspRequest(signer.hashAlgorithm(), canonical.str()));
    const TS_RESP response(internal::exchange(*this, wait, request.get()));
    internal::ensureResponseIsValid(request.get(), response.get(), trustStore);

    // The check above has already refused a token that encodes to nothing, so the text written
    // here is not empty.
    waiting.stamp.setValueImpl(converter::utf8_to_utf16(base64::encode(signature(response.get()))));
    return std::make_unique<std::stringstream>(document.content<std::string>(document.getXmlEncoding(), false));
}

}  // namespace korvo::plugin::ssl::cadest::xmldsig
