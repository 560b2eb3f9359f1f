/*
 * Opens the engine library found in the directory PathRegistry names and hands out a table of its
 * functions. The first successful get() fills one shared static table, and later calls return that
 * same table. A failed load raises EngineLoadFailed and leaves the table unset, so the next call
 * starts over.
 */
#include "ssl/engine_library.h"

#include "crypto_core/ssl_exception.h"

#include "shared/path_registry.h"
#include "shared/platform.h"

#include <mutex>
#include <string>

namespace korvo::plugin::ssl {

namespace {

[[noreturn]] void unavailable(const std::string& text) {
    ::boost::throw_exception(exception::failure(exception::Codes::EngineLoadFailed, text),
                             ::boost::source_location(__FILE__, __LINE__, "EngineLibrary::get"));
}

template <class Function>
void bind(void* library, const char* name, Function& function) {
    // The cast checks nothing: the field's declared function type must match what the library
    // exports under this name.
    function = reinterpret_cast<Function>(platform::librarySymbol(library, name));
    if (function == nullptr) {
        unavailable(EngineLibrary::file().string() + ": no function " + name);
    }
}

}  // namespace

boost::filesystem::path EngineLibrary::file() {
    return PathRegistry::thisDir() / ("librtengine" + platform::libraryExtension());
}

const EngineLibrary& EngineLibrary::get() {
    static std::mutex mutex;
    static EngineLibrary bound;
    static bool ready = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (ready) {
        return bound;
    }
    const std::string path = file().string();
    void* library = platform::openLibrary(path);
    if (library == nullptr) {
        unavailable(platform::libraryError());
    }
    // Filled apart from the shared table, so a function missing halfway down the list never leaves
    // bound half filled.
    EngineLibrary calls;
    try {
        bind(library, "rt_eng_load_engine", calls.loadEngine);
        bind(library, "rt_eng_get0_engine", calls.get0Engine);
        bind(library, "rt_eng_unload_engine", calls.unloadEngine);
        bind(library, "rt_eng_p11_session_wrap", calls.p11SessionWrap);
        bind(library, "rt_eng_p11_key_pair_wrap", calls.p11KeyPairWrap);
        bind(library, "rt_eng_p11_session_free", calls.p11SessionFree);
    } catch (...) {
        platform::closeLibrary(library);
        throw;
    }
    bound = calls;
    // The library stays open from here on, because the pointers in bound are valid only while it
    // is loaded.
    ready = true;
    return bound;
}

}  // namespace korvo::plugin::ssl
