#include "testsupport/gost_engine.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <stdexcept>
#include <string>

namespace korvo::plugin::testsupport {
namespace {

[[noreturn]] void engineFailure(const std::string& what) {
    throw std::runtime_error("gost engine: " + what + drainOpensslErrors());
}

}  // namespace

std::string drainOpensslErrors() {
    std::string text;
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(error, buffer, sizeof buffer);
        text += "; ";
        text += buffer;
    }
    return text;
}

ENGINE* gostEngine() {
    static ENGINE* const engine = [] {
        // The same initialisation as the product's: no configuration file, no exit handler.
        if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
            engineFailure("OpenSSL start");
        }
        ENGINE* loaded = ENGINE_by_id("gost");
        if (loaded == nullptr) {
            engineFailure("cannot load the gost engine");
        }
        if (ENGINE_init(loaded) != 1) {
            ENGINE_free(loaded);
            engineFailure("cannot initialise the gost engine");
        }
        // The engine registers its digests and key methods itself but not the key encodings, without which OpenSSL
        // can neither make nor read a GOST key.
        if (ENGINE_register_pkey_asn1_meths(loaded) != 1) {
            ENGINE_finish(loaded);
            ENGINE_free(loaded);
            engineFailure("cannot register the gost engine's key encodings");
        }
        // The functional reference of ENGINE_init keeps it.
        ENGINE_free(loaded);
        return loaded;
    }();
    return engine;
}

const EVP_MD* gostDigest(int nid) {
    const EVP_MD* digest = ENGINE_get_digest(gostEngine(), nid);
    if (digest == nullptr) {
        engineFailure(std::string("no digest ") + OBJ_nid2sn(nid) + " in the gost engine");
    }
    return digest;
}

}  // namespace korvo::plugin::testsupport
