// Hashes, raw signatures and OID information.
#include "boundary.h"
#include "der.h"
#include "exports.h"
#include "gost_engine.h"
#include "handles.h"
#include "output.h"

#include <algorithm>
#include <cstring>

using namespace capi_standin;

namespace {

const HashInfo& usableHash(ALG_ID algorithm) {
    const HashInfo* info = hashInfo(algorithm);
    if (info == nullptr) {
        fail(NTE_BAD_ALGID, "unknown hash algorithm");
    }
    // A nonzero nid marks the hashes that need the engine, so it is brought up here, before a
    // caller builds a digest from the entry.
    if (info->nid != 0) {
        gostEngine();
    }
    return *info;
}

// The hash value: finished on first need, the same bytes on every later read.
const Bytes& finishedValue(HashObject& hash) {
    // Callers hold the hash object's mutex, because this both tests and changes its state. Once
    // value is set, digest is null: that is why CryptHashData must look at value before it touches
    // digest.
    if (!hash.value) {
        hash.value = hash.digest->finish();
        hash.digest.reset();
    }
    return *hash.value;
}

// Takes its argument by value, so the caller's bytes keep their order. The same function serves
// signing and verifying, since reversing twice restores the input.
Bytes reversed(Bytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// The pointers are copied as they are into the records that CryptFindOIDInfo hands out, so they
// must refer to storage that lasts as long as the program, such as string literals.
struct OidRecord {
    const char* oid;
    const wchar_t* name;
    DWORD group;
    ALG_ID algorithm;
};

// oidInfos copies this table index by index and the search takes the first match, so a second row
// with the same OID would be found only through a different group.
const OidRecord kOidRecords[] = {
    {"1.2.643.2.2.9", L"GOST R 34.11-94", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GR3411},
    {"1.2.643.7.1.1.2.2", L"GOST R 34.11-2012 256", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GR3411_2012_256},
    {"1.2.643.7.1.1.2.3", L"GOST R 34.11-2012 512", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GR3411_2012_512},
    {"1.3.14.3.2.26", L"sha1", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA1},
    {"1.2.840.113549.2.5", L"md5", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_MD5},
    {"2.16.840.1.101.3.4.2.1", L"sha256", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_256},
    {"2.16.840.1.101.3.4.2.2", L"sha384", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_384},
    {"2.16.840.1.101.3.4.2.3", L"sha512", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_512},
    {"1.2.643.2.2.19", L"GOST R 34.10-2001", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_GR3410EL},
    {"1.2.643.7.1.1.1.1", L"GOST R 34.10-2012 256", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_GR3410_12_256},
    {"1.2.643.7.1.1.1.2", L"GOST R 34.10-2012 512", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_GR3410_12_512},
};

// The records handed out: static, the same pointer on every call, never freed.
const CRYPT_OID_INFO* oidInfos() {
    // The initialiser runs once, even when several threads make the first call together. The array
    // inside the lambda is static as well, so the pointer stays valid after the lambda returns,
    // and members not assigned in the loop stay zero.
    static const auto table = [] {
        static CRYPT_OID_INFO infos[sizeof kOidRecords / sizeof kOidRecords[0]];
        for (std::size_t i = 0; i < sizeof kOidRecords / sizeof kOidRecords[0]; ++i) {
            infos[i].size = sizeof(CRYPT_OID_INFO);
            infos[i].oid = kOidRecords[i].oid;
            infos[i].name = kOidRecords[i].name;
            infos[i].groupId = kOidRecords[i].group;
            infos[i].algId = kOidRecords[i].algorithm;
        }
        return infos;
    }();
    return table;
}

}  // namespace

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* out) {
    return guarded(
        "CryptCreateHash", std::string(), BOOL(0),
        [&] {
            if (out == nullptr) {
                fail(E_INVALIDARG);
            }
            *out = 0;
            const auto context = Handles::instance().provider(provider);
            if (key != 0) {
                fail(NTE_BAD_KEY, "keyed hashes are not supported");
            }
            if (flags != 0) {
                fail(NTE_BAD_FLAGS);
            }
            // The provider's family limits the algorithms before the general hash table is
            // consulted, so a hash known to that table can still be refused for this provider.
            if (!providerHashes(context->provider().family, algorithm)) {
                fail(NTE_BAD_ALGID, "the provider does not hash with that algorithm");
            }
            auto hash = std::make_shared<HashObject>();
            // The hash keeps its provider context because CryptSignHash takes no provider argument
            // and finds the container and its key through this member.
            hash->context = context;
            hash->algorithm = &usableHash(algorithm);
            hash->digest = std::make_unique<Digest>(*hash->algorithm);
            *out = Handles::instance().addHash(std::move(hash));
            return BOOL(1);
        },
        [&] {
            if (out != nullptr) {
                *out = 0;
            }
        });
}

BOOL CryptHashData(HCRYPTHASH hash, BYTE* data, DWORD length, DWORD flags) {
    return guarded("CryptHashData", std::string(), BOOL(0), [&] {
        const auto object = Handles::instance().hash(hash);
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        if (data == nullptr && length > 0) {
            fail(E_INVALIDARG);
        }
        // The lock covers the state test and the update together. Otherwise another thread could
        // finish the hash in between and leave digest null for the update.
        std::lock_guard<std::mutex> lock(object->mutex);
        if (object->value) {
            fail(NTE_BAD_HASH_STATE, "the hash value was read already");
        }
        object->digest->update(data, length);
        return BOOL(1);
    });
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* size, DWORD flags) {
    return guarded("CryptGetHashParam", selectorOf(param), BOOL(0), [&] {
        const auto object = Handles::instance().hash(hash);
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        std::lock_guard<std::mutex> lock(object->mutex);
        const std::size_t valueSize = object->algorithm->size;
        switch (param) {
            case HP_HASHVAL:
                // The size query and a short buffer leave the hash open.
                if (data == nullptr || size == nullptr || *size < valueSize) {
                    // With a null source, deliver gets only the length to report. For a 32-byte
                    // hash and a 20-byte buffer this branch is taken, finishedValue does not run,
                    // and more data may still be added.
                    deliver(nullptr, valueSize, data, size);
                } else {
                    deliver(finishedValue(*object), data, size);
                }
                break;
            case HP_ALGID: {
                // Copied into a DWORD so that the size reported and the bytes written are those of
                // a DWORD, whatever the type of the member.
                const DWORD algorithm = object->algorithm->id;
                deliver(&algorithm, sizeof algorithm, data, size);
                break;
            }
            case HP_HASHSIZE: {
                const auto length = static_cast<DWORD>(valueSize);
                deliver(&length, sizeof length, data, size);
                break;
            }
            default:
                fail(NTE_BAD_TYPE);
        }
        return BOOL(1);
    });
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
    return guarded("CryptDestroyHash", std::string(), BOOL(0), [&] {
        Handles::instance().destroyHash(hash);
        return BOOL(1);
    });
}

BOOL CryptSignHash(HCRYPTHASH hash, DWORD spec, const char* /*description*/, DWORD flags, BYTE* signature,
                   DWORD* size) {
    return guarded("CryptSignHash", selectorOf(spec), BOOL(0), [&] {
        const auto object = Handles::instance().hash(hash);
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        ProviderContext& context = *object->context;
        const KeyFamily family = signingKey(context, spec).family;
        // Checked before the length is answered, so even a size query fails when the hash does not
        // belong to the key's family.
        if (!hashFitsKey(object->algorithm->id, family)) {
            fail(NTE_BAD_ALGID, "the hash does not fit the key");
        }
        const std::size_t length = familyInfo(family).signatureSize;
        // A size query or a short buffer returns here, before the hash is finished and before
        // privateKey is called. The usual pair of calls, first for the size and then for the
        // signature, thus finishes the hash only in the second.
        if (signature == nullptr || size == nullptr || *size < length) {
            deliver(nullptr, length, signature, size);
            return BOOL(1);
        }
        Bytes value;
        {
            // The lock is held just long enough to finish and copy the value; signing then works
            // on the copy. From here on the hash is closed, and CryptHashData answers
            // NTE_BAD_HASH_STATE.
            std::lock_guard<std::mutex> lock(object->mutex);
            value = finishedValue(*object);
        }
        const Pkey key = privateKey(context, spec);
        // Raw signatures travel reversed: the engine's s then r, big-endian, byte for byte backwards.
        deliver(reversed(signHash(key.get(), value)), signature, size);
        return BOOL(1);
    });
}

BOOL CryptVerifySignature(HCRYPTHASH hash, const BYTE* signature, DWORD length, HCRYPTKEY key,
                          const char* /*description*/, DWORD flags) {
    return guarded("CryptVerifySignature", std::string(), BOOL(0), [&] {
        if (key == 0) {
            fail(NTE_BAD_KEY);
        }
        const auto keyObject = Handles::instance().key(key);
        const auto object = Handles::instance().hash(hash);
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        if (signature == nullptr && length > 0) {
            fail(E_INVALIDARG);
        }
        // An imported key carries its own bytes; a container key is read from its file at each
        // call, for example pub1.der for spec 1. A missing file becomes an empty value, which the
        // next test turns into NTE_BAD_KEY.
        const Bytes publicKeyInfo = keyObject->imported() ? keyObject->publicKeyInfo
                                                          : keyObject->context->store()
                                                                .file(keyObject->context->container(),
                                                                      "pub" + std::to_string(keyObject->spec) + ".der")
                                                                .value_or(Bytes());
        if (publicKeyInfo.empty()) {
            fail(NTE_BAD_KEY, "the key is gone from its container");
        }
        const auto family =
            familyOfKeyOid(parsePublicKeyInfo(singleTlv(publicKeyInfo.data(), publicKeyInfo.size())).oid);
        // The family comes from the key's own OID, not from the provider. The exact length is
        // required before the signature is copied and before the hash is finished, so a refusal
        // here leaves the hash open for more data.
        if (!family || !hashFitsKey(object->algorithm->id, *family) || length != familyInfo(*family).signatureSize) {
            fail(NTE_BAD_SIGNATURE, "the signature cannot be of this key and hash");
        }
        const Pkey publicKey = decodePublicKeyInfo(publicKeyInfo);
        if (!publicKey) {
            fail(NTE_BAD_KEY, "undecodable public key");
        }
        Bytes value;
        {
            std::lock_guard<std::mutex> lock(object->mutex);
            value = finishedValue(*object);
        }
        // The caller's signature is in the reversed order CryptSignHash produces, so it is turned
        // back before the engine sees it.
        if (!verifyHash(publicKey.get(), value, reversed(Bytes(signature, signature + length)))) {
            fail(NTE_BAD_SIGNATURE);
        }
        return BOOL(1);
    });
}

BOOL CryptHashCertificate(HCRYPTPROV_LEGACY /*provider*/, ALG_ID algorithm, DWORD flags, const BYTE* data, DWORD length,
                          BYTE* out, DWORD* size) {
    return guarded("CryptHashCertificate", std::string(), BOOL(0), [&] {
        if (flags != 0) {
            fail(NTE_BAD_FLAGS);
        }
        if (data == nullptr && length > 0) {
            fail(E_INVALIDARG);
        }
        // Algorithm 0 selects SHA-1. The lookup comes before the size branch, so an unknown
        // algorithm fails even when only the size is asked for.
        const HashInfo& info = usableHash(algorithm == 0 ? CALG_SHA1 : algorithm);
        // The length is known from the table, so a size query or a short buffer is answered
        // without hashing the data.
        if (out == nullptr || size == nullptr || *size < info.size) {
            deliver(nullptr, info.size, out, size);
        } else {
            deliver(digestOf(info, data, length), out, size);
        }
        return BOOL(1);
    });
}

PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD keyType, void* key, DWORD group) {
    return guarded("CryptFindOIDInfo", std::string(), static_cast<PCCRYPT_OID_INFO>(nullptr), [&] {
        if (keyType != CRYPT_OID_INFO_OID_KEY) {
            fail(ERROR_NOT_SUPPORTED, "only lookups by OID");
        }
        if (key == nullptr) {
            fail(E_INVALIDARG);
        }
        // The untyped key can be read as a narrow string only because the key type was checked
        // above; another key type would mean another pointer type.
        const char* oid = static_cast<const char*>(key);
        const CRYPT_OID_INFO* infos = oidInfos();
        for (std::size_t i = 0; i < sizeof kOidRecords / sizeof kOidRecords[0]; ++i) {
            // Group 0 searches all groups; another value must match exactly. 1.2.643.2.2.9 is
            // listed as a hash, so asking for it in the public key group ends in
            // CRYPT_E_NOT_FOUND.
            if (std::strcmp(infos[i].oid, oid) == 0 && (group == 0 || group == infos[i].groupId)) {
                return static_cast<PCCRYPT_OID_INFO>(&infos[i]);
            }
        }
        fail(CRYPT_E_NOT_FOUND);
    });
}
