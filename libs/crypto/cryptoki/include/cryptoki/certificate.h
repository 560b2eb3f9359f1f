#pragma once

#include "crypto_core/i_certificate.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <mutex>
#include <string>

namespace korvo::plugin::cryptoki {

class Device;

// A certificate object on a token: its X.509 fields come from the certificate its data encode (read by the token
// services), its container, providers and installation from the device's token. The token's certificate cache
// shares one object among requests, on any thread.
class Certificate : public crypto::ICertificate {
public:
    // The certificate read from the token's data; an empty one throws.
    Certificate(boost::shared_ptr<Device> device, boost::shared_ptr<crypto::ICertificate> certificate);
    ~Certificate() override;

    const boost::shared_ptr<Device>& device() const { return device_; }

    const cryptoki::Certificate* asCryptoki() const override;
    // No key object: the key stays on the token.
    boost::shared_ptr<crypto::IPrivateKey> privateKey() const override;
    boost::shared_ptr<const crypto::PublicKey> publicKey() const override;
    // The provider of the certificate's device, whatever the argument.
    boost::shared_ptr<crypto::IProvider> provider(bool search) const override;
    // The name of the key pair on the token; asked of the token until it is found, then kept.
    boost::optional<std::wstring> container() const override;
    // The providers of every token device of the session.
    std::set<boost::shared_ptr<crypto::IProvider>> providers(const boost::weak_ptr<Session>& session) const override;
    long version() const override;
    std::string raw() const override;
    std::string issuer() const override;
    std::string subject() const override;
    std::string serialNumber() const override;
    std::string hashAlgorithm() const override;
    std::string signatureAlgorithm() const override;
    std::string friendlyName() const override;
    crypto::CertificateNameInfo issuerNameInfo() const override;
    crypto::CertificateNameInfo subjectNameInfo() const override;
    boost::posix_time::ptime notBefore() const override;
    boost::posix_time::ptime notAfter() const override;
    boost::optional<std::uint16_t> keyUsage() const override;
    boost::optional<std::wstring> subjectSignTool() const override;
    boost::optional<std::wstring> issuerSignTool() const override;
    boost::optional<boost::posix_time::ptime> privateKeyNotBefore() const override;
    boost::optional<boost::posix_time::ptime> privateKeyNotAfter() const override;
    std::vector<std::string> enhancedKeyUsage() const override;
    boost::optional<std::string> thumbprint() const override;
    // Writes the certificate onto its own device under the container name; the provider is not looked at.
    bool install(const crypto::IProvider& provider, boost::wstring_view container) const override;

private:
    boost::shared_ptr<Device> device_;
    boost::shared_ptr<crypto::ICertificate> certificate_;
    // The token's certificate cache hands one object to every request, so the found name is kept under a lock.
    mutable std::mutex containerMutex_;
    mutable boost::optional<std::wstring> container_;
};

}  // namespace korvo::plugin::cryptoki
