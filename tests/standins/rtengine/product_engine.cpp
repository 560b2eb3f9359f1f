/*
 * Takes an OpenSSL engine through its whole life and turns the first step that fails into an
 * Outcome with the text of the error queue. create stores the engine once the get step has run,
 * and later steps, release and tidyFailedCreate all work on that stored pointer. A failed create
 * returns at once and leaves its references and its load in place, so the caller must pass the
 * Outcome to tidyFailedCreate, as createAndRelease does.
 */
#include "product_engine.h"

#include "ssl/rtengine_api.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>

#include <algorithm>
#include <memory>

namespace rtengine_test {

int productCode(Step step) {
    switch (step) {
        case Step::InitializeCrypto:
            return 50002;
        case Step::Load:
        case Step::Get:
            return 50003;
        case Step::Unload:
            return 50004;
        case Step::Init:
            return 50005;
        case Step::SetDefault:
            return 50006;
        default:
            return 0;
    }
}

std::string openSslErrorText() {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    ERR_print_errors(bio.get());
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied before the BIO goes.
    const long length = BIO_get_mem_data(bio.get(), &data);
    std::string text(data, length > 0 ? static_cast<std::size_t>(length) : 0);
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
    return text;
}

namespace {

Outcome failure(Step step) {
    return {step, openSslErrorText()};
}

}  // namespace

Outcome ProductEngine::create() {
    // Neither the configuration file nor an exit handler.
    if (!OPENSSL_init_crypto(0x80080, nullptr)) {
        return failure(Step::InitializeCrypto);
    }
    if (!rt_eng_load_engine()) {
        return failure(Step::Load);
    }
    engine_ = rt_eng_get0_engine();
    if (engine_ == nullptr) {
        return failure(Step::Get);
    }
    // Init adds a functional reference to the structural one from the get; release gives back
    // both, with finish and then free.
    if (!ENGINE_init(engine_)) {
        return failure(Step::Init);
    }
    // Every method kind but random numbers.
    if (!ENGINE_set_default(engine_, 0xFFF7)) {
        return failure(Step::SetDefault);
    }
    return {};
}

Outcome ProductEngine::release() {
    if (engine_ == nullptr) {
        return {};
    }
    ENGINE_unregister_pkey_asn1_meths(engine_);
    ENGINE_unregister_pkey_meths(engine_);
    ENGINE_unregister_digests(engine_);
    ENGINE_unregister_ciphers(engine_);
    ENGINE_finish(engine_);
    ENGINE_free(engine_);
    // Cleared before the unload, so a second release does nothing even when the unload failed.
    engine_ = nullptr;
    if (!rt_eng_unload_engine()) {
        return failure(Step::Unload);
    }
    return {};
}

void ProductEngine::tidyFailedCreate(const Outcome& failure) {
    // Of the failing steps of create, SetDefault alone comes after a successful init, so there is
    // no functional reference to finish in the other cases.
    if (failure.failed == Step::SetDefault) {
        ENGINE_finish(engine_);
    }
    if (engine_ != nullptr) {
        ENGINE_free(engine_);
        engine_ = nullptr;
    }
    if (failure.failed != Step::InitializeCrypto && failure.failed != Step::Load) {
        rt_eng_unload_engine();
    }
    ERR_clear_error();
}

Outcome createAndRelease() {
    ProductEngine engine;
    const Outcome created = engine.create();
    if (created.failed != Step::None) {
        engine.tidyFailedCreate(created);
        return created;
    }
    return engine.release();
}

}  // namespace rtengine_test
