#include "wincrypt/wincrypt_handler.h"

#include "process/crypto_exception.h"
#include "shared/path_registry.h"
#include "wincrypt/wincrypt_loader.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <mutex>
#include <string>

namespace korvo::plugin::wincrypt::internal {
namespace {

namespace fs = boost::filesystem;

std::atomic<bool> resolvedFlag{false};

// Judged once per process: a library installed later is seen after a restart. Any kind of file counts, a
// dangling link included; the dynamic loader reports later what it cannot open.
bool cryptoProExists() {
    static const bool exists = [] {
        boost::system::error_code error;
        return fs::exists(fs::symlink_status(PathRegistry::cryptoProResourceFile(), error));
    }();
    return exists;
}

}  // namespace

Handler::Type Handler::get() {
    if (resolvedFlag.load(std::memory_order_acquire)) {
        return Type::CryptoPro;
    }
    if (!cryptoProExists()) {
        // Nothing is remembered: every later call checks again, and fails the same way.
        KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::ProviderNotFound));
    }
    static std::once_flag resolution;
    std::call_once(resolution, [] {
        crypto::exception::installSystemLibrary(PathRegistry::cryptoProResourceFile().string());
        resolvedFlag.store(true, std::memory_order_release);
    });
    return Type::CryptoPro;
}

boost::shared_ptr<WincryptLoader> Handler::get(Type) {
    static std::once_flag made;
    static boost::shared_ptr<WincryptLoader> loader;
    std::call_once(made, [] {
        loader = boost::make_shared<WincryptLoader>(PathRegistry::cryptoProResourceFile().string(),
                                                    std::vector<std::string>());
    });
    return loader;
}

bool Handler::resolved() {
    return resolvedFlag.load(std::memory_order_acquire);
}

}  // namespace korvo::plugin::wincrypt::internal
