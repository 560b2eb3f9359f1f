#include "ssl/engine.h"

#include "crypto_core/ssl_exception.h"
#include "ssl/engine_library.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>

#include <boost/log/trivial.hpp>

#include <mutex>

namespace korvo::plugin::ssl {

namespace {

using exception::Codes;

// Neither the configuration file nor an exit handler: the host decides both.
constexpr std::uint64_t initializationOptions = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT;
// Every method kind but random numbers, which stay OpenSSL's own.
constexpr unsigned int defaultMethods = ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND;

// Serialises every start and end of an engine lifetime, and guards what follows.
std::mutex engineMutex;
// Lifetimes started and not ended yet.
unsigned liveEngines = 0;
EngineStartCalls startCalls;

// Takes the engine out of OpenSSL's tables, which overlapping lifetimes share: only the last one to end may do it.
void unregisterIfLast(engine_st* engine) {
    if (liveEngines != 0) {
        return;
    }
    ENGINE_unregister_pkey_asn1_meths(engine);
    ENGINE_unregister_pkey_meths(engine);
    ENGINE_unregister_digests(engine);
    ENGINE_unregister_ciphers(engine);
}

// Undoes the steps of a start that failed after the load (the reference handed out, the initialisation) and
// throws the failure, prepared before the undoing so that it carries only the failed call's text.
[[noreturn]] void abandon(Codes code, engine_st* engine, bool initialised, const EngineLibrary& library,
                          const char* function, int line) {
    exception::SslException error = exception::failure(code);
    if (engine != nullptr) {
        if (initialised) {
            unregisterIfLast(engine);
            ENGINE_finish(engine);
        }
        // Never ENGINE_finish an engine whose ENGINE_init failed: it would drop a reference that was never taken.
        ENGINE_free(engine);
    }
    library.unloadEngine();
    ERR_clear_error();
    ::boost::throw_exception(error, ::boost::source_location(__FILE__, line, function));
}

void start(engine_st*& handle) {
    std::lock_guard<std::mutex> lock(engineMutex);
    const auto initialize = startCalls.initializeCrypto ? startCalls.initializeCrypto : &OPENSSL_init_crypto;
    if (!initialize(initializationOptions, nullptr)) {
        KORVO_SSL_RAISE(Codes::InitializationFailed);
    }
    const EngineLibrary& library = EngineLibrary::get();
    if (!library.loadEngine()) {
        KORVO_SSL_RAISE(Codes::EngineLoadFailed);
    }
    engine_st* engine = library.get0Engine();
    if (engine == nullptr) {
        abandon(Codes::EngineLoadFailed, nullptr, false, library, __func__, __LINE__);
    }
    if (!ENGINE_init(engine)) {
        abandon(Codes::EngineInitFailed, engine, false, library, __func__, __LINE__);
    }
    const auto setDefault = startCalls.setDefault ? startCalls.setDefault : &ENGINE_set_default;
    if (!setDefault(engine, defaultMethods)) {
        abandon(Codes::EngineSetDefaultFailed, engine, true, library, __func__, __LINE__);
    }
    ++liveEngines;
    handle = engine;
}

void finish(engine_st*& handle) {
    std::lock_guard<std::mutex> lock(engineMutex);
    --liveEngines;
    unregisterIfLast(handle);
    ENGINE_finish(handle);
    ENGINE_free(handle);
    handle = nullptr;
    // The library was opened by the start, so it is at hand without a failure of its own.
    if (!EngineLibrary::get().unloadEngine()) {
        const exception::SslException error = exception::failure(Codes::EngineUnloadFailed);
        BOOST_LOG_TRIVIAL(error) << "ssl: engine: " << error.composed();
    }
}

}  // namespace

ENGINE::ENGINE() : scoped_handle(start, finish) {}

ENGINE::~ENGINE() = default;

EngineStartCalls setEngineStartCalls(const EngineStartCalls& calls) {
    std::lock_guard<std::mutex> lock(engineMutex);
    const EngineStartCalls previous = startCalls;
    startCalls = calls;
    return previous;
}

}  // namespace korvo::plugin::ssl
