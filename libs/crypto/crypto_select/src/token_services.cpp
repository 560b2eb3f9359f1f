#include "crypto_select/token_services.h"

#include "crypto_select/token_auth_handle.h"

#include "ssl/certificate.h"
#include "ui/login.h"

#include <boost/make_shared.hpp>

#include <memory>
#include <string_view>

namespace korvo::plugin::crypto {
namespace {

class ProductTokenServices final : public TokenServices {
public:
    boost::shared_ptr<ICertificate> certificate(boost::string_view data) const override {
        return boost::make_shared<ssl::Certificate>(std::string_view(data.data(), data.size()));
    }

    bool login(const cryptoki::Device& device, unsigned long session) const override {
        return ui::login(std::make_shared<TokenAuthHandle>(TokenAuthHandle::Params(session, device))) == 0;
    }
};

}  // namespace

const TokenServices& tokenServices() {
    // Never destroyed: token modules may still log in while static objects are torn down.
    static const auto* const services = new ProductTokenServices();
    return *services;
}

}  // namespace korvo::plugin::crypto
