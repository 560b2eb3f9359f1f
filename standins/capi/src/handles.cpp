/*
 * Maps the numeric handles given to callers to shared objects, and performs the container and key
 * checks that come before signing. Handles looks an id up under its lock and returns a shared
 * pointer, so an object in use survives a release on another thread. A signing call goes through
 * signingKey for the checks and the public key, then privateKey for the key itself. Each
 * ProviderContext guards its PIN and parameter set with its own mutex, apart from the table's
 * lock.
 */
#include "handles.h"

#include "der.h"
#include "failure.h"

#include <openssl/crypto.h>

namespace capi_standin {

ProviderContext::ProviderContext(Provider provider, std::optional<std::string> container)
    : provider_(std::move(provider)), container_(std::move(container)) {}

ProviderContext::~ProviderContext() {
    OPENSSL_cleanse(pin_.data(), pin_.size());
}

const std::string& ProviderContext::container() const {
    if (!container_) {
        fail(NTE_BAD_KEYSET, "a verification context has no container");
    }
    return *container_;
}

void ProviderContext::unlock(const std::string& pin) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The old PIN is wiped before the assignment, which could otherwise free its buffer or
    // overwrite only part of it. The flag is separate from the text, so an empty PIN still counts
    // as presented.
    OPENSSL_cleanse(pin_.data(), pin_.size());
    pin_ = pin;
    unlocked_ = true;
}

std::optional<std::string> ProviderContext::paramSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paramSet_;
}

void ProviderContext::setParamSet(std::string oid) {
    std::lock_guard<std::mutex> lock(mutex_);
    paramSet_ = std::move(oid);
}

std::shared_ptr<ProviderContext> openContainer(const Provider& provider, const std::string& name) {
    if (name.empty()) {
        fail(NTE_BAD_KEYSET, "no container name");
    }
    // The name is reduced to its plain form first, so the check, the lookup and the new context
    // all work on the same spelling.
    std::string plain = plainContainerName(name);
    checkContainerName(plain);
    if (!ContainerStore(provider.domain).exists(plain)) {
        fail(NTE_BAD_KEYSET, "no container \"" + plain + "\"");
    }
    return std::make_shared<ProviderContext>(provider, std::move(plain));
}

SigningKey signingKey(ProviderContext& context, DWORD spec) {
    // Testing for a verification context first matters: container() below would otherwise throw
    // NTE_BAD_KEYSET in place of NTE_NO_KEY.
    if (context.verification() || (spec != AT_KEYEXCHANGE && spec != AT_SIGNATURE)) {
        fail(NTE_NO_KEY);
    }
    const ContainerStore store = context.store();
    // The spec is part of the file name: AT_SIGNATURE, which is 2, reads "pub2.der".
    auto publicKey = store.file(context.container(), "pub" + std::to_string(spec) + ".der");
    if (!publicKey) {
        fail(NTE_NO_KEY);
    }
    const auto family = familyOfKeyOid(parsePublicKeyInfo(singleTlv(publicKey->data(), publicKey->size())).oid);
    if (!family) {
        fail(NTE_NO_KEY, "not a GOST key");
    }
    // Only a yes or no leaves the callback, since the PIN pointer must not be used once the
    // context's lock is released. The container's metadata is read only if no PIN was presented.
    const bool locked = context.withPin([](const std::string* pin) { return pin == nullptr; });
    if (locked && store.meta(context.container()).pin) {
        fail(SCARD_W_CARD_NOT_AUTHENTICATED, "the container's PIN was not presented");
    }
    return SigningKey{*family, std::move(*publicKey)};
}

Pkey privateKey(ProviderContext& context, DWORD spec) {
    const ContainerStore store = context.store();
    // The key is loaded inside withPin so that a concurrent unlock cannot wipe or replace the PIN
    // during the read. The mutex is not recursive, so nothing called here may lock the same
    // context again.
    Pkey key = context.withPin([&](const std::string* pin) { return store.loadKey(context.container(), spec, pin); });
    if (!key) {
        fail(NTE_NO_KEY);
    }
    return key;
}

Handles& Handles::instance() {
    static Handles handles;
    return handles;
}

// The caller holds the lock. Incrementing first makes the first id 1, which leaves 0 free to mean
// no handle. All three tables draw from this counter, so a key handle passed as a hash is not
// found instead of hitting an unrelated object.
unsigned long Handles::next() {
    return ++counter_;
}

HCRYPTPROV Handles::addProvider(std::shared_ptr<ProviderContext> context) {
    std::lock_guard<std::mutex> lock(mutex_);
    const unsigned long id = next();
    // The acquisition itself is the first reference.
    providers_.emplace(id, ProviderEntry{std::move(context), 1});
    return id;
}

std::shared_ptr<ProviderContext> Handles::provider(HCRYPTPROV handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = providers_.find(handle);
    if (found == providers_.end()) {
        fail(NTE_BAD_UID, "unknown provider handle");
    }
    return found->second.context;
}

void Handles::addProviderReference(HCRYPTPROV handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = providers_.find(handle);
    if (found == providers_.end()) {
        fail(NTE_BAD_UID, "unknown provider handle");
    }
    ++found->second.references;
}

void Handles::releaseProvider(HCRYPTPROV handle) {
    std::shared_ptr<ProviderContext> last;  // destroyed after the table's lock is released
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = providers_.find(handle);
    if (found == providers_.end()) {
        fail(NTE_BAD_UID, "unknown provider handle");
    }
    // After one addProviderReference the count is 2: the first release lowers it to 1 and the
    // handle stays valid, the second removes the entry. Keys and hashes hold the context by their
    // own pointers and are not counted here.
    if (--found->second.references == 0) {
        last = std::move(found->second.context);
        providers_.erase(found);
    }
}

HCRYPTKEY Handles::addKey(std::shared_ptr<KeyObject> key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const unsigned long id = next();
    keys_.emplace(id, std::move(key));
    return id;
}

std::shared_ptr<KeyObject> Handles::key(HCRYPTKEY handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = keys_.find(handle);
    if (found == keys_.end()) {
        fail(NTE_BAD_KEY, "unknown key handle");
    }
    return found->second;
}

void Handles::destroyKey(HCRYPTKEY handle) {
    // Declared before the lock so that it is destroyed after it: dropping the key may also drop
    // the last pointer to its provider context, and that cleanup then runs outside the table's
    // lock.
    std::shared_ptr<KeyObject> last;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = keys_.find(handle);
    if (found == keys_.end()) {
        fail(NTE_BAD_KEY, "unknown key handle");
    }
    last = std::move(found->second);
    keys_.erase(found);
}

HCRYPTHASH Handles::addHash(std::shared_ptr<HashObject> hash) {
    std::lock_guard<std::mutex> lock(mutex_);
    const unsigned long id = next();
    hashes_.emplace(id, std::move(hash));
    return id;
}

std::shared_ptr<HashObject> Handles::hash(HCRYPTHASH handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = hashes_.find(handle);
    if (found == hashes_.end()) {
        fail(NTE_BAD_HASH, "unknown hash handle");
    }
    return found->second;
}

void Handles::destroyHash(HCRYPTHASH handle) {
    std::shared_ptr<HashObject> last;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = hashes_.find(handle);
    if (found == hashes_.end()) {
        fail(NTE_BAD_HASH, "unknown hash handle");
    }
    // Only the table's pointer goes away; a call that already fetched this hash keeps it alive
    // until it finishes.
    last = std::move(found->second);
    hashes_.erase(found);
}

}  // namespace capi_standin
