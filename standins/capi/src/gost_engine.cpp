// The one unit that uses OpenSSL's deprecated ENGINE interface (built with OPENSSL_API_COMPAT 1.1.0).
#include "gost_engine.h"

#include "failure.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <unistd.h>

#include <mutex>

namespace capi_standin {
namespace {

std::once_flag loaded;
ENGINE* engine = nullptr;

ENGINE* bind() {
    ENGINE* candidate = ENGINE_by_id("gost");
    if (candidate == nullptr) {
        return nullptr;
    }
    if (ENGINE_init(candidate) != 1) {
        ENGINE_free(candidate);
        return nullptr;
    }
    // Without the ASN.1 methods OpenSSL cannot decode a GOST key at all (SPKI, PKCS#8, certificates, CMS).
    // Registering adds the engine as a candidate for its NIDs; it never becomes anybody's default.
    ENGINE_register_pkey_asn1_meths(candidate);
    ENGINE_register_pkey_meths(candidate);
    ENGINE_register_digests(candidate);
    return candidate;
}

void load() {
    // The engine refuses a second concurrent bind, which another component of the process may be doing.
    engine = bind();
    if (engine == nullptr) {
        ERR_clear_error();
        engine = bind();
    }
    ERR_clear_error();
    if (engine == nullptr) {
        static const char message[] = "capi-standin: GOST engine unavailable\n";
        const ssize_t ignored = ::write(2, message, sizeof message - 1);
        (void)ignored;
    }
}

}  // namespace

bool gostEngineAvailable() {
    std::call_once(loaded, load);
    return engine != nullptr;
}

ENGINE* gostEngine() {
    if (!gostEngineAvailable()) {
        fail(NTE_PROVIDER_DLL_FAIL, "GOST engine unavailable");
    }
    return engine;
}

const EVP_MD* gostDigest(int nid) {
    const EVP_MD* digest = ENGINE_get_digest(gostEngine(), nid);
    if (digest == nullptr) {
        ERR_clear_error();
        fail(NTE_PROVIDER_DLL_FAIL, "the GOST engine lacks a digest");
    }
    return digest;
}

}  // namespace capi_standin
