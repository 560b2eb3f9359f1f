/*
 * Opens the library file that the path registry names and collects its control entries into one
 * table, which fake() hands out by reference. The first call does all the work: it opens the file,
 * then looks up one symbol for each field. Later calls return the same table.
 */
#include "wincrypt_test_support.h"

#include "shared/path_registry.h"
#include "shared/platform.h"

#include <stdexcept>
#include <string>

namespace korvo::plugin::wincrypt_test {
namespace {

template <typename Function>
void bind(void* library, const std::string& name, Function& entry) {
    // The cast takes its type from the field passed in, so a field whose type differs from the
    // symbol's real signature still binds without complaint.
    entry = reinterpret_cast<Function>(platform::librarySymbol(library, name));
    if (entry == nullptr) {
        throw std::runtime_error("the fake library lacks " + name);
    }
}

}  // namespace

const FakeCapi& fake() {
    // A throw in here leaves the static unset, so the next call tries again. The library is not
    // closed, which keeps the pointers valid.
    static const FakeCapi fake = [] {
        const std::string path = PathRegistry::cryptoProResourceFile().string();
        void* library = platform::openLibrary(path);
        if (library == nullptr) {
            throw std::runtime_error("cannot open " + path + ": " + platform::libraryError());
        }
        FakeCapi entries{};
        bind(library, "fake_reset", entries.reset);
        bind(library, "fake_plan", entries.plan);
        bind(library, "fake_payload", entries.payload);
        bind(library, "fake_payload_pointers", entries.payloadPointers);
        bind(library, "fake_calls", entries.calls);
        bind(library, "fake_caller", entries.caller);
        bind(library, "fake_provider", entries.provider);
        bind(library, "fake_message", entries.message);
        bind(library, "fake_outstanding", entries.outstanding);
        bind(library, "fake_chain_request", entries.chainRequest);
        return entries;
    }();
    return fake;
}

}  // namespace korvo::plugin::wincrypt_test
