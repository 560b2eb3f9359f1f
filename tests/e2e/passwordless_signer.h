#pragma once

#include "crypto_host.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace korvo::plugin::e2e {

// A key that signs without a password prompt, and its certificate. Every CSP but those of the Signal-COM family asks
// for the container's password before it signs, and a staged host has nobody to answer; the Signal-COM CSP keeps no
// password of its own.
struct PasswordlessSigner {
    static constexpr char provider[] = "Signal-COM GOST R 34.10-2012 (256) Cryptographic Provider";
    static constexpr char container[] = "e2e-signer";
    boost::filesystem::path certificate;  // PEM, installed in "my" and linked to its container
    boost::filesystem::path authority;    // PEM of its issuer, in "root": openssl's trust anchor
    std::string thumbprint;               // upper-case SHA-1 hex of the certificate
};

// Stops the host, has the stand-in list the Signal-COM CSP first for type 80 (the back end keeps the first CSP of a
// type), makes the signer's key and certificate there (issued by an authority of its own), puts the token engine
// beside the host for time stamps, and starts the host again on its port with its own connection. Throws, with the
// host's console, when the host does not listen.
PasswordlessSigner makePasswordlessSigner(CryptoHost& host);

}  // namespace korvo::plugin::e2e
