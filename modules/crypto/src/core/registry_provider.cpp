/*
 * Looks names up for a session: the registry gives the provider, the token layer the device.
 */
#include "crypto_module/core_access.h"

#include "crypto_core/crypto_registry.h"
#include "cryptoki/token.h"

namespace korvo::plugin::module::core {

boost::shared_ptr<crypto::IProvider> provider(const boost::weak_ptr<Session>& session, const std::string& name) {
    return crypto::CryptoRegistry(session).provider(name);
}

// Runs the full tokenDevice lookup and keeps only whether a device came back.
bool tokenProvider(const boost::weak_ptr<Session>& session, const std::string& name) {
    return static_cast<bool>(tokenDevice(session, name));
}

boost::shared_ptr<cryptoki::Device> tokenDevice(const boost::weak_ptr<Session>& session, const std::string& name) {
    return cryptoki::Token::provider(session, name);
}

}  // namespace korvo::plugin::module::core
