#pragma once

#include "crypto_core/forward.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

namespace korvo::plugin::crypto {

// What the token back end needs from above the back ends: the X.509 reading of a token's certificate data and the
// user's PIN prompt. The choosers make the product's (crypto::tokenServices()); a token module hands it to its token
// base, so that the token back end links neither the OpenSSL back end nor the PIN dialog.
class TokenServices {
public:
    virtual ~TokenServices();

    // The certificate the data encode (DER as a token stores it, or PEM); throws when they encode none.
    virtual boost::shared_ptr<ICertificate> certificate(boost::string_view data) const = 0;
    // Asks the user's PIN for the PKCS#11 session just opened on the device's slot; true when logged in. The
    // prompt's own errors (locked PIN, cancel) pass through.
    virtual bool login(const cryptoki::Device& device, unsigned long session) const = 0;

protected:
    TokenServices() = default;
    TokenServices(const TokenServices&) = default;
    TokenServices& operator=(const TokenServices&) = default;
};

}  // namespace korvo::plugin::crypto
