/*
 * Connects CryptoAPI signing and verification to the common signature factory. The constructor
 * learns the signature kind from fillCommon and installs functions that build a creator and a
 * validator for each request; for XML it installs neither. A creator checks the certificate's key
 * usage, obtains its private key and lets the key write the message into a string stream. The
 * validator hands its streams to tools::verify.
 */
#include "wincrypt/signature_factory.h"

#include "crypto_core/crypto_tools.h"
#include "crypto_core/format/records.h"
#include "crypto_core/format/signature.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/i_private_key.h"
#include "crypto_core/signature_factory.h"
#include "crypto_core/signature_kind.h"
#include "process/crypto_exception.h"
#include "wincrypt/message_tools.h"

#include <wincrypt_abi/capi_abi.h>

#include <utility>

namespace korvo::plugin::wincrypt {

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// The first KeyUsage bit of X.509 is the top bit of its first byte. A usage of 0xC0 includes it,
// while 0x40, nonRepudiation alone, does not and is refused by tryPrivateKey.
constexpr std::uint16_t digitalSignature = 0x80;

}  // namespace

Creator::Creator(unsigned long flags, std::vector<crypto::SignedAttribute> attributes)
    : flags(flags), attributes(std::move(attributes)) {}

boost::shared_ptr<crypto::IPrivateKey> Creator::tryPrivateKey(
    const boost::shared_ptr<crypto::ICertificate>& certificate) const {
    const auto usage = certificate->keyUsage();
    // A certificate that states no key usage is refused as well, not taken as unrestricted.
    if (!usage || (*usage & digitalSignature) == 0) {
        KORVO_THROW(CryptoException(CryptoErrors::DigitalSignatureKeyUsageMissing));
    }
    return tools::privateKey(certificate);
}

namespace binary {

std::unique_ptr<std::stringstream> Creator::operator()(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                       std::istream& data) const {
    auto result = std::make_unique<std::stringstream>();
    // Runs before the data is read, so a refused certificate leaves the input stream where it was.
    const auto key = tryPrivateKey(certificate);
    // The key reports whether it wrote a message; a signature that was not written whole is an error, never a
    // result that looks like a signature.
    const bool written = key->sign(data, *result, flags, crypto::ICertificate::Format::Ber, attributes);
    // tellp gives -1 on a failed stream and 0 when nothing was written, so both count as a missing
    // signature even if the key reported success.
    if (!written || !*result || result->tellp() <= 0) {
        KORVO_THROW(CryptoException(CryptoErrors::PrivateKeyNotFound));
    }
    return result;
}

// With no flags the signed data is embedded in the message.
attached::Creator::Creator(std::vector<crypto::SignedAttribute> attributes)
    : binary::Creator(0, std::move(attributes)) {}

// The flag leaves the data out of the message, so a verifier must be given it separately.
detached::Creator::Creator(std::vector<crypto::SignedAttribute> attributes)
    : binary::Creator(CMSG_DETACHED_FLAG, std::move(attributes)) {}

bool Validator::operator()(const boost::shared_ptr<crypto::ICertificate>& certificate, std::istream& signature,
                           std::istream* data) const {
    // The data pointer is passed on unchecked, null included; tools::verify takes the signature
    // first and the certificate last.
    return tools::verify(signature, data, certificate);
}

}  // namespace binary

SignatureFactory::SignatureFactory(boost::string_view kind, CadesTMaker timestamp) {
    switch (crypto::fillCommon(*this, kind, std::move(timestamp))) {
        case crypto::SignatureKind::Attached:
            // The attributes are converted when a request is served, so one factory can serve
            // requests with different attributes.
            creator = [](const crypto::format::Signature& request) -> std::unique_ptr<Creator> {
                return std::make_unique<binary::attached::Creator>(crypto::tools::signedAttributes(request.attributes));
            };
            break;
        case crypto::SignatureKind::Detached:
            creator = [](const crypto::format::Signature& request) -> std::unique_ptr<Creator> {
                return std::make_unique<binary::detached::Creator>(crypto::tools::signedAttributes(request.attributes));
            };
            break;
        case crypto::SignatureKind::Xml:
            // The XML creators and validator are built with the XML libraries, which this back end does not link: the
            // chooser gives them (wincrypt::xmldsig::fill).
            return;
    }
    // Reached for attached and detached signatures alike: one validator serves both, and the
    // optional data stream of its call carries the difference.
    validator = [](const crypto::format::VerifySignature&) -> std::unique_ptr<Validator> {
        return std::make_unique<binary::Validator>();
    };
}

}  // namespace korvo::plugin::wincrypt
