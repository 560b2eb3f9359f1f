#include "errors.h"

#include <openssl/err.h>

#include <mutex>

namespace rtengine {
namespace {

int errorLibrary() {
    // OpenSSL keeps pointers to these texts for the rest of the process.
    static ERR_STRING_DATA reasons[] = {
        {ERR_PACK(0, 0, static_cast<int>(Reason::ForcedFailure)), "forced failure"},
        {ERR_PACK(0, 0, static_cast<int>(Reason::NotLoaded)), "engine not loaded"},
        {ERR_PACK(0, 0, static_cast<int>(Reason::SetupFailed)), "engine setup failed"},
        {ERR_PACK(0, 0, static_cast<int>(Reason::BadArguments)), "bad arguments"},
        {ERR_PACK(0, 0, static_cast<int>(Reason::KeyPairRefused)), "key pair refused"},
        {ERR_PACK(0, 0, static_cast<int>(Reason::TokenCallFailed)), "token call failed"},
        {ERR_PACK(0, 0, static_cast<int>(Reason::SignFailed)), "sign failed"},
        {0, nullptr},
    };
    static ERR_STRING_DATA libraryName[] = {{0, "rtengine stand-in"}, {0, nullptr}};
    static int library = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        library = ERR_get_next_error_library();
        ERR_load_strings(library, reasons);
        // The name's entry is packed by hand: the loader stops patching at the first zero code.
        libraryName[0].error = ERR_PACK(library, 0, 0);
        ERR_load_strings(0, libraryName);
    });
    return library;
}

}  // namespace

void raiseError(Reason reason, const char* function, const std::string& text) {
    const int library = errorLibrary();
    ERR_new();
    ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, function);
    ERR_set_error(library, static_cast<int>(reason), "%s", text.c_str());
}

}  // namespace rtengine
