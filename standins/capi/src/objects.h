#pragma once

#include <wincrypt_abi/capi_abi.h>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace capi_standin {

enum class ObjectKind { Store, Certificate, Message, Chain };

// The pointers handed to the caller (stores, messages, certificate and chain contexts): live while the caller
// holds references to them, checked on every call, so a stale or foreign pointer fails instead of crashing.
class LiveObjects {
public:
    static LiveObjects& instance();

    // One more reference to the object under that pointer; the first makes it live. `keepAlive` is held while
    // the object is live (a certificate context keeps its store).
    void retain(const void* pointer, ObjectKind kind, std::shared_ptr<void> object,
                std::shared_ptr<void> keepAlive = nullptr);
    // One reference less; false when the pointer is not a live object of that kind.
    bool release(const void* pointer, ObjectKind kind);
    // The live object under the pointer; ERROR_INVALID_HANDLE otherwise.
    template <typename T>
    std::shared_ptr<T> find(const void* pointer, ObjectKind kind) {
        return std::static_pointer_cast<T>(findObject(pointer, kind));
    }
    bool isLive(const void* pointer, ObjectKind kind);
    // Drops every live object of that kind that the predicate picks, whatever its references.
    void dropIf(ObjectKind kind, const std::function<bool(const std::shared_ptr<void>&)>& pick);

private:
    struct Entry {
        ObjectKind kind;
        std::shared_ptr<void> object;
        std::shared_ptr<void> keepAlive;
        std::size_t references = 0;
    };

    std::shared_ptr<void> findObject(const void* pointer, ObjectKind kind);

    std::mutex mutex_;
    std::unordered_map<const void*, Entry> entries_;
};

}  // namespace capi_standin
