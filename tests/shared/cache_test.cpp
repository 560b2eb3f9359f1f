/*
 * Exercises a bounded PIN cache whose keys hold a hash and the two texts it was made from. The
 * tests store, find and remove through the public calls, then read the entries map directly to see
 * its size, its smallest and largest keys, and what a disabled cache still holds. Each test builds
 * its own Cache, so limit and enabled can be changed without affecting another test.
 */
#include "shared/cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace korvo::plugin {
namespace {

// The key of hash n, whose texts name n.
Cache::Key keyOf(unsigned long n) {
    // The hash is set by hand rather than computed by Cache::key, so entries sort by n and a test
    // can tell which one is the smallest.
    return Cache::Key{n, "category_test", std::to_string(n)};
}

std::string pinOf(unsigned long key) {
    return "pin-" + std::to_string(key);
}

// Both ends are included: fill(cache, 1, 1024) makes 1024 stores, in ascending order. Each key
// gets a PIN of its own, so a find that returns a neighbour's entry shows up.
void fill(Cache& cache, unsigned long from, unsigned long to) {
    for (unsigned long key = from; key <= to; ++key) {
        cache.store(keyOf(key), pinOf(key));
    }
}

TEST(CacheTest, KeyDependsOnCategoryAndItemInOrder) {
    const Cache::Key token = Cache::key("category_token", "0123456789");
    EXPECT_EQ(token.hash, Cache::key("category_token", "0123456789").hash);
    EXPECT_NE(token.hash, Cache::key("category_csp", "0123456789").hash);
    EXPECT_NE(token.hash, Cache::key("category_token", "0123456788").hash);
    EXPECT_NE(token.hash, Cache::key("0123456789", "category_token").hash);
    // Both pairs join to "abc", so the place where category ends and item begins has to influence
    // the hash.
    EXPECT_NE(Cache::key("ab", "c").hash, Cache::key("a", "bc").hash);
    EXPECT_EQ(token.category, "category_token");
    EXPECT_EQ(token.key, "0123456789");
}

// Two tokens whose keys share a hash (as 64-bit hashes of different texts may): each keeps its own PIN, and neither
// is ever given the other's.
TEST(CacheTest, KeysThatShareAHashNeverShareAnEntry) {
    const Cache::Key first{42, "category_token", "TOKEN-A in slot 0"};
    const Cache::Key second{42, "category_token", "TOKEN-B in slot 1"};
    // Joined together, these texts equal those of first, and the hash is the same too. Only a
    // comparison of category and key one by one tells the two apart.
    const Cache::Key split{42, "category_tokenTOKEN-A", " in slot 0"};
    Cache cache;
    cache.store(first, "1111");
    EXPECT_EQ(cache.find(second), nullptr) << "a PIN offered to another token";
    EXPECT_EQ(cache.find(split), nullptr) << "the texts are compared apart";

    cache.store(second, "2222");
    EXPECT_EQ(cache.entries.size(), 2u);
    ASSERT_NE(cache.find(first), nullptr);
    EXPECT_EQ(*cache.find(first), "1111") << "overwritten by another token's PIN";
    ASSERT_NE(cache.find(second), nullptr);
    EXPECT_EQ(*cache.find(second), "2222");

    cache.remove(second);
    ASSERT_NE(cache.find(first), nullptr) << "forgotten with another token's PIN";
    EXPECT_EQ(*cache.find(first), "1111");
    EXPECT_EQ(cache.find(second), nullptr);
}

TEST(CacheTest, StoresFindsOverwritesAndRemoves) {
    Cache cache;
    const Cache::Key key = Cache::key("category_token", "DEMO0001 in slot 0");
    EXPECT_EQ(cache.find(key), nullptr);
    cache.store(key, "1234");
    ASSERT_NE(cache.find(key), nullptr);
    EXPECT_EQ(*cache.find(key), "1234");
    // The explicit length of six keeps all the bytes, and the non-ASCII value has to come back
    // byte for byte. It replaces "1234" under the same key, so the map still holds one entry.
    cache.store(key, std::string("\xd0\xbf\xd0\xb8\xd0\xbd", 6));
    EXPECT_EQ(*cache.find(key), "\xd0\xbf\xd0\xb8\xd0\xbd");
    EXPECT_EQ(cache.entries.size(), 1u);
    cache.remove(key);
    EXPECT_EQ(cache.find(key), nullptr);
    // Removing a key that is no longer there has to be harmless.
    cache.remove(key);
    EXPECT_TRUE(cache.entries.empty());
}

TEST(CacheTest, FullCacheEvictsSmallestKeysFirst) {
    Cache cache;
    // The counts and evicted keys below are worked out for this limit, so the test stops here if
    // the default changes.
    ASSERT_EQ(cache.limit, 1024);
    fill(cache, 1, 1024);
    ASSERT_EQ(cache.entries.size(), 1024u);

    // A new key: the smallest one makes room.
    cache.store(keyOf(5000), pinOf(5000));
    EXPECT_EQ(cache.entries.size(), 1024u);
    EXPECT_EQ(cache.find(keyOf(1)), nullptr);
    EXPECT_EQ(*cache.find(keyOf(2)), pinOf(2));
    EXPECT_EQ(*cache.find(keyOf(5000)), pinOf(5000));

    // An existing key while full: the smallest entry still goes first.
    cache.store(keyOf(3), "new");
    // Key 2 was evicted although 3 already had a place, and nothing new was added: 1024 - 1 =
    // 1023. Key 2 had also just been read by find, so a lookup does not protect an entry.
    EXPECT_EQ(cache.entries.size(), 1023u);
    EXPECT_EQ(cache.find(keyOf(2)), nullptr);
    EXPECT_EQ(*cache.find(keyOf(3)), "new");

    // A key below all others is kept; only older entries are evicted.
    fill(cache, 6000, 6000);
    // Key 6000 brought the count back to 1024, so this store must evict. Room is made before the
    // insert: 3, the smallest key present, goes. Evicting after the insert would throw out 0
    // itself.
    cache.store(keyOf(0), "zero");
    EXPECT_EQ(cache.entries.size(), 1024u);
    EXPECT_EQ(*cache.find(keyOf(0)), "zero");
    EXPECT_EQ(cache.find(keyOf(3)), nullptr);
}

TEST(CacheTest, LimitsBoundTheEntries) {
    struct Case {
        int limit;
        std::size_t stored;
        std::size_t kept;
        unsigned long smallestKept;
    };
    // Keys 1 to stored go in ascending order, so the largest ones remain: with limit 3 and 10
    // stores, 8, 9 and 10 are left. A limit of -1 means no bound, and all 3000 stay.
    const Case cases[] = {
        {-1, 3000, 3000, 1},
        {1, 5, 1, 5},
        {3, 10, 3, 8},
        {0, 4, 1, 4},  // outside the allowed range: behaves as one entry, never loops on an empty map
    };
    for (const Case& c : cases) {
        Cache cache;
        cache.limit = c.limit;
        fill(cache, 1, c.stored);
        EXPECT_EQ(cache.entries.size(), c.kept) << c.limit;
        EXPECT_EQ(cache.entries.begin()->first.hash, c.smallestKept) << c.limit;
        EXPECT_EQ(cache.entries.rbegin()->first.hash, c.stored) << c.limit;
    }
}

TEST(CacheTest, DisabledCacheDoesNothing) {
    Cache cache;
    cache.store(keyOf(1), "1111");
    cache.enabled = false;
    EXPECT_EQ(cache.find(keyOf(1)), nullptr);
    cache.store(keyOf(2), "2222");
    cache.remove(keyOf(1));
    // Neither the store of 2 nor the remove of 1 had an effect while disabled. The map is read
    // directly because find returns null in this state.
    ASSERT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.entries.at(keyOf(1)), "1111");

    // Disabling hides entries without dropping them, so the old PIN is found again, while the one
    // offered in between was never kept.
    cache.enabled = true;
    EXPECT_EQ(*cache.find(keyOf(1)), "1111");
    EXPECT_EQ(cache.find(keyOf(2)), nullptr);
}

TEST(CacheTest, WipeOverwritesTheWholeBuffer) {
    std::string secret(64, '7');
    secret.resize(10);  // the bytes past the size still hold the longer secret
    // Pointer and capacity are taken before the wipe, because afterwards the string is empty and
    // its size no longer tells how far the old bytes reached.
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    Cache::wipe(secret);
    EXPECT_TRUE(secret.empty());
    // The scan below reads through the old pointer, so the test must stop here unless the string
    // still owns that same buffer.
    ASSERT_EQ(secret.data(), buffer);
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == '\0'; }));
}

}  // namespace
}  // namespace korvo::plugin
