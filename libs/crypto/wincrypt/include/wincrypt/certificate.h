#pragma once

#include "crypto_core/i_certificate.h"
#include "wincrypt/scoped_handle.h"

#include <wincrypt_abi/capi_abi.h>

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <mutex>

namespace korvo::plugin::wincrypt {

// A certificate context of the CryptoAPI library: every field read from the context, and the link to the CSP and
// key container that hold its private key. Field operations never raise; a field the certificate lacks, or one
// the library reports with a length outside 2 to 102 400 bytes, gives an empty result.
class Certificate : public crypto::ICertificate {
public:
    // Takes over one reference to the context: pass a duplicate of a context kept elsewhere. A null context gives
    // a certificate whose fields are all empty. `prompt` (not owned, outliving the certificate and whatever it makes)
    // asks for the password of the key's container; without one no container that needs a password opens.
    explicit Certificate(PCCERT_CONTEXT context, const crypto::ContainerPasswordPrompt* prompt = nullptr);
    // A context made from encoded data: ApplicationException 20006 for empty data, CryptoException 30040 for a PEM
    // text without a body, SystemException when the library refuses the bytes; base64 errors pass through. Every
    // format but PEM is read as binary.
    Certificate(boost::string_view data, const Format& format, const crypto::ContainerPasswordPrompt* prompt = nullptr);
    // PEM when the data looks like PEM or base64, else DER.
    explicit Certificate(boost::string_view data, const crypto::ContainerPasswordPrompt* prompt = nullptr);
    ~Certificate() override;

    // The context, owned by this object; null for a certificate made without one.
    PCCERT_CONTEXT context() const { return context_.get(); }
    // The container password prompt it was made with, handed on to its key, its provider and their copies.
    const crypto::ContainerPasswordPrompt* passwordPrompt() const { return prompt_; }
    // Stores the key-provider link: the container, the provider's name and type, the key-exchange key. False for an
    // empty container name or when the library refuses.
    bool link(const crypto::IProvider& provider, boost::wstring_view container) const;

    const Certificate* asWincrypt() const override;
    // The key of the certificate's container, proven by a trial signature and kept; CryptoException 30001 when none
    // can be had, the password prompt's own errors (a cancel) unchanged.
    boost::shared_ptr<crypto::IPrivateKey> privateKey() const override;
    boost::shared_ptr<const crypto::PublicKey> publicKey() const override;
    // The CSP of the stored key-provider link; without a link and with `search`, the installed CSP whose maker a
    // sign tool names and that serves the key's algorithm. Kept once found.
    boost::shared_ptr<crypto::IProvider> provider(bool search) const override;
    // The container of the key-provider link; none without a link or a container name in it.
    boost::optional<std::wstring> container() const override;
    // The CSP of the key, else every provider-table row whose maker the subject's sign tool names.
    std::set<boost::shared_ptr<crypto::IProvider>> providers(const boost::weak_ptr<Session>& session) const override;
    long version() const override;
    std::string raw() const override;
    // The name as the library writes it in OID form ("2.5.4.3=Alpha; 2.5.4.10=Test"), in CP1251; a character
    // CP1251 lacks becomes "?".
    std::string issuer() const override;
    std::string subject() const override;
    // The library's bytes, least significant first; a one-byte serial is a serial.
    std::string serialNumber() const override;
    std::string hashAlgorithm() const override;
    std::string signatureAlgorithm() const override;
    // UTF-8.
    std::string friendlyName() const override;
    // The eleven attributes the system reads, each with a value, empty when the name lacks it.
    crypto::CertificateNameInfo issuerNameInfo() const override;
    crypto::CertificateNameInfo subjectNameInfo() const override;
    boost::posix_time::ptime notBefore() const override;
    boost::posix_time::ptime notAfter() const override;
    boost::optional<std::uint16_t> keyUsage() const override;
    // The extension's text; the value's bytes read as UTF-8 when it is no string (the issuer's tool is a sequence).
    boost::optional<std::wstring> subjectSignTool() const override;
    boost::optional<std::wstring> issuerSignTool() const override;
    boost::optional<boost::posix_time::ptime> privateKeyNotBefore() const override;
    boost::optional<boost::posix_time::ptime> privateKeyNotAfter() const override;
    std::vector<std::string> enhancedKeyUsage() const override;
    boost::optional<std::string> thumbprint() const override;
    // Stores the certificate with the key-exchange key of the provider's container and links it there, asking for the
    // container's password first when the CSP keeps one; false for an empty container name or one the library cannot
    // open, SystemException when the password is refused or the library refuses the key or the update; the prompt's
    // own errors (a cancel) pass through.
    bool install(const crypto::IProvider& provider, boost::wstring_view container) const override;

private:
    const CERT_INFO* info() const;

    CertificateContext context_;
    const crypto::ContainerPasswordPrompt* const prompt_;
    // Read from the context at construction, so that threads sharing the object never race to fill it.
    const boost::shared_ptr<const crypto::PublicKey> publicKey_;
    // Guards the caches that the key-holder operations fill on first use.
    mutable std::mutex cacheMutex_;
    mutable boost::shared_ptr<crypto::IProvider> provider_;
    mutable boost::shared_ptr<crypto::IPrivateKey> privateKey_;
};

}  // namespace korvo::plugin::wincrypt
