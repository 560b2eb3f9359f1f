#pragma once

#include "crypto_core/i_public_key.h"

#include <openssl/types.h>

#include <string>

namespace korvo::plugin::ssl {

// The subject public key of an X.509 certificate, read without decoding the key itself, so that keys of
// algorithms no loaded engine or provider knows (GOST without the gost engine) read all the same.
class PublicKey : public crypto::IPublicKey {
public:
    explicit PublicKey(const x509_st* certificate);
    explicit PublicKey(const X509_pubkey_st* info);
    ~PublicKey() override;

    // Dotted OID of the key's algorithm.
    const std::string& algObjId() const override;
    // DER of the algorithm identifier's parameters (GOST: the parameter sets), empty when it has none.
    const std::string& algParams() const override;
    // Content of the subject public key bit string; for GOST keys the DER OCTET STRING that holds the key.
    const std::string& key() const override;

private:
    std::string algObjId_;
    std::string algParams_;
    std::string key_;
};

}  // namespace korvo::plugin::ssl
