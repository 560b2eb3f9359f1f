#pragma once

#include "crypto_core/i_certificate.h"
#include "ssl/handles.h"

#include <boost/shared_ptr.hpp>

#include <string_view>

namespace korvo::plugin::ssl {

// A certificate that arrived as data (inline in a request, read from a token, the signer of a time stamp), read
// with OpenSSL. It holds no key material: the key holder's slots answer empty.
class Certificate : public crypto::ICertificate {
public:
    // PEM when the data starts with the PEM header or looks like base64, else DER.
    explicit Certificate(std::string_view data);
    Certificate(std::string_view data, const Format& format);
    ~Certificate() override;

    // A new certificate parsed from the data, owned by the caller. Empty data throws ApplicationException 20006, a
    // format other than PEM and DER 20013, bytes that hold no certificate CryptoException 30045; a PEM body outside
    // the base64 alphabet throws base64::DecodeError. Bytes after the first certificate are ignored.
    static x509_st* makeByFormat(std::string_view data, const Format& format);
    static x509_st* makeFromPem(std::string_view data);
    static x509_st* makeFromDer(std::string_view data);

    // The OpenSSL certificate, owned by this object.
    x509_st* x509() const { return x509_.get(); }

    const ssl::Certificate* asSsl() const override;
    boost::shared_ptr<crypto::IPrivateKey> privateKey() const override;
    boost::shared_ptr<const crypto::PublicKey> publicKey() const override;
    boost::shared_ptr<crypto::IProvider> provider(bool search) const override;
    boost::optional<std::wstring> container() const override;
    std::set<boost::shared_ptr<crypto::IProvider>> providers(const boost::weak_ptr<Session>& session) const override;
    long version() const override;
    std::string raw() const override;
    // "key=value" pairs joined by "; " in the name's order, in CP1251; the keys are the alias table's OIDs where
    // it has one for OpenSSL's short name, else that name, else the dotted OID.
    std::string issuer() const override;
    std::string subject() const override;
    // Unsigned two's complement, least significant byte first.
    std::string serialNumber() const override;
    std::string hashAlgorithm() const override;
    std::string signatureAlgorithm() const override;
    std::string friendlyName() const override;
    crypto::CertificateNameInfo issuerNameInfo() const override;
    crypto::CertificateNameInfo subjectNameInfo() const override;
    boost::posix_time::ptime notBefore() const override;
    boost::posix_time::ptime notAfter() const override;
    boost::optional<std::uint16_t> keyUsage() const override;
    // The text of the extension's string value; the value's bytes whole when it is not one string.
    boost::optional<std::wstring> subjectSignTool() const override;
    boost::optional<std::wstring> issuerSignTool() const override;
    // A present value that is not-a-date-time when the period's text is no GeneralizedTime.
    boost::optional<boost::posix_time::ptime> privateKeyNotBefore() const override;
    boost::optional<boost::posix_time::ptime> privateKeyNotAfter() const override;
    std::vector<std::string> enhancedKeyUsage() const override;
    boost::optional<std::string> thumbprint() const override;
    bool install(const crypto::IProvider& provider, boost::wstring_view container) const override;

private:
    ssl::X509 x509_;
    // Made with the certificate, so that threads sharing the object never race to fill it.
    const boost::shared_ptr<const crypto::PublicKey> publicKey_;
};

}  // namespace korvo::plugin::ssl
