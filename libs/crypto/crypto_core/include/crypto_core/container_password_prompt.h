#pragma once

#include "crypto_core/forward.h"

#include <boost/weak_ptr.hpp>

#include <string>

namespace korvo::plugin::crypto {

// What the CryptoAPI back end needs from above the back ends to open a key container: the user's password for it.
// The product's (korvo_crypto_password_prompt) asks through the PIN prompt; the choosers give it to the back end's
// certificates, stores and providers they make, so that the back end links no dialog.
class ContainerPasswordPrompt {
public:
    // One container just opened in a provider context.
    struct Request {
        // The session whose PIN cache serves the password.
        boost::weak_ptr<Session> session;
        // Not owned: the certificate whose key the container holds; its serial number keys the cache and its
        // container names the prompt when `container` is empty.
        const ICertificate* certificate = nullptr;
        // The provider context (HCRYPTPROV) each password is presented to.
        unsigned long context = 0;
        // UTF-8; a container file is shown by its file name alone.
        std::string container;
    };

    virtual ~ContainerPasswordPrompt();

    // True when the container is open: its CSP keeps no password of its own, or the user gave the right one. The
    // prompt's own errors (cancel, too many wrong passwords) pass through.
    virtual bool unlock(const Request& request) const = 0;

protected:
    ContainerPasswordPrompt() = default;
    ContainerPasswordPrompt(const ContainerPasswordPrompt&) = default;
    ContainerPasswordPrompt& operator=(const ContainerPasswordPrompt&) = default;
};

}  // namespace korvo::plugin::crypto
