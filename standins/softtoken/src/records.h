#pragma once

// The soft token's records as they are stored under the root, and the one error type of its internals.

#include "softtoken/gost_pkcs11.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace softtoken {

using Bytes = std::vector<unsigned char>;

// A failure inside the soft token, carrying the PKCS#11 value that the entry point answers and a text for the
// admin tool.
class Failure : public std::runtime_error {
public:
    Failure(CK_RV rv, const std::string& what) : std::runtime_error(what), rv_(rv) {}
    CK_RV rv() const noexcept { return rv_; }

private:
    CK_RV rv_;
};

struct Version {
    CK_BYTE major = 2;
    CK_BYTE minor = 0;
};

// One PIN: a salted PBKDF2 hash (empty when no PIN is set), the try limit and the tries left.
struct PinRecord {
    Bytes salt;
    Bytes hash;
    CK_ULONG limit = 10;
    CK_ULONG left = 10;

    bool isSet() const { return !hash.empty(); }
};

// One token: its texts as raw bytes without padding, versions, mechanism list, PINs and the next object handle.
struct TokenRecord {
    Bytes label;
    Bytes manufacturer;
    Bytes model;
    Bytes serial;
    Version hardware;
    Version firmware;
    std::vector<CK_MECHANISM_TYPE> mechanisms;
    PinRecord user;
    PinRecord so;
    CK_OBJECT_HANDLE nextHandle = 1;
};

// An object's attributes, raw bytes by type.
using Attributes = std::map<CK_ATTRIBUTE_TYPE, Bytes>;

// Handles of this process's session objects have this bit set; token objects never do.
constexpr CK_OBJECT_HANDLE sessionObjectBit = 0x80000000UL;

// The mechanisms a new token offers, in this order.
inline const std::vector<CK_MECHANISM_TYPE>& defaultMechanisms() {
    static const std::vector<CK_MECHANISM_TYPE> mechanisms = {CKM_GOSTR3410_KEY_PAIR_GEN,
                                                              CKM_GOSTR3410,
                                                              CKM_GOSTR3411,
                                                              gost::CKM_GOSTR3410_512_KEY_PAIR_GEN,
                                                              gost::CKM_GOSTR3410_512,
                                                              gost::CKM_GOSTR3411_2012_256,
                                                              gost::CKM_GOSTR3411_2012_512,
                                                              CKM_SHA256};
    return mechanisms;
}

}  // namespace softtoken
