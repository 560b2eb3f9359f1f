#pragma once

#include <boost/shared_ptr.hpp>

namespace korvo::plugin::wincrypt {

class WincryptLoader;

namespace internal {

// Decides whether the CryptoAPI provider library may be used and hands out this deliverable's one loader.
class Handler {
public:
    // Library kinds that a configuration may name: "3" and "4". Only the second has a library on this platform, so
    // the library file alone decides, whatever the configuration names, and the configuration is not consulted.
    enum class Type { Legacy = 0, CryptoPro = 1 };

    // The library kind, resolved once the library file beside the executable has been seen (judged once per
    // process); CryptoException 30004 while it is absent, and nothing is remembered then.
    static Type get();
    // The loader of this deliverable, made on the first call and kept until exit, whether the file exists or not.
    static boost::shared_ptr<WincryptLoader> get(Type type);
    // Whether a kind has been resolved in this process.
    static bool resolved();
};

}  // namespace internal
}  // namespace korvo::plugin::wincrypt
