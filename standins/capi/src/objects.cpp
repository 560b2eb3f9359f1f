/*
 * Keeps a process-wide table from raw pointers to the shared objects behind them, with a reference
 * count per pointer. An entry appears at the first retain and goes at the last release, or earlier
 * through dropIf. One mutex guards the table, and removed entries are destroyed only after it is
 * unlocked.
 */
#include "objects.h"

#include "failure.h"

#include <vector>

namespace capi_standin {

LiveObjects& LiveObjects::instance() {
    static LiveObjects objects;
    return objects;
}

void LiveObjects::retain(const void* pointer, ObjectKind kind, std::shared_ptr<void> object,
                         std::shared_ptr<void> keepAlive) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[pointer];
    // A count of zero means operator[] has just created the entry. Later retains only raise the
    // count; their kind, object and keepAlive are ignored.
    if (entry.references == 0) {
        entry.kind = kind;
        entry.object = std::move(object);
        entry.keepAlive = std::move(keepAlive);
    }
    ++entry.references;
}

bool LiveObjects::release(const void* pointer, ObjectKind kind) {
    // Locals are destroyed in reverse order, so declaring this before the lock lets a destructor
    // that calls back into this table run without a deadlock.
    Entry last;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(pointer);
    if (found == entries_.end() || found->second.kind != kind) {
        return false;
    }
    if (--found->second.references == 0) {
        last = std::move(found->second);
        entries_.erase(found);
    }
    return true;
}

std::shared_ptr<void> LiveObjects::findObject(const void* pointer, ObjectKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(pointer);
    if (pointer == nullptr || found == entries_.end() || found->second.kind != kind) {
        fail(ERROR_INVALID_HANDLE, "not a live object");
    }
    return found->second.object;
}

bool LiveObjects::isLive(const void* pointer, ObjectKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(pointer);
    return found != entries_.end() && found->second.kind == kind;
}

void LiveObjects::dropIf(ObjectKind kind, const std::function<bool(const std::shared_ptr<void>&)>& pick) {
    // Declared before the lock for the same reason as in release.
    std::vector<Entry> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        // The predicate runs under the lock, so it must not call this table: the mutex is not
        // recursive.
        if (it->second.kind == kind && pick(it->second.object)) {
            dropped.push_back(std::move(it->second));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace capi_standin
