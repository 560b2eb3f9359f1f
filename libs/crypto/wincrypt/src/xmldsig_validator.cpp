#include "wincrypt/xmldsig.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "wincrypt/certificate.h"
#include "wincrypt/hash.h"
#include "wincrypt/provider.h"

#include <boost/make_shared.hpp>

#include <string>

namespace korvo::plugin::wincrypt::xmldsig {

namespace {

// A CSP that has the certificate's digest: the one that digests the signed data and checks the signature value with
// the certificate's public key. The signer's own container plays no part, so that anybody's signature is checked
// the same way and no password is asked for.
boost::shared_ptr<crypto::IProvider> providerFor(const boost::shared_ptr<crypto::ICertificate>& certificate) {
    const std::string algorithm = certificate->hashAlgorithm();
    for (const auto& provider : internal::providers()) {
        if (provider && provider->algorithms().count(algorithm) != 0) {
            return provider;
        }
    }
    return {};
}

xml::Verifier verifier() {
    xml::Verifier made;
    made.certificate = [](const std::string& der) -> boost::shared_ptr<crypto::ICertificate> {
        return boost::make_shared<Certificate>(der);
    };
    made.provider = providerFor;
    made.hasher = [](const crypto::IProvider& provider, const boost::shared_ptr<crypto::ICertificate>& certificate,
                     boost::string_view hashOid) -> boost::shared_ptr<crypto::IHash> {
        return boost::make_shared<Hash>(provider, hashOid, certificate);
    };
    return made;
}

}  // namespace

Validator::Validator() = default;

Validator::~Validator() = default;

bool Validator::operator()(const boost::shared_ptr<crypto::ICertificate>& certificate, std::istream& signature,
                           std::istream*) const {
    try {
        const auto rows = xml::verifyXmlSignatures(signature, verifier());
        if (rows.empty()) {
            return false;
        }
        for (const xml::SignatureInfo& row : rows) {
            if (!row.valid) {
                return false;
            }
            // A named certificate accepts its own signer only.
            if (certificate && (!row.certificate || row.certificate->raw() != certificate->raw())) {
                return false;
            }
        }
        return true;
    } catch (const exception::XmlException& e) {
        KORVO_THROW(crypto::exception::CryptoException(e.code()));
    }
}

}  // namespace korvo::plugin::wincrypt::xmldsig
