#pragma once

// The GOST extension of PKCS#11 as the supported tokens implement it: vendor-defined constants, and the DER
// encodings (tag 06, length, content) of the object identifiers that travel in mechanism parameters and key
// attributes. Standard types and constants come from p11-kit's header, as the product includes it.

#include "cryptoki_abi/pkcs11.h"

#include <cstddef>

namespace softtoken::gost {

constexpr CK_KEY_TYPE CKK_GOSTR3410_512 = 0xD4321003UL;
constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_512_KEY_PAIR_GEN = 0xD4321005UL;
constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_512 = 0xD4321006UL;
constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_2012_256 = 0xD4321012UL;
constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_2012_512 = 0xD4321013UL;

// A DER-encoded object identifier.
struct DerOid {
    const unsigned char* data;
    std::size_t size;
};

template <std::size_t N>
constexpr DerOid derOid(const unsigned char (&bytes)[N]) {
    return DerOid{bytes, N};
}

// Digest parameters: GOST R 34.11-94 with the CryptoPro parameters, GOST R 34.11-2012 256 and 512 bits.
inline constexpr unsigned char digest94Der[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};
inline constexpr unsigned char digest2012_256Der[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
inline constexpr unsigned char digest2012_512Der[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x03};

// Public-key algorithms: GOST R 34.10-2001, GOST R 34.10-2012 256 and 512 bits.
inline constexpr unsigned char algorithm2001Der[] = {0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x13};
inline constexpr unsigned char algorithm2012_256Der[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01};
inline constexpr unsigned char algorithm2012_512Der[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02};

// Key parameter sets: TC 26 256-bit A-D, TC 26 512-bit A-C, CryptoPro A-C and the CryptoPro exchange sets XA, XB.
inline constexpr unsigned char paramSetTc26_256A[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01};
inline constexpr unsigned char paramSetTc26_256B[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x02};
inline constexpr unsigned char paramSetTc26_256C[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x03};
inline constexpr unsigned char paramSetTc26_256D[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x04};
inline constexpr unsigned char paramSetTc26_512A[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01};
inline constexpr unsigned char paramSetTc26_512B[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x02};
inline constexpr unsigned char paramSetTc26_512C[] = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x03};
inline constexpr unsigned char paramSetCryptoProA[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
inline constexpr unsigned char paramSetCryptoProB[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02};
inline constexpr unsigned char paramSetCryptoProC[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x03};
inline constexpr unsigned char paramSetCryptoProXA[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x00};
inline constexpr unsigned char paramSetCryptoProXB[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x01};

// One key parameter set a token generates keys for, with the gost engine's code for it.
struct ParamSet {
    DerOid der;
    const char* dotted;
    const char* engineCode;
    bool wide;  // a 512-bit set
};

inline constexpr ParamSet paramSets[] = {
    {derOid(paramSetTc26_256A), "1.2.643.7.1.2.1.1.1", "TCA", false},
    {derOid(paramSetTc26_256B), "1.2.643.7.1.2.1.1.2", "TCB", false},
    {derOid(paramSetTc26_256C), "1.2.643.7.1.2.1.1.3", "TCC", false},
    {derOid(paramSetTc26_256D), "1.2.643.7.1.2.1.1.4", "TCD", false},
    {derOid(paramSetCryptoProA), "1.2.643.2.2.35.1", "A", false},
    {derOid(paramSetCryptoProB), "1.2.643.2.2.35.2", "B", false},
    {derOid(paramSetCryptoProC), "1.2.643.2.2.35.3", "C", false},
    {derOid(paramSetCryptoProXA), "1.2.643.2.2.36.0", "XA", false},
    {derOid(paramSetCryptoProXB), "1.2.643.2.2.36.1", "XB", false},
    {derOid(paramSetTc26_512A), "1.2.643.7.1.2.1.2.1", "A", true},
    {derOid(paramSetTc26_512B), "1.2.643.7.1.2.1.2.2", "B", true},
    {derOid(paramSetTc26_512C), "1.2.643.7.1.2.1.2.3", "C", true},
};

}  // namespace softtoken::gost
