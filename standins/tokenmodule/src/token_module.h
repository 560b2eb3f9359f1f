#pragma once

#include "cryptoki/token.h"

#include "shared/modules/module.h"
#include "shared/modules/token.h"

#include <QObject>

#include <atomic>
#include <string>

namespace tokenmodule {

// The body of the three stand-in token modules: a module whose token role is the product's token base over the soft
// token library. The plug-in class of each type (generated from token_module_plugin.h.in) starts the watch as the last
// step of its constructor and stops it first in its destructor, so the watch never calls into a half-made or
// half-destroyed object.
class TokenModule : public korvo::plugin::module::Module, private korvo::plugin::cryptoki::Token {
    Q_OBJECT
    Q_INTERFACES(korvo::plugin::module::IToken)
public:
    explicit TokenModule(std::string type);
    ~TokenModule() override;

    korvo::plugin::module::IToken* asToken() override;
    // The configuration the host took the module into service with: the crypto core finds a token's device store
    // by the module's type in it.
    boost::shared_ptr<korvo::plugin::format::Config> configImpl() const override;

protected:
    using Token::initialize;
    using Token::stopDetection;

private:
    boost::weak_ptr<korvo::plugin::Session> session() const override;
    // A new interface over the soft token library on every call; the first one that cannot load it logs why.
    boost::shared_ptr<korvo::plugin::cryptoki::ICryptoki> createCryptoki() const override;
    // The product's: certificates read with OpenSSL, the PIN asked for in the PIN dialog.
    const korvo::plugin::crypto::TokenServices& services() const override;

    std::string type_;
    mutable std::atomic<bool> warned_{false};
};

}  // namespace tokenmodule
