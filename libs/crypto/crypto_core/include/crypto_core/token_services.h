#pragma once

#include "crypto_core/forward.h"
#include "crypto_core/signed_attribute.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin::crypto {

// What the token back end needs from above the back ends: the X.509 reading of a token's certificate data, the
// user's PIN prompt, and the certificate request and the CMS signature signed on the token. The choosers make the
// product's (crypto::tokenServices()); a token module hands it to its token base, so that the token back end links
// neither the OpenSSL back end nor the PIN dialog.
class TokenServices {
public:
    virtual ~TokenServices();

    // The certificate the data encode (DER as a token stores it, or PEM); throws when they encode none.
    virtual boost::shared_ptr<ICertificate> certificate(boost::string_view data) const = 0;
    // Asks the user's PIN for the PKCS#11 session just opened on the device's slot; true when logged in. The
    // prompt's own errors (locked PIN, cancel) pass through.
    virtual bool login(const cryptoki::Device& device, unsigned long session) const = 0;
    // The PKCS#10 request (DER) for the parameters, built and signed through the token engine with the key pair just
    // generated in the library's logged-in session; never empty. SslException 50016 when the engine cannot take the
    // pair, the request builder's own errors otherwise, 50018 when it yields nothing.
    virtual std::string request(cryptoki::ICryptoki& library, unsigned long session, unsigned long privateKey,
                                unsigned long publicKey, const boost::shared_ptr<CsrCreatorParams>& params) const = 0;
    // The CMS SignedData (DER) over the data, the data inside or left out (`detached`), built by the OpenSSL back end
    // with the certificate and the key pair of the library's logged-in session wrapped by the token engine; the
    // attributes become signed attributes in their order. SslException 50007 when the engine cannot take the pair,
    // the CMS builder's own errors otherwise.
    virtual std::unique_ptr<std::stringstream> sign(cryptoki::ICryptoki& library, unsigned long session,
                                                    unsigned long privateKey, unsigned long publicKey,
                                                    const ICertificate& certificate, std::istream& data, bool detached,
                                                    const std::vector<SignedAttribute>& attributes) const = 0;

protected:
    TokenServices() = default;
    TokenServices(const TokenServices&) = default;
    TokenServices& operator=(const TokenServices&) = default;
};

}  // namespace korvo::plugin::crypto
