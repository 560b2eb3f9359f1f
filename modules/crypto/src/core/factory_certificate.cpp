/*
 * Builds a certificate object straight from the given raw data through the crypto factory, without
 * taking a session.
 */
#include "crypto_module/core_access.h"

#include "crypto_select/crypto_factory.h"

namespace korvo::plugin::module::core {

boost::shared_ptr<crypto::ICertificate> certificate(const std::string& raw) {
    return crypto::CryptoFactory().impl()->certificate(
        crypto::CryptoFactory::Params<crypto::ICertificate>(boost::none, raw));
}

}  // namespace korvo::plugin::module::core
