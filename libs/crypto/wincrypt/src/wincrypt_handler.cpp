#include "wincrypt/wincrypt_handler.h"

#include "crypto_errors/crypto_exception.h"
#include "shared/path_registry.h"
#include "shared/tools.h"
#include "system_library.h"
#include "wincrypt/wincrypt_loader.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace korvo::plugin::wincrypt::internal {
namespace {

namespace fs = boost::filesystem;

// Library kinds by the format type of the configuration's "provider" meta.
const std::map<std::string, Handler::Type> kinds = {{"3", Handler::Type::Legacy}, {"4", Handler::Type::CryptoPro}};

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

// Whether the user's configuration names the CryptoPro kind; a configuration that cannot be read names nothing.
bool configurationNamesCryptoPro() noexcept {
    try {
        const auto config = tools::tryConfigFile(PathRegistry::currentConfigFile());
        if (!config) {
            return false;
        }
        const auto meta = tools::tryConfigMeta(*config, "provider");
        const auto kind = kinds.find(meta ? meta->format.type : std::string());
        return kind != kinds.end() && kind->second == Handler::Type::CryptoPro;
    } catch (...) {
        return false;
    }
}

void resolve() {
    resolvedFlag.store(true, std::memory_order_release);
    static std::once_flag installed;
    std::call_once(installed, &installSystemLibrary);
}

}  // namespace

Handler::Type Handler::get() {
    if (resolvedFlag.load(std::memory_order_acquire)) {
        return Type::CryptoPro;
    }
    // The kind the configuration names changes nothing on this platform: the library file alone decides, and
    // the configuration is only read when the file is there.
    if (cryptoProExists()) {
        configurationNamesCryptoPro();
        resolve();
        return Type::CryptoPro;
    }
    KORVO_THROW(crypto::exception::CryptoException(crypto::exception::CryptoErrors::ProviderNotFound));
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
