#pragma once

#include "crypto_core/i_public_key.h"

#include <wincrypt/capi_abi.h>

#include <string>

namespace korvo::plugin::wincrypt {

class Buffer;

// The CERT_PUBLIC_KEY_INFO an export wrote; null when the result is too short for one or a pointer of it (the OID
// text, the parameters, the key bits) leaves the result.
const CERT_PUBLIC_KEY_INFO* exportedPublicKeyInfo(const Buffer& exported);

// A subject public key as the library's CERT_PUBLIC_KEY_INFO holds it, copied out of the record.
class PublicKey : public crypto::IPublicKey {
public:
    // A null record gives three empty texts.
    explicit PublicKey(const CERT_PUBLIC_KEY_INFO* info);
    ~PublicKey() override;

    // Dotted OID of the key's algorithm.
    const std::string& algObjId() const override;
    // DER of the algorithm's parameters; empty when it has none.
    const std::string& algParams() const override;
    // The bytes of the public-key bit string (its count of unused bits is dropped); for GOST keys the DER OCTET
    // STRING that holds the key, as OpenSSL reads it too.
    const std::string& key() const override;

private:
    std::string algObjId_;
    std::string algParams_;
    std::string key_;
};

}  // namespace korvo::plugin::wincrypt
