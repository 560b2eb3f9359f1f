#pragma once

#include "crypto_core/i_csr_creator.h"

namespace korvo::plugin::wincrypt {

// Makes a new key container in a CSP, a key-exchange key pair in it and a PKCS#10 request for the new key, signed
// with it. The container stays in the CSP whatever happens after it was made.
class CsrCreator : public crypto::ICsrCreator {
public:
    CsrCreator();
    ~CsrCreator() override;

    // Empty for empty parameters; otherwise the base64 DER request, the container's name, the public key's bits
    // and whether the key may be exported.
    boost::shared_ptr<Result> operator()(const boost::shared_ptr<crypto::CsrCreatorParams>& params) const override;
};

}  // namespace korvo::plugin::wincrypt
