#include "wincrypt/password_prompt.h"

#include "process/crypto_exception.h"
#include "process/exception.h"

#include <boost/log/trivial.hpp>

namespace korvo::plugin::wincrypt {

bool unlockContainer(const crypto::ContainerPasswordPrompt* prompt,
                     const crypto::ContainerPasswordPrompt::Request& request) {
    if (prompt == nullptr) {
        // Nobody can be asked: the container stays shut rather than being used without its password.
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: no container password prompt";
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::AccessDenied));
    }
    return prompt->unlock(request);
}

}  // namespace korvo::plugin::wincrypt
