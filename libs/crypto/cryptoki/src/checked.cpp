#include "cryptoki/checked.h"

#include "process/cryptoki_exception.h"

#include <boost/throw_exception.hpp>

namespace korvo::plugin::cryptoki {

void check(CK_RV rv, const boost::source_location& site) {
    using exception::CryptokiException;
    if (exception::isErrorCode(rv)) {
        boost::throw_exception(CryptokiException(CryptokiException::fromPKCS11(rv)), site);
    }
}

bool tokenGone(const exception::CryptokiException& e) {
    using exception::CryptokiException;
    const int code = e.code().value();
    // The back end closes only the sessions it opened; one closed under it went with its token.
    return code == CryptokiException::fromPKCS11(CKR_TOKEN_NOT_PRESENT) ||
           code == CryptokiException::fromPKCS11(CKR_SLOT_ID_INVALID) ||
           code == CryptokiException::fromPKCS11(CKR_DEVICE_REMOVED) ||
           code == CryptokiException::fromPKCS11(CKR_SESSION_HANDLE_INVALID) ||
           code == CryptokiException::fromPKCS11(CKR_SESSION_CLOSED);
}

}  // namespace korvo::plugin::cryptoki
