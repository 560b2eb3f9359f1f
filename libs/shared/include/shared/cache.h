#pragma once

#include <map>
#include <string>

namespace korvo::plugin {

// The session's in-memory cache of PINs the user asked to remember, used on the main thread only. PINs are
// wiped from memory when they leave the cache; they are never written to disk.
class Cache {
public:
    // Where a secret is kept: the hash that orders the entries, and the texts it was made of, which an entry must
    // match, since two texts may share a hash.
    struct Key {
        unsigned long hash = 0;
        std::string category;
        std::string key;

        // By the hash first, then by the texts.
        bool operator<(const Key& other) const;
    };

    Cache() = default;
    ~Cache();
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    // The cache key of a secret, from its handle's cacheCategory() and cacheKey().
    static Key key(const std::string& category, const std::string& key);
    // Overwrites a secret's bytes before its memory is given back.
    static void wipe(std::string& secret) noexcept;

    // The PIN stored under the key; null when the cache is disabled or holds none.
    const std::string* find(const Key& key) const;
    // Stores the PIN under the key, first evicting the smallest keys while the cache is full.
    void store(const Key& key, const std::string& pin);
    // Forgets the PIN under the key.
    void remove(const Key& key);

    // When false, nothing is looked up, stored or removed.
    bool enabled = true;
    // Cache key to PIN (the UTF-8 bytes the user typed), ordered by key.
    std::map<Key, std::string> entries;
    // Largest number of entries; -1 means no limit.
    int limit = 1024;
    // The cache never persists: PINs are not stored in the clear on disk.
    static constexpr bool persist = false;

private:
    void erase(std::map<Key, std::string>::iterator entry);
};

}  // namespace korvo::plugin
