#pragma once

#include "cryptoki_abi/pkcs11.h"

#include <boost/assert/source_location.hpp>

namespace korvo::plugin::cryptoki {

namespace exception {
class CryptokiException;
}  // namespace exception

// Throws CryptokiException for a PKCS#11 return value that counts as an error (anything but CKR_OK), with the
// given throw site; calls whose other values mean something else test for those first.
void check(CK_RV rv, const boost::source_location& site);

// Whether the error says that the token has left its slot (taken out, reader unplugged) since it was listed.
bool tokenGone(const exception::CryptokiException& e);

}  // namespace korvo::plugin::cryptoki

// The checked form of a PKCS#11 call's result, thrown from the calling line.
#define KORVO_CRYPTOKI_CHECK(rv) \
    ::korvo::plugin::cryptoki::check((rv), ::boost::source_location(__FILE__, __LINE__, __func__))
