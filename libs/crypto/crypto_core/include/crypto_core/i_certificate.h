#pragma once

#include "crypto_core/certificate_name_info.h"
#include "crypto_core/forward.h"

#include <boost/core/noncopyable.hpp>
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace korvo::plugin::crypto {

// A certificate together with whatever key holder its back end knows for it.
class ICertificate : private boost::noncopyable {
public:
    // Encodings of a certificate; certificates are read as Pem or Der.
    enum class Format : std::int32_t { Pem = 0, Ber = 1, Der = 2 };

    // Where a certificate was found: the certificate as the store holds it, and that store.
    struct Info {
        boost::shared_ptr<ICertificate> certificate;
        boost::shared_ptr<ICertificateStore> store;
    };

    virtual ~ICertificate();

    // Downcasts to a back end's class: null unless the object belongs to that back end.
    virtual const wincrypt::Certificate* asWincrypt() const;
    virtual const cryptoki::Certificate* asCryptoki() const;
    virtual const ssl::Certificate* asSsl() const;

    // The key that signs with this certificate; empty where the back end signs otherwise.
    virtual boost::shared_ptr<IPrivateKey> privateKey() const = 0;
    virtual boost::shared_ptr<const PublicKey> publicKey() const = 0;
    // The provider holding the private key; with `search` the providers' containers may be looked through.
    virtual boost::shared_ptr<IProvider> provider(bool search) const = 0;
    virtual boost::optional<std::wstring> container() const = 0;
    // The providers that can serve this certificate, in the provider order.
    virtual std::set<boost::shared_ptr<IProvider>> providers(const boost::weak_ptr<Session>& session) const = 0;
    // The X.509 version field: 0 for version 1, 2 for version 3.
    virtual long version() const = 0;
    // The DER encoding.
    virtual std::string raw() const = 0;
    virtual std::string issuer() const = 0;
    virtual std::string subject() const = 0;
    virtual std::string serialNumber() const = 0;
    // OID of the hash that belongs to the public-key algorithm.
    virtual std::string hashAlgorithm() const = 0;
    virtual std::string signatureAlgorithm() const = 0;
    virtual std::string friendlyName() const = 0;
    virtual CertificateNameInfo issuerNameInfo() const = 0;
    virtual CertificateNameInfo subjectNameInfo() const = 0;
    // Validity; not-a-date-time when it cannot be read.
    virtual boost::posix_time::ptime notBefore() const = 0;
    virtual boost::posix_time::ptime notAfter() const = 0;
    // Key-usage bits: the extension's first byte low, its second byte high (digital signature is 0x80).
    virtual boost::optional<std::uint16_t> keyUsage() const = 0;
    virtual boost::optional<std::wstring> subjectSignTool() const = 0;
    virtual boost::optional<std::wstring> issuerSignTool() const = 0;
    virtual boost::optional<boost::posix_time::ptime> privateKeyNotBefore() const = 0;
    virtual boost::optional<boost::posix_time::ptime> privateKeyNotAfter() const = 0;
    // Extended-key-usage OIDs in the certificate's order.
    virtual std::vector<std::string> enhancedKeyUsage() const = 0;
    // SHA-1 of the DER encoding, 20 raw bytes.
    virtual boost::optional<std::string> thumbprint() const = 0;
    // Writes the certificate into the provider's key container.
    virtual bool install(const IProvider& provider, boost::wstring_view container) const = 0;
};

// The certificate order: serial-number bytes, then issuer text. Sets of certificate pointers compare the
// pointers, not the certificates.
bool operator<(const ICertificate& a, const ICertificate& b);

}  // namespace korvo::plugin::crypto
