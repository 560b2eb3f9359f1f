#include "crypto_module.h"

#include "shared/config.h"

namespace korvo::plugin::module {

Crypto::Crypto() = default;

Crypto::~Crypto() = default;

ICrypto* Crypto::asCrypto() {
    return this;
}

IHandler* Crypto::asHandler() {
    return this;
}

std::string Crypto::type() const {
    return config_ ? config_->format.type : std::string();
}

IHandler::MethodRegistry Crypto::methodRegistry() const {
    return {};
}

}  // namespace korvo::plugin::module
