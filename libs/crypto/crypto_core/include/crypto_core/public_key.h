#pragma once

#include <string>
#include <utility>

namespace korvo::plugin::crypto {

// A subject public key: three byte strings read out of a back end's record without decoding the key, so that keys
// of algorithms no loaded engine or provider knows read all the same. Every back end reads its records into it
// (ssl::toPublicKey, wincrypt::toPublicKey); an empty value is what a missing record reads as.
class PublicKey {
public:
    PublicKey() = default;
    PublicKey(std::string key, std::string algObjId, std::string algParams)
        : key_(std::move(key)), algObjId_(std::move(algObjId)), algParams_(std::move(algParams)) {}

    // Dotted OID of the key's algorithm.
    const std::string& algObjId() const { return algObjId_; }
    // DER of the algorithm identifier's parameters (GOST: the parameter sets); empty when it has none.
    const std::string& algParams() const { return algParams_; }
    // Content of the subject public key bit string, its count of unused bits dropped; for GOST keys the DER OCTET
    // STRING that holds the key.
    const std::string& key() const { return key_; }

    bool operator==(const PublicKey& other) const {
        return key_ == other.key_ && algObjId_ == other.algObjId_ && algParams_ == other.algParams_;
    }
    bool operator!=(const PublicKey& other) const { return !(*this == other); }

private:
    std::string key_;
    std::string algObjId_;
    std::string algParams_;
};

}  // namespace korvo::plugin::crypto
