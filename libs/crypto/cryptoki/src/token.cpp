/*
 * Keeps a token module's link to its cryptoki library, lists the devices in its slots, caches
 * both, and runs the background watch for slot events. A listing first takes over the session's
 * cache setting, then answers from the cache or goes through cryptoki(), which creates the
 * interface when needed and initializes it. The static functions work across the token modules of
 * a session. cacheMutex_ guards the device and certificate caches, interfaceMutex_ the library
 * pointer, and the first is taken before the second where both are needed.
 */
#include "cryptoki/token.h"

#include "crypto_core/device.h"
#include "cryptoki/checked.h"
#include "cryptoki/i_cryptoki.h"
#include "slot_watch.h"

#include "process/cryptoki_exception.h"
#include "session/session.h"
#include "shared/cache.h"
#include "shared/converter.h"
#include "shared/modules/module.h"
#include "shared/modules/token.h"
#include "shared/tools.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <stdexcept>
#include <vector>

namespace korvo::plugin::cryptoki {
namespace {

using exception::CryptokiException;

// Answers of C_Initialize that mean the library cannot start: the module then lists nothing.
bool noInterface(CK_RV rv) {
    return rv == CKR_GENERAL_ERROR || rv == CKR_FUNCTION_FAILED || rv == CKR_TOKEN_NOT_PRESENT;
}

}  // namespace

Token::Token() : watchStop_(std::make_shared<internal::WatchStop>()) {}

Token::~Token() {
    // The watch thread calls into this object and its library, so it must have ended before the
    // library is finalized and the members go.
    stopDetection();
    if (cachedCryptoki) {
        cachedCryptoki->C_Finalize(nullptr);
    }
}

void Token::initialize(std::string name) {
    stopDetection();
    // A stop request cannot be withdrawn, so each watch gets a new WatchStop, which the thread
    // co-owns.
    watchStop_ = std::make_shared<internal::WatchStop>();
    detection = std::async(std::launch::async, [this, name = std::move(name), stop = watchStop_] {
        internal::detectConnection(this, name, *stop);
    });
}

void Token::stopDetection() {
    watchStop_->stop();
    if (detection.valid()) {
        detection.wait();
        detection = {};
    }
}

void Token::setCache(bool enabled, bool reset) const {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cacheEnabled = enabled;
    // Enabled without reset keeps everything. Disabled drops the lists but keeps the library;
    // enabled with reset drops both, so the next cryptoki() creates the interface again.
    if (enabled && !reset) {
        return;
    }
    deviceCache.reset();
    certificateCache.clear();
    if (enabled) {
        std::lock_guard<std::mutex> interfaceLock(interfaceMutex_);
        cachedCryptoki.reset();
    }
}

boost::shared_ptr<ICryptoki> Token::cryptoki() const {
    boost::shared_ptr<ICryptoki> current;
    {
        std::lock_guard<std::mutex> lock(interfaceMutex_);
        if (!cachedCryptoki) {
            cachedCryptoki = createCryptoki();
        }
        // The copy keeps the library alive for the calls below, which run without the lock, even
        // if setCache() drops the cached pointer meanwhile.
        current = cachedCryptoki;
    }
    if (!current) {
        return current;
    }
    const CK_RV rv = current->C_Initialize(nullptr);
    if (noInterface(rv)) {
        std::lock_guard<std::mutex> lock(interfaceMutex_);
        // Another thread may have put a new interface here in the meantime; only the one that
        // failed is dropped.
        if (cachedCryptoki == current) {
            cachedCryptoki.reset();
        }
        return {};
    }
    if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        KORVO_CRYPTOKI_CHECK(rv);
    }
    // The slot list itself is thrown away; the call is a test that throws here when the library
    // cannot list its slots.
    std::vector<CK_SLOT_ID> slotIds;
    KORVO_CRYPTOKI_CHECK(current->slotList(true, slotIds));
    return current;
}

void Token::actualizeCacheSettings() const {
    const auto locked = session().lock();
    // Without a session caching is off, which also empties the lists kept so far.
    setCache(locked ? locked->cache().enabled : false, false);
}

std::set<boost::shared_ptr<Device>> Token::devicesImpl() const {
    std::set<boost::shared_ptr<Device>> result;
    const auto library = cryptoki();
    if (!library) {
        return result;
    }
    std::vector<CK_SLOT_ID> slotIds;
    KORVO_CRYPTOKI_CHECK(library->slotList(true, slotIds));
    for (const CK_SLOT_ID slot : slotIds) {
        try {
            auto device = boost::make_shared<Device>(this, slot);
            if (device->supported()) {
                result.insert(device);
            }
        } catch (const CryptokiException& e) {
            // A token pulled out after the listing costs only its own slot; any other error ends
            // the whole listing.
            if (!tokenGone(e)) {
                throw;
            }
        }
    }
    return result;
}

std::set<boost::shared_ptr<Device>> Token::devices() const {
    actualizeCacheSettings();
    std::unique_lock<std::mutex> lock(cacheMutex_);
    if (!cacheEnabled) {
        lock.unlock();
        return devicesImpl();
    }
    if (!deviceCache) {
        try {
            // Runs under the lock, so concurrent callers wait rather than read the token side by
            // side. A std::runtime_error is logged and becomes an empty list here, while with
            // caching off it reaches the caller.
            deviceCache = devicesImpl();
        } catch (const std::runtime_error& e) {
            BOOST_LOG_TRIVIAL(error) << e.what();
            deviceCache = std::set<boost::shared_ptr<Device>>();
        }
    }
    auto result = *deviceCache;
    // No device is never kept: the next call looks again.
    if (result.empty()) {
        deviceCache.reset();
    }
    return result;
}

std::set<boost::shared_ptr<Device>> Token::devices(const boost::weak_ptr<Session>& session, boost::string_view filter) {
    std::set<boost::shared_ptr<Device>> result;
    const auto locked = session.lock();
    if (!locked) {
        return result;
    }
    for (auto* module : locked->modules()) {
        for (const auto& device : devices(module ? module->asToken() : nullptr)) {
            if (device && device->any(filter, true)) {
                result.insert(device);
            }
        }
    }
    return result;
}

std::set<boost::shared_ptr<Device>> Token::devices(const module::IToken* token) {
    return token != nullptr ? token->devices() : std::set<boost::shared_ptr<Device>>();
}

boost::shared_ptr<Device> Token::device(const boost::weak_ptr<Session>& session, boost::string_view id) {
    const auto found = devices(session, id);
    return found.empty() ? boost::shared_ptr<Device>() : *found.begin();
}

boost::shared_ptr<Device> Token::provider(const boost::weak_ptr<Session>& session, boost::string_view name) {
    // An empty text is contained in any id and would pick an arbitrary device.
    if (name.empty()) {
        return {};
    }
    const std::wstring text = converter::utf8_to_utf16(name);
    for (const auto& device : devices(session, "")) {
        // The name a provider of the device goes by (Provider::name).
        if (tools::icontains(converter::utf8_to_utf16(toUtf8(device->id)), text)) {
            return device;
        }
    }
    return {};
}

void Token::resetCache(const boost::weak_ptr<Session>& session) {
    const auto locked = session.lock();
    if (!locked) {
        return;
    }
    for (auto* module : locked->modules()) {
        if (const auto* token = module ? module->asToken() : nullptr) {
            token->setCache(locked->cache().enabled, true);
        }
    }
}

}  // namespace korvo::plugin::cryptoki
