#pragma once

#include <openssl/types.h>

namespace capi_standin {

// Debian's GOST engine, loaded once per process at the first call that needs it and held until exit. The
// stand-in passes it explicitly to every EVP call, so another component's default engine cannot reroute it.
// Throws NTE_PROVIDER_DLL_FAIL when the engine is unavailable.
ENGINE* gostEngine();
// Whether the engine could be loaded (loads it on first use); never throws.
bool gostEngineAvailable();
// The engine's digest of that NID; NTE_PROVIDER_DLL_FAIL when the engine lacks it.
const EVP_MD* gostDigest(int nid);

}  // namespace capi_standin
