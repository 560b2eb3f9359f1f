#pragma once

#include "containers.h"
#include "openssl_util.h"
#include "providers.h"

#include <wincrypt_abi/capi_abi.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace capi_standin {

// A provider context: a provider, and the container it was acquired on (none for a verification context), with
// the enumeration cursors and the PIN state that every reference of the handle shares.
class ProviderContext {
public:
    ProviderContext(Provider provider, std::optional<std::string> container);
    ~ProviderContext();
    ProviderContext(const ProviderContext&) = delete;
    ProviderContext& operator=(const ProviderContext&) = delete;

    const Provider& provider() const { return provider_; }
    // The container's plain name; NTE_BAD_KEYSET on a verification context.
    const std::string& container() const;
    bool verification() const { return !container_; }
    ContainerStore store() const { return ContainerStore(provider_.domain); }

    // Calls `body` with the presented PIN (null while locked) under the context's lock.
    template <typename Body>
    auto withPin(Body&& body) {
        std::lock_guard<std::mutex> lock(mutex_);
        return body(unlocked_ ? &pin_ : static_cast<const std::string*>(nullptr));
    }
    // Keeps the PIN for the context's private operations (an unlocked context); the copy is wiped at the end.
    void unlock(const std::string& pin);
    // The parameter set for the next key generation, when one was set.
    std::optional<std::string> paramSet();
    void setParamSet(std::string oid);

    // Enumeration cursors.
    std::mutex& cursorMutex() { return cursorMutex_; }
    std::size_t algorithmCursor = 0;
    std::optional<std::vector<std::string>> containerPass;
    std::size_t containerCursor = 0;

private:
    Provider provider_;
    std::optional<std::string> container_;
    std::mutex mutex_;
    bool unlocked_ = false;
    std::string pin_;
    std::optional<std::string> paramSet_;
    std::mutex cursorMutex_;
};

// A context on an existing container of the provider, named in plain or unique form; the acquisition's failures
// (NTE_BAD_KEYSET_PARAM for a refused name, NTE_BAD_KEYSET for a missing container or a provider without any).
std::shared_ptr<ProviderContext> openContainer(const Provider& provider, const std::string& name);

// A container key that is about to sign, after the checks every signing call makes before any work: NTE_NO_KEY
// on a verification context or without a key of that spec, SCARD_W_CARD_NOT_AUTHENTICATED while a
// PIN-protected container is locked.
struct SigningKey {
    KeyFamily family = KeyFamily::RsaOnly;
    Bytes publicKeyInfo;
};
SigningKey signingKey(ProviderContext& context, DWORD spec);
// The private key of that spec, opened with the context's PIN; NTE_NO_KEY when it is gone.
Pkey privateKey(ProviderContext& context, DWORD spec);

// A key handle: a container's key of one spec, or a public key imported from a SubjectPublicKeyInfo.
struct KeyObject {
    std::shared_ptr<ProviderContext> context;
    DWORD spec = 0;       // 0 for an imported key
    Bytes publicKeyInfo;  // an imported key's SubjectPublicKeyInfo
    bool imported() const { return spec == 0; }
};

// A hash handle: the running hash until its value is read, then the value.
struct HashObject {
    std::shared_ptr<ProviderContext> context;
    const HashInfo* algorithm = nullptr;
    std::mutex mutex;
    std::unique_ptr<Digest> digest;
    std::optional<Bytes> value;
};

// The process-wide tables of provider, key and hash handles: non-zero ids from one counter, never reused.
// Keys and hashes keep their provider context alive after its handle is released.
class Handles {
public:
    static Handles& instance();

    HCRYPTPROV addProvider(std::shared_ptr<ProviderContext> context);
    std::shared_ptr<ProviderContext> provider(HCRYPTPROV handle);
    void addProviderReference(HCRYPTPROV handle);
    void releaseProvider(HCRYPTPROV handle);

    HCRYPTKEY addKey(std::shared_ptr<KeyObject> key);
    std::shared_ptr<KeyObject> key(HCRYPTKEY handle);
    void destroyKey(HCRYPTKEY handle);

    HCRYPTHASH addHash(std::shared_ptr<HashObject> hash);
    std::shared_ptr<HashObject> hash(HCRYPTHASH handle);
    void destroyHash(HCRYPTHASH handle);

private:
    struct ProviderEntry {
        std::shared_ptr<ProviderContext> context;
        std::size_t references = 1;
    };

    unsigned long next();

    std::mutex mutex_;
    unsigned long counter_ = 0;
    std::unordered_map<unsigned long, ProviderEntry> providers_;
    std::unordered_map<unsigned long, std::shared_ptr<KeyObject>> keys_;
    std::unordered_map<unsigned long, std::shared_ptr<HashObject>> hashes_;
};

}  // namespace capi_standin
