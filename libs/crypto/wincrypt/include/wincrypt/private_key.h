#pragma once

#include "crypto_core/i_certificate.h"
#include "crypto_core/i_private_key.h"

#include <wincrypt_abi/capi_abi.h>

#include <boost/shared_ptr.hpp>

#include <istream>
#include <ostream>
#include <vector>

namespace korvo::plugin::wincrypt {

// The private key of a certificate in a CSP key container: constructing one opens the key's provider context and
// asks for the container's password when the CSP keeps one; `sign` streams a CMS SignedData message over the data
// through the library's message functions, with the request's signed attributes and a signing time.
class PrivateKey : public crypto::IPrivateKey {
public:
    // The container's password is asked for through `prompt` (not owned), by default the certificate's own.
    // ApplicationException 20003 when the user cancelled, CryptoException 30047 for a CSP of the wrong type,
    // SystemException for any other refusal; the errors of the password prompt pass through. A certificate of
    // another back end leaves the key empty (prov() 0), and signing with it writes nothing.
    explicit PrivateKey(const boost::shared_ptr<crypto::ICertificate>& certificate);
    PrivateKey(const boost::shared_ptr<crypto::ICertificate>& certificate,
               const crypto::ContainerPasswordPrompt* prompt);
    ~PrivateKey() override;

    boost::shared_ptr<crypto::ICertificate> certificate() const override;
    // The CSP and container of the open context; empty without a key.
    boost::shared_ptr<crypto::IProvider> provider() const override;
    // Streams the message to `out` in blocks of 4096 bytes: flags 0 attached, 4 (CMSG_DETACHED_FLAG) detached;
    // the DER format declares the content's length (the input must be seekable), any other streams indefinite
    // lengths. A first attempt that fails for any reason but a cancel is repeated once with the signature key, from
    // the start of both streams; the output then holds only the second attempt. True when something was written.
    bool sign(std::istream& data, std::ostream& out, unsigned long flags, crypto::ICertificate::Format format,
              const std::vector<crypto::SignedAttribute>& attributes) const override;

    // The provider context, owned by this key; 0 without a key.
    ::HCRYPTPROV prov() const { return prov_; }
    // AT_KEYEXCHANGE or AT_SIGNATURE as the library reported it, AT_SIGNATURE for good after a retry.
    DWORD keySpec() const { return keySpec_; }

private:
    bool signImpl(std::istream& data, std::ostream& out, unsigned long flags, crypto::ICertificate::Format format,
                  const std::vector<crypto::SignedAttribute>& attributes) const;

    boost::shared_ptr<crypto::ICertificate> certificate_;
    ::HCRYPTPROV prov_ = 0;
    mutable DWORD keySpec_ = 0;
};

}  // namespace korvo::plugin::wincrypt
