/*
 * Answers which keys, parameter sets and hashes a provider supports, from two constant tables. A
 * provider type is mapped to a key family, and the family selects the row of kFamilies that the
 * checks consult; kHashes describes digests by ALG_ID and OID. The pointers and references
 * returned lead into these tables, so they stay valid until the program ends and are not to be
 * freed.
 */
#include "algorithms.h"

#include <openssl/obj_mac.h>

namespace capi_standin {
namespace {

// Must stay above kFamilies: objects in one source file are initialised in order of definition,
// and the rows copy this list while they are built.
const std::vector<std::string> kCryptoProSets = {"1.2.643.2.2.35.1", "1.2.643.2.2.35.2", "1.2.643.2.2.35.3",
                                                 "1.2.643.2.2.36.0", "1.2.643.2.2.36.1"};

// Gives nine sets: the five shared with the 2001 family, then four that only the 2012-256 row
// accepts.
std::vector<std::string> gost2012ShortSets() {
    std::vector<std::string> sets = kCryptoProSets;
    for (const char* tc26 :
         {"1.2.643.7.1.2.1.1.1", "1.2.643.7.1.2.1.1.2", "1.2.643.7.1.2.1.1.3", "1.2.643.7.1.2.1.1.4"}) {
        sets.emplace_back(tc26);
    }
    return sets;
}

// The RSA row must stay fourth, because familyInfo falls back to index 3. signatureSize counts
// bytes but the algorithm entries count bits, so the 64-byte signature of a 2001 key goes with the
// 512 listed for it.
const FamilyInfo kFamilies[] = {
    {KeyFamily::Gost2001,
     "1.2.643.2.2.19",
     NID_id_GostR3410_2001,
     CALG_GR3410EL,
     64,
     kCryptoProSets,
     "1.2.643.2.2.36.0",
     {{CALG_GR3411, 256, "GOST R 34.11-94"},
      {CALG_GR3410EL, 512, "GOST R 34.10-2001"},
      {CALG_DH_EL_SF, 512, "DH 34.10-2001"},
      {CALG_G28147, 256, "GOST 28147-89"},
      {CALG_SHA1, 160, "SHA-1"}}},
    {KeyFamily::Gost2012_256,
     "1.2.643.7.1.1.1.1",
     NID_id_GostR3410_2012_256,
     CALG_GR3410_12_256,
     64,
     gost2012ShortSets(),
     "1.2.643.2.2.36.0",
     {{CALG_GR3411_2012_256, 256, "GOST R 34.11-2012 256"},
      {CALG_GR3411, 256, "GOST R 34.11-94"},
      {CALG_GR3410_12_256, 512, "GOST R 34.10-2012 256"},
      {CALG_DH_GR3410_12_256_SF, 512, "DH 34.10-2012 256"},
      {CALG_G28147, 256, "GOST 28147-89"},
      {CALG_SHA1, 160, "SHA-1"},
      {CALG_GR3411_HMAC, 256, "HMAC GOST 28147-89"}}},
    {KeyFamily::Gost2012_512,
     "1.2.643.7.1.1.1.2",
     NID_id_GostR3410_2012_512,
     CALG_GR3410_12_512,
     128,
     {"1.2.643.7.1.2.1.2.1", "1.2.643.7.1.2.1.2.2", "1.2.643.7.1.2.1.2.3"},
     "1.2.643.7.1.2.1.2.1",
     {{CALG_GR3411_2012_512, 512, "GOST R 34.11-2012 512"},
      {CALG_GR3411_2012_256, 256, "GOST R 34.11-2012 256"},
      {CALG_GR3411, 256, "GOST R 34.11-94"},
      {CALG_GR3410_12_512, 1024, "GOST R 34.10-2012 512"},
      {CALG_DH_GR3410_12_512_SF, 1024, "DH 34.10-2012 512"},
      {CALG_G28147, 256, "GOST 28147-89"},
      {CALG_SHA1, 160, "SHA-1"},
      {CALG_GR3411_HMAC, 256, "HMAC GOST 28147-89"}}},
    {KeyFamily::RsaOnly,
     nullptr,
     0,
     0,
     0,
     {},
     nullptr,
     {{CALG_SHA1, 160, "SHA-1"},
      {CALG_MD5, 128, "MD5"},
      {CALG_RSA_SIGN, 2048, "RSA_SIGN"},
      {CALG_RSA_KEYX, 2048, "RSA_KEYX"},
      {CALG_AES_256, 256, "AES 256"}}},
};

// A row has one source: a non-zero nid, or nid 0 with a name to fetch. The SHA-2 rows are in no
// family's algorithm list, so hashInfo finds them but providerHashes refuses them.
const HashInfo kHashes[] = {
    {CALG_GR3411, "1.2.643.2.2.9", NID_id_GostR3411_94, nullptr, 32},
    {CALG_GR3411_2012_256, "1.2.643.7.1.1.2.2", NID_id_GostR3411_2012_256, nullptr, 32},
    {CALG_GR3411_2012_512, "1.2.643.7.1.1.2.3", NID_id_GostR3411_2012_512, nullptr, 64},
    {CALG_SHA1, "1.3.14.3.2.26", 0, "SHA1", 20},
    {CALG_MD5, "1.2.840.113549.2.5", 0, "MD5", 16},
    {CALG_SHA_256, "2.16.840.1.101.3.4.2.1", 0, "SHA256", 32},
    {CALG_SHA_384, "2.16.840.1.101.3.4.2.2", 0, "SHA384", 48},
    {CALG_SHA_512, "2.16.840.1.101.3.4.2.3", 0, "SHA512", 64},
};

}  // namespace

KeyFamily familyOfProviderType(DWORD type) {
    switch (type) {
        case 2:
        case 75:
        case 129:
            return KeyFamily::Gost2001;
        case 77:
        case 80:
            return KeyFamily::Gost2012_256;
        case 78:
        case 81:
            return KeyFamily::Gost2012_512;
        // An unlisted type is not an error; it counts as RSA-only.
        default:
            return KeyFamily::RsaOnly;
    }
}

const FamilyInfo& familyInfo(KeyFamily family) {
    for (const FamilyInfo& info : kFamilies) {
        if (info.family == family) {
            return info;
        }
    }
    return kFamilies[3];
}

std::optional<KeyFamily> familyOfKeyOid(const std::string& oid) {
    for (const FamilyInfo& info : kFamilies) {
        // The null test must come first, as a std::string may not be compared with a null pointer.
        // It also keeps the RSA row from matching, so an RSA key's OID gives nullopt, not RsaOnly.
        if (info.keyOid != nullptr && oid == info.keyOid) {
            return info.family;
        }
    }
    return std::nullopt;
}

bool paramSetAllowed(KeyFamily family, const std::string& oid) {
    for (const std::string& set : familyInfo(family).paramSets) {
        if (set == oid) {
            return true;
        }
    }
    return false;
}

const HashInfo* hashInfo(ALG_ID id) {
    for (const HashInfo& info : kHashes) {
        if (info.id == id) {
            return &info;
        }
    }
    return nullptr;
}

const HashInfo* hashInfoByOid(const std::string& oid) {
    for (const HashInfo& info : kHashes) {
        if (oid == info.oid) {
            return &info;
        }
    }
    return nullptr;
}

bool providerHashes(KeyFamily family, ALG_ID id) {
    // The algorithm lists also name signature, exchange and cipher algorithms, so being listed is
    // not enough: CALG_G28147 is in the 2001 row but stops here.
    if (hashInfo(id) == nullptr) {
        return false;
    }
    for (const EnumAlgorithm& algorithm : familyInfo(family).algorithms) {
        if (algorithm.id == id) {
            return true;
        }
    }
    return false;
}

// Independent of providerHashes: CALG_GR3411_2012_256 fits a 2001 key although the 2001 row does
// not list it, while SHA-1, listed in all rows, fits no key.
bool hashFitsKey(ALG_ID hash, KeyFamily family) {
    switch (family) {
        case KeyFamily::Gost2001:
        case KeyFamily::Gost2012_256:
            return hash == CALG_GR3411 || hash == CALG_GR3411_2012_256;
        case KeyFamily::Gost2012_512:
            return hash == CALG_GR3411_2012_512;
        default:
            return false;
    }
}

}  // namespace capi_standin
