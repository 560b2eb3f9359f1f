#include "shared/cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace korvo::plugin {
namespace {

std::string pinOf(unsigned long key) {
    return "pin-" + std::to_string(key);
}

void fill(Cache& cache, unsigned long from, unsigned long to) {
    for (unsigned long key = from; key <= to; ++key) {
        cache.store(key, pinOf(key));
    }
}

TEST(CacheTest, KeyDependsOnCategoryAndItemInOrder) {
    const unsigned long token = Cache::key("category_token", "0123456789");
    EXPECT_EQ(token, Cache::key("category_token", "0123456789"));
    EXPECT_NE(token, Cache::key("category_csp", "0123456789"));
    EXPECT_NE(token, Cache::key("category_token", "0123456788"));
    EXPECT_NE(token, Cache::key("0123456789", "category_token"));
    EXPECT_NE(Cache::key("ab", "c"), Cache::key("a", "bc"));
}

TEST(CacheTest, StoresFindsOverwritesAndRemoves) {
    Cache cache;
    EXPECT_EQ(cache.find(7), nullptr);
    cache.store(7, "1234");
    ASSERT_NE(cache.find(7), nullptr);
    EXPECT_EQ(*cache.find(7), "1234");
    cache.store(7, std::string("\xd0\xbf\xd0\xb8\xd0\xbd", 6));
    EXPECT_EQ(*cache.find(7), "\xd0\xbf\xd0\xb8\xd0\xbd");
    EXPECT_EQ(cache.entries.size(), 1u);
    cache.remove(7);
    EXPECT_EQ(cache.find(7), nullptr);
    cache.remove(7);
    EXPECT_TRUE(cache.entries.empty());
}

TEST(CacheTest, FullCacheEvictsSmallestKeysFirst) {
    Cache cache;
    ASSERT_EQ(cache.limit, 1024);
    fill(cache, 1, 1024);
    ASSERT_EQ(cache.entries.size(), 1024u);

    // A new key: the smallest one makes room.
    cache.store(5000, pinOf(5000));
    EXPECT_EQ(cache.entries.size(), 1024u);
    EXPECT_EQ(cache.find(1), nullptr);
    EXPECT_EQ(*cache.find(2), pinOf(2));
    EXPECT_EQ(*cache.find(5000), pinOf(5000));

    // An existing key while full: the smallest entry still goes first.
    cache.store(3, "new");
    EXPECT_EQ(cache.entries.size(), 1023u);
    EXPECT_EQ(cache.find(2), nullptr);
    EXPECT_EQ(*cache.find(3), "new");

    // A key below all others is kept; only older entries are evicted.
    fill(cache, 6000, 6000);
    cache.store(0, "zero");
    EXPECT_EQ(cache.entries.size(), 1024u);
    EXPECT_EQ(*cache.find(0), "zero");
    EXPECT_EQ(cache.find(3), nullptr);
}

TEST(CacheTest, LimitsBoundTheEntries) {
    struct Case {
        int limit;
        std::size_t stored;
        std::size_t kept;
        unsigned long smallestKept;
    };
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
        EXPECT_EQ(cache.entries.begin()->first, c.smallestKept) << c.limit;
        EXPECT_EQ(cache.entries.rbegin()->first, c.stored) << c.limit;
    }
}

TEST(CacheTest, DisabledCacheDoesNothing) {
    Cache cache;
    cache.store(1, "1111");
    cache.enabled = false;
    EXPECT_EQ(cache.find(1), nullptr);
    cache.store(2, "2222");
    cache.remove(1);
    ASSERT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.entries.at(1), "1111");

    cache.enabled = true;
    EXPECT_EQ(*cache.find(1), "1111");
    EXPECT_EQ(cache.find(2), nullptr);
}

TEST(CacheTest, WipeOverwritesTheWholeBuffer) {
    std::string secret(64, '7');
    secret.resize(10);  // the bytes past the size still hold the longer secret
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    Cache::wipe(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), buffer);
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == '\0'; }));
}

}  // namespace
}  // namespace korvo::plugin
