#include "engine_methods.h"

#include "errors.h"
#include "fail_points.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <atomic>
#include <iterator>
#include <string>

namespace rtengine {
namespace {

constexpr const char* setupFunction = "rt_eng_load_engine";

constexpr int keyTypes[] = {NID_id_GostR3410_2001, NID_id_GostR3410_2012_256, NID_id_GostR3410_2012_512};
constexpr int keyTypeCount = static_cast<int>(std::size(keyTypes));

// The product names the certificate request's digest after the key type ("gost2012_256"), a name under which the
// gost engine registers no digest.
struct DigestAlias {
    const char* alias;
    const char* digest;
};
constexpr DigestAlias digestAliases[] = {
    {"gost2012_256", "md_gost12_256"},
    {"gost2012_512", "md_gost12_512"},
    {"gost2001", "md_gost94"},
};

// Made once and kept for the rest of the process: keys made while the stand-in was loaded may outlive every load.
// Written under the caller's lock before the ENGINE exists, read only through it afterwards.
ENGINE* gost = nullptr;
EVP_PKEY_METHOD* keyMethods[keyTypeCount] = {};
SignFunction gostSigns[keyTypeCount] = {};
// Read by key wraps on any thread, without the load lock.
std::atomic<ENGINE*> standin{nullptr};

int indexOf(int keyType) {
    for (int index = 0; index < keyTypeCount; ++index) {
        if (keyTypes[index] == keyType) {
            return index;
        }
    }
    return -1;
}

// Binds and initialises the gost engine; a failed first try is retried once, since the engine refuses a bind
// while another one is under way (the soft token in the same process may be binding it).
ENGINE* bindGost() {
    ERR_set_mark();
    ENGINE* engine = ENGINE_by_id("gost");
    if (engine == nullptr) {
        engine = ENGINE_by_id("gost");
    }
    if (engine == nullptr) {
        ERR_clear_last_mark();
        raiseError(Reason::SetupFailed, setupFunction, "rtengine stand-in: the gost engine cannot be loaded");
        return nullptr;
    }
    ERR_pop_to_mark();
    if (!ENGINE_init(engine)) {
        ENGINE_free(engine);
        raiseError(Reason::SetupFailed, setupFunction, "rtengine stand-in: the gost engine cannot be initialised");
        return nullptr;
    }
    return engine;
}

// Copies of the gost engine's GOST key methods in which only sign is replaced.
bool copyKeyMethods(SignFunction sign) {
    for (int index = 0; index < keyTypeCount; ++index) {
        if (keyMethods[index] != nullptr) {
            continue;
        }
        const EVP_PKEY_METHOD* original = ENGINE_get_pkey_meth(gost, keyTypes[index]);
        if (original == nullptr) {
            raiseError(
                Reason::SetupFailed, setupFunction,
                std::string("rtengine stand-in: the gost engine has no key method for ") + OBJ_nid2sn(keyTypes[index]));
            return false;
        }
        int id = 0;
        int flags = 0;
        EVP_PKEY_meth_get0_info(&id, &flags, original);
        EVP_PKEY_METHOD* copy = EVP_PKEY_meth_new(keyTypes[index], flags);
        if (copy == nullptr) {
            return false;
        }
        EVP_PKEY_meth_copy(copy, original);
        int (*signInit)(EVP_PKEY_CTX*) = nullptr;
        SignFunction originalSign = nullptr;
        EVP_PKEY_meth_get_sign(original, &signInit, &originalSign);
        EVP_PKEY_meth_set_sign(copy, signInit, sign);
        gostSigns[index] = originalSign;
        keyMethods[index] = copy;
    }
    return true;
}

bool addDigestAliases() {
    for (const DigestAlias& alias : digestAliases) {
        if (EVP_get_digestbyname(alias.digest) == nullptr) {
            raiseError(Reason::SetupFailed, setupFunction,
                       std::string("rtengine stand-in: the gost engine has no digest ") + alias.digest);
            return false;
        }
        if (!EVP_add_digest_alias(alias.digest, alias.alias)) {
            return false;
        }
    }
    return true;
}

int offerKeyMethods(ENGINE*, EVP_PKEY_METHOD** method, const int** nids, int nid) {
    if (method == nullptr) {
        *nids = keyTypes;
        return keyTypeCount;
    }
    const int index = indexOf(nid);
    *method = index < 0 ? nullptr : keyMethods[index];
    return *method != nullptr;
}

// The gost engine's ASN.1 methods of the three key types.
int offerKeyAsn1Methods(ENGINE*, EVP_PKEY_ASN1_METHOD** method, const int** nids, int nid) {
    if (method == nullptr) {
        *nids = keyTypes;
        return keyTypeCount;
    }
    *method = nullptr;
    const ENGINE_PKEY_ASN1_METHS_PTR gostMethods = ENGINE_get_pkey_asn1_meths(gost);
    return indexOf(nid) >= 0 && gostMethods != nullptr && gostMethods(gost, method, nullptr, nid);
}

// All of the gost engine's digests.
int offerDigests(ENGINE*, const EVP_MD** digest, const int** nids, int nid) {
    const ENGINE_DIGESTS_PTR gostDigests = ENGINE_get_digests(gost);
    if (gostDigests == nullptr) {
        if (digest != nullptr) {
            *digest = nullptr;
        }
        return 0;
    }
    return gostDigests(gost, digest, nids, nid);
}

// The product unregisters ciphers too; the stand-in offers none.
int offerNoCiphers(ENGINE*, const EVP_CIPHER** cipher, const int** nids, int) {
    static const int none[] = {0};
    if (cipher == nullptr) {
        *nids = none;
    } else {
        *cipher = nullptr;
    }
    return 0;
}

// Runs when the first functional reference is taken, that is at the product's ENGINE_init: the stand-in holds
// none of its own.
int initEngine(ENGINE*) {
    return forcedFailure(FailPoint::Init, "ENGINE_init") ? 0 : 1;
}

int finishEngine(ENGINE*) {
    return 1;
}

// The four method kinds the product unregisters and nothing else: an RSA, DSA, DH, EC or RAND method would
// become a process default through ENGINE_set_default that nobody withdraws.
ENGINE* newStandinEngine() {
    ENGINE* engine = ENGINE_new();
    if (engine == nullptr) {
        return nullptr;
    }
    if (!ENGINE_set_id(engine, "rtengine") || !ENGINE_set_name(engine, "token engine stand-in over the gost engine") ||
        !ENGINE_set_init_function(engine, initEngine) || !ENGINE_set_finish_function(engine, finishEngine) ||
        !ENGINE_set_ciphers(engine, offerNoCiphers) || !ENGINE_set_digests(engine, offerDigests) ||
        !ENGINE_set_pkey_meths(engine, offerKeyMethods) || !ENGINE_set_pkey_asn1_meths(engine, offerKeyAsn1Methods)) {
        ENGINE_free(engine);
        return nullptr;
    }
    return engine;
}

}  // namespace

ENGINE* buildEngine(SignFunction sign) {
    // The gost engine stays bound once its methods are registered: the tables keep no reference of their own.
    if (gost == nullptr) {
        gost = bindGost();
        if (gost == nullptr) {
            return nullptr;
        }
    }
    // Registered, never as the default: GOST keys keep decoding after the product has unregistered the stand-in.
    if (!ENGINE_register_pkey_asn1_meths(gost) || !copyKeyMethods(sign) || !addDigestAliases()) {
        return nullptr;
    }
    ENGINE* engine = newStandinEngine();
    standin.store(engine);
    return engine;
}

ENGINE* builtEngine() {
    return standin.load();
}

SignFunction gostSign(int keyType) {
    const int index = indexOf(keyType);
    return index < 0 ? nullptr : gostSigns[index];
}

}  // namespace rtengine
