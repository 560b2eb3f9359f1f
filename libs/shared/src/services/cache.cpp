/*
 * Holds secrets in memory under a category and key, and overwrites their bytes before a slot is
 * refilled, erased or destroyed. Callers build a key with key(); lookups and changes do nothing
 * while the cache is disabled. find() hands out a pointer into the map, which a later store() or
 * remove() can invalidate.
 */
#include "shared/cache.h"

#include <openssl/crypto.h>

#include <boost/container_hash/hash.hpp>

#include <tuple>

namespace korvo::plugin {

Cache::~Cache() {
    for (auto& entry : entries) {
        wipe(entry.second);
    }
}

// The cheap hash comparison comes first; the strings then keep apart two keys whose hashes
// collide.
bool Cache::Key::operator<(const Key& other) const {
    return std::tie(hash, category, key) < std::tie(other.hash, other.category, other.key);
}

Cache::Key Cache::key(const std::string& category, const std::string& key) {
    std::size_t seed = 0;
    boost::hash_combine(seed, category);
    boost::hash_combine(seed, key);
    return Key{seed, category, key};
}

void Cache::wipe(std::string& secret) noexcept {
    // Bytes past the size may still hold an earlier, longer secret.
    secret.resize(secret.capacity());
    // Unlike a plain memset, this write is not optimised away although the bytes are never read
    // again.
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

const std::string* Cache::find(const Key& key) const {
    if (!enabled) {
        return nullptr;
    }
    const auto entry = entries.find(key);
    return entry == entries.end() ? nullptr : &entry->second;
}

void Cache::store(const Key& key, const std::string& pin) {
    if (!enabled) {
        return;
    }
    if (limit != -1) {
        // Evicts from the front of the map, so the lowest hash goes first, whatever its age; -1
        // means no limit.
        while (!entries.empty() && static_cast<long long>(entries.size()) >= limit) {
            erase(entries.begin());
        }
    }
    std::string& slot = entries[key];
    // The assignment below may move to a larger buffer and free the old one, so the old secret is
    // wiped first.
    wipe(slot);
    slot = pin;
}

void Cache::remove(const Key& key) {
    if (!enabled) {
        return;
    }
    const auto entry = entries.find(key);
    if (entry != entries.end()) {
        erase(entry);
    }
}

void Cache::erase(std::map<Key, std::string>::iterator entry) {
    wipe(entry->second);
    entries.erase(entry);
}

}  // namespace korvo::plugin
