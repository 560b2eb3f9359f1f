#pragma once

#include <openssl/types.h>

#include <string>

namespace rtengine_test {

// The steps of the OpenSSL back end's engine handle that can fail, in its order, and the stand-in's own calls
// that the tests drive besides.
enum class Step { None, InitializeCrypto, Load, Get, Init, SetDefault, Unload, Sign, SessionWrap, KeyPairWrap };

// The code the back end raises when the step fails (0 for steps of no engine handle).
int productCode(Step step);

// The first failed step and OpenSSL's text for it, as the back end attaches it to its error.
struct Outcome {
    Step failed = Step::None;
    std::string text;
};

// OpenSSL's error lines of the calling thread, one after another without line ends; empties the queue.
std::string openSslErrorText();

// The back end's engine handle, call for call: create loads the engine, takes it, initialises it and makes it
// OpenSSL's default; release unregisters its methods, finishes, frees and unloads it. A failed create undoes
// nothing, as the back end's does not.
class ProductEngine {
public:
    ProductEngine() = default;
    ProductEngine(const ProductEngine&) = delete;
    ProductEngine& operator=(const ProductEngine&) = delete;

    Outcome create();
    // Runs the release steps on the engine create stored (nothing when it stored none).
    Outcome release();
    // What a failed create left behind: frees the engine reference it took and unloads a load it made.
    void tidyFailedCreate(const Outcome& failure);

    ENGINE* get() const { return engine_; }

private:
    ENGINE* engine_ = nullptr;
};

// Create and release once; the first failure, which tidyFailedCreate has cleaned up after.
Outcome createAndRelease();

}  // namespace rtengine_test
