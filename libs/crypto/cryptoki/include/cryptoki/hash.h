#pragma once

#include "crypto_core/i_hash.h"
#include "cryptoki_abi/pkcs11.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <map>
#include <string>

namespace korvo::plugin::crypto {
class ICertificate;
}  // namespace korvo::plugin::crypto

namespace korvo::plugin::cryptoki {

class Device;

namespace constant {
// The DER-encoded digest OIDs that the GOST mechanisms take as their parameter. Constants, not objects made at
// start-up: tables of other sources point into them whatever order the sources are initialised in.
inline constexpr boost::string_view parameters_gost_r3411_1994{"\x06\x07\x2A\x85\x03\x02\x02\x1E\x01", 9};
inline constexpr boost::string_view parameters_gost_r3411_2012_256{"\x06\x08\x2A\x85\x03\x07\x01\x01\x02\x02", 10};
inline constexpr boost::string_view parameters_gost_r3411_2012_512{"\x06\x08\x2A\x85\x03\x07\x01\x01\x02\x03", 10};
}  // namespace constant

namespace internal {
// The digest mechanism of each hash algorithm OID (the parameter points into the constants above).
extern const std::map<std::string, CK_MECHANISM> hash_mechanisms;
// The raw signature mechanism (no parameter) that signs a digest of each hash algorithm OID.
extern const std::map<std::string, CK_MECHANISM_TYPE> signature_mechanisms;
}  // namespace internal

// A GOST R 34.11 digest computed on the token, signed there with the certificate's private key when a certificate
// is given. Made per request; create once, then sign.
class Hash : public crypto::IHash {
public:
    Hash(boost::shared_ptr<Device> device, boost::shared_ptr<crypto::ICertificate> certificate,
         boost::string_view algorithm);
    ~Hash() override;

    // The digest as the token returns it; with a certificate, also signs it after the user's PIN login. "Crypto"
    // 30020 for a mechanism the token lacks, 30019 for a certificate not on the token, 30017 for a failed login,
    // 30002 and 30001 for missing keys, 30011 when the token's library cannot be reached.
    std::string create(std::istream& data) override;
    // The signature of the last create, least significant byte first as GOST signature values travel; empty when
    // create did not sign.
    std::string sign() override;
    // Tokens do not verify: always false.
    bool verify(boost::string_view signature) override;

private:
    boost::shared_ptr<Device> device;
    boost::shared_ptr<crypto::ICertificate> certificate;
    std::string digest;
    std::string signature;
    std::string algorithm;
};

}  // namespace korvo::plugin::cryptoki
