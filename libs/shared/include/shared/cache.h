#pragma once

#include <map>
#include <string>

namespace korvo::plugin {

// The session's in-memory cache of PINs the user asked to remember, used on the main thread only. PINs are
// wiped from memory when they leave the cache; they are never written to disk.
class Cache {
public:
    Cache() = default;
    ~Cache();
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    // The cache key of a secret, from its handle's cacheCategory() and cacheKey().
    static unsigned long key(const std::string& category, const std::string& key);
    // Overwrites a secret's bytes before its memory is given back.
    static void wipe(std::string& secret) noexcept;

    // The PIN stored under the key; null when the cache is disabled or holds none.
    const std::string* find(unsigned long key) const;
    // Stores the PIN under the key, first evicting the smallest keys while the cache is full.
    void store(unsigned long key, const std::string& pin);
    // Forgets the PIN under the key.
    void remove(unsigned long key);

    // When false, nothing is looked up, stored or removed.
    bool enabled = true;
    // Cache key to PIN (the UTF-8 bytes the user typed), ordered by key.
    std::map<unsigned long, std::string> entries;
    // Largest number of entries; -1 means no limit.
    int limit = 1024;
    // The cache never persists: PINs are not stored in the clear on disk.
    static constexpr bool persist = false;

private:
    void erase(std::map<unsigned long, std::string>::iterator entry);
};

}  // namespace korvo::plugin
