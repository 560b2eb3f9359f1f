#include "cryptoki/checked.h"

#include "crypto_errors/cryptoki_exception.h"

#include <boost/throw_exception.hpp>

namespace korvo::plugin::cryptoki {

void check(CK_RV rv, const boost::source_location& site) {
    using exception::CryptokiException;
    if (exception::isErrorCode(rv)) {
        boost::throw_exception(CryptokiException(CryptokiException::fromPKCS11(rv)), site);
    }
}

}  // namespace korvo::plugin::cryptoki
