#pragma once

#include <wincrypt_abi/capi_abi.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace capi_standin {

// The kind of keys a provider makes; it follows from the provider type.
enum class KeyFamily { Gost2001, Gost2012_256, Gost2012_512, RsaOnly };

// One PP_ENUMALGS record of a provider.
struct EnumAlgorithm {
    ALG_ID id;
    DWORD bits;
    const char* name;
};

struct FamilyInfo {
    KeyFamily family;
    const char* keyOid;  // null for RSA-only providers, which make no keys
    int keyNid;
    ALG_ID keyAlgId;
    std::size_t signatureSize;
    std::vector<std::string> paramSets;
    const char* defaultParamSet;
    std::vector<EnumAlgorithm> algorithms;
};

KeyFamily familyOfProviderType(DWORD type);
const FamilyInfo& familyInfo(KeyFamily family);
// The GOST family whose key OID this is.
std::optional<KeyFamily> familyOfKeyOid(const std::string& oid);
bool paramSetAllowed(KeyFamily family, const std::string& oid);

// A hash algorithm: its ALG_ID, OID, size and where its implementation comes from.
struct HashInfo {
    ALG_ID id;
    const char* oid;
    int nid;                // the GOST engine's digest, or 0
    const char* fetchName;  // OpenSSL's default provider otherwise
    std::size_t size;
};

const HashInfo* hashInfo(ALG_ID id);
const HashInfo* hashInfoByOid(const std::string& oid);
// Whether the provider's algorithm table lists the hash (SHA-1 everywhere); HMAC needs a key and is refused.
bool providerHashes(KeyFamily family, ALG_ID id);
// Whether a key of that family signs values of that hash: 2001 and 2012-256 keys 32-byte GOST hashes,
// 2012-512 keys 64-byte ones.
bool hashFitsKey(ALG_ID hash, KeyFamily family);

}  // namespace capi_standin
