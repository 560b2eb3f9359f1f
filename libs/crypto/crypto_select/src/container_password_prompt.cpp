#include "crypto_select/container_password_prompt.h"

#include "crypto_select/wincrypt_auth_handle.h"
#include "ui/login.h"

#include <memory>

namespace korvo::plugin::crypto {
namespace {

class ProductContainerPasswordPrompt final : public ContainerPasswordPrompt {
public:
    bool unlock(const Request& request) const override {
        const auto handle = std::make_shared<WincryptAuthHandle>(
            WincryptAuthHandle::Params(request.session, request.certificate, request.context, request.container));
        return !handle->supportAuthentication() || ui::login(handle) == 0;
    }
};

}  // namespace

const ContainerPasswordPrompt& containerPasswordPrompt() {
    // Never destroyed: a key may still be opened while static objects are torn down.
    static const auto* const prompt = new ProductContainerPasswordPrompt();
    return *prompt;
}

}  // namespace korvo::plugin::crypto
