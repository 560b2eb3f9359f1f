#pragma once

#include "crypto_core/i_csr_creator.h"

namespace korvo::plugin::cryptoki {

// A certificate request for a new key pair made on the token of the parameters' provider: the pair is generated
// under the container name after the user's PIN login, and the token's services build and sign the request with it
// (the OpenSSL back end through the token engine).
class CsrCreator : public crypto::ICsrCreator {
public:
    // Null parameters give a null result. "Crypto" 30011 for a provider without a device, 30017 for a failed login or a
    // device of a module that is no token base, 30016 for a token without mechanisms, 30007 and 30008 for the parameter
    // set, 30020 when the token cannot generate that pair; SslException 50016 when the engine cannot take the new pair,
    // which is then destroyed, so that no request means no key left behind.
    boost::shared_ptr<Result> operator()(const boost::shared_ptr<crypto::CsrCreatorParams>& params) const override;
    ~CsrCreator() override;
};

}  // namespace korvo::plugin::cryptoki
