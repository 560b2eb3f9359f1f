#pragma once

#include "shared/scoped_handle.h"

#include <openssl/types.h>

#include <cstdint>
#include <functional>

namespace korvo::plugin::ssl {

// The token engine for the length of one operation (a token CMS signature, a token certificate request, a time
// stamp): constructing one loads the engine library's engine, initialises it and makes it OpenSSL's default for
// every method kind but random numbers; destroying it withdraws it again. Never kept beyond the operation.
// Lifetimes may overlap on several threads: starts and ends are serialised, and OpenSSL's tables keep the engine
// until the last overlapping lifetime has ended, so no operation loses its algorithms under its feet.
class ENGINE : public scoped_handle<engine_st*, std::function<void(engine_st*&)>, std::function<void(engine_st*&)>> {
public:
    // Throws SslException with OpenSSL's text: 50002 OpenSSL cannot be initialised, 50003 the library is missing or
    // loads or hands out no engine, 50005 the engine does not initialise, 50006 it cannot be made the default. What
    // a failed construction had done is undone. A failed unload at destruction is logged, never thrown.
    ENGINE();
    ~ENGINE() override;
};

// The two OpenSSL calls of an engine's start that nothing outside the process can make fail; tests put in their
// own to reach those failures. An empty member means OpenSSL's own call.
struct EngineStartCalls {
    int (*initializeCrypto)(std::uint64_t options, const OPENSSL_INIT_SETTINGS* settings) = nullptr;
    int (*setDefault)(engine_st* engine, unsigned int methods) = nullptr;
};
// Installs the calls for every later start and returns the previous ones.
EngineStartCalls setEngineStartCalls(const EngineStartCalls& calls);

}  // namespace korvo::plugin::ssl
