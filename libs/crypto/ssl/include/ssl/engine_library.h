#pragma once

#include "ssl/rtengine_api.h"

#include <boost/filesystem/path.hpp>

namespace korvo::plugin::ssl {

// The token engine library, reached at run time like the CryptoAPI library: opened from beside the executable on
// first use, never linked, and kept open for the rest of the process, since keys made through it may outlive any
// one use of the engine.
class EngineLibrary {
public:
    // The opened library with all six calls bound. A library that cannot be opened, or lacks one of the calls,
    // throws SslException 50003 with the loader's text; the next call tries again.
    static const EngineLibrary& get();
    // Where the library is looked for: "librtengine" with the platform's library suffix, beside the executable.
    static boost::filesystem::path file();

    decltype(&rt_eng_load_engine) loadEngine = nullptr;
    decltype(&rt_eng_get0_engine) get0Engine = nullptr;
    decltype(&rt_eng_unload_engine) unloadEngine = nullptr;
    decltype(&rt_eng_p11_session_wrap) p11SessionWrap = nullptr;
    decltype(&rt_eng_p11_key_pair_wrap) p11KeyPairWrap = nullptr;
    decltype(&rt_eng_p11_session_free) p11SessionFree = nullptr;
};

}  // namespace korvo::plugin::ssl
