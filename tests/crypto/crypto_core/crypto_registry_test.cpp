#include "crypto_core/crypto_registry.h"

#include "fake_crypto_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

// The heap bytes in use, as the sanitizers' allocator counts them: memory freed into its quarantine is not counted.
// Null in a build without a sanitizer.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

using korvo::plugin::crypto::CryptoRegistry;
using korvo::plugin::crypto::IProvider;
using korvo::plugin::crypto::testing::FakeProvider;

const CryptoRegistry registry{{}};

std::string prefixOf(const boost::shared_ptr<IProvider::Info>& row) {
    return row ? row->containerPrefix : std::string("none");
}

TEST(ProviderTable, FifteenSharedRowsInLookupOrder) {
    const auto& rows = registry.impl()->providerInfos();
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(&rows, &registry.impl()->providerInfos());
    std::string prefixes;
    for (const auto& row : rows) {
        prefixes += row->containerPrefix + " ";
        // Token models are the rows of kind 1, and only they have type 0.
        EXPECT_EQ(row->kind == 1, row->type == 0) << row->containerPrefix;
        EXPECT_FALSE(row->vendors.empty()) << row->containerPrefix;
        EXPECT_FALSE(row->subjectSignTool.empty()) << row->containerPrefix;
    }
    EXPECT_EQ(prefixes, "lm1 cp1 sk1 sk2 lm2 lm3 cp2 cp3 sk3 sk4 rt1 rt2 ja1 ja2 es1 ");
    EXPECT_EQ(rows[11]->type, 1);  // the Rutoken and JaCarta CSPs
    EXPECT_EQ(rows[11]->family, 0);
    EXPECT_EQ(rows[13]->family, 1);
    EXPECT_EQ(rows[6]->typeName, "GOST R 34.10-2012 (256) Signature with Diffie-Hellman Key Exchange");
    EXPECT_EQ(rows[6]->subjectSignTool, "\"КриптоПро CSP\" версия 5.0");
}

TEST(ProviderTable, CertificateAlgorithmsAreTheParameterSetsOfTheirKeySize) {
    const auto& rows = registry.impl()->providerInfos();
    const auto& sets = registry.impl()->algorithmParamSets();
    ASSERT_EQ(sets.size(), 4u);
    auto algorithmsOf = [](const IProvider::AlgorithmParamSet& set) {
        std::set<std::string> all = set.parameterSets;
        all.insert({set.publicKeyAlgorithm, set.signatureAlgorithm, set.hashAlgorithm});
        return all;
    };
    // The 2001 rows serve exactly the 2001 set; the 256-bit rows the 256-bit algorithms with the CryptoPro sets;
    // the 512-bit rows the 512-bit set with the four 256-bit TC26 sets.
    const auto gost2001 = algorithmsOf(*sets[2]);
    auto gost256 = algorithmsOf(*sets[1]);
    auto gost512 = algorithmsOf(*sets[0]);
    for (const auto* tc26 :
         {"1.2.643.7.1.2.1.1.1", "1.2.643.7.1.2.1.1.2", "1.2.643.7.1.2.1.1.3", "1.2.643.7.1.2.1.1.4"}) {
        gost256.erase(tc26);
        gost512.insert(tc26);
    }
    const std::set<std::string> none;
    const std::set<std::string>* expected[] = {&gost2001, &gost2001, &none,    &none,    &gost256,
                                               &gost512,  &gost256,  &gost512, &gost256, &gost512,
                                               &none,     &none,     &none,    &none,    &none};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->certificateAlgorithms, *expected[i]) << rows[i]->containerPrefix;
    }
}

TEST(ProviderTable, ProviderInfoByNameThenContainedNameThenVendorWord) {
    struct Case {
        std::string name;  // CP1251
        const char* prefix;
    };
    const Case cases[] = {
        {"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", "cp2"},
        {"crypto-pro gost r 34.10-2012", "cp2"},  // the first 28 characters: row cp1 holds "2001" there
        {"CRYPTO-PRO GOST R 34.10", "cp1"},
        {"Lumora CSP 4.4", "lm1"},  // the vendor word occurs in the name
        {"lumo", "lm1"},            // the name occurs in the vendor word
        {"Signal-COM", "sk1"},
        {"Rutoken ECP", "rt1"},
        {"ruToken", "rt1"},
        {"\xD0\xF3\xF2\xEE\xEA\xE5\xED", "rt1"},  // "Рутокен" in CP1251: a vendor word of the token row first
        {"Athena ASECard Crypto CSP", "ja2"},
        {"esmart", "es1"},
        {"Unknown provider", "none"},
        {"", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prefixOf(registry.impl()->providerInfo(c.name)), c.prefix) << c.name;
        // Repeated names get the same row (the cache keeps those that mean one).
        EXPECT_EQ(registry.impl()->providerInfo(c.name), registry.impl()->providerInfo(c.name)) << c.name;
    }
}

// Provider names come with requests: names that mean no row must not stay in memory, whatever a page sends.
TEST(ProviderTable, NamesThatMeanNoRowAreNotKept) {
    if (__sanitizer_get_current_allocated_bytes == nullptr) {
        GTEST_SKIP() << "needs a sanitizer's count of the heap in use";
    }
    const std::string padding(1024, 'x');
    EXPECT_FALSE(registry.impl()->providerInfo("no provider " + padding));
    const std::size_t before = __sanitizer_get_current_allocated_bytes();
    for (int i = 0; i < 4000; ++i) {
        ASSERT_FALSE(registry.impl()->providerInfo("no provider " + std::to_string(i) + padding));
    }
    const std::size_t after = __sanitizer_get_current_allocated_bytes();
    // Kept names would hold some 4 MiB here.
    EXPECT_LT(after, before + 256 * 1024) << "grew by " << (after - before) << " bytes";
}

TEST(ProviderTable, AlgorithmParamSetOfAnyOfItsOids) {
    struct Case {
        const char* oid;
        const char* publicKeyAlgorithm;  // of the set found; null: none
    };
    const Case cases[] = {
        {"1.2.643.2.2.35.1", "1.2.643.7.1.1.1.1"},  // the 256-bit set comes before the 2001 set
        {"1.2.643.7.1.1.1.2", "1.2.643.7.1.1.1.2"},
        {"1.2.643.7.1.2.1.2.3", "1.2.643.7.1.1.1.2"},
        {"1.2.643.7.1.1.3.2", "1.2.643.7.1.1.1.1"},
        {"1.2.643.2.2.9", "1.2.643.2.2.19"},
        {"1.2.840.113549.1.1.5", "1.2.840.113549.1.1.1"},
        {"1.3.14.3.2.26", nullptr},
        {"1.2.643.2.2.35", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto set = registry.impl()->algorithmParamSet(c.oid);
        EXPECT_EQ(set ? set->publicKeyAlgorithm : std::string("none"),
                  c.publicKeyAlgorithm ? c.publicKeyAlgorithm : "none")
            << c.oid;
    }
}

TEST(ProviderTable, AlgorithmsOfTheProvidersRowFilledOnceFromAProviderWhenEmpty) {
    const std::wstring ecGost = L"Signal-COM ECGOST Cryptographic Provider";

    FakeProvider failing(129, ecGost);
    failing.algorithmsFail = true;
    EXPECT_THROW(registry.algorithms(failing), std::runtime_error);

    FakeProvider first(129, ecGost);
    first.algorithmSet = {"1.2.643.2.2.19", "GOST 28147-89 MAC"};
    EXPECT_EQ(registry.algorithms(first), first.algorithmSet);

    FakeProvider second(129, ecGost);
    second.algorithmSet = {"other"};
    EXPECT_EQ(registry.algorithms(second), first.algorithmSet);
    EXPECT_EQ(second.algorithmCalls, 0);
    EXPECT_EQ(registry.impl()->providerInfos()[3]->algorithms, first.algorithmSet);

    FakeProvider tabled(80, L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    EXPECT_EQ(registry.algorithms(tabled).count("DH 34.10-2012 256"), 1u);
    EXPECT_EQ(tabled.algorithmCalls, 0);

    // Name and type must both match a row exactly.
    FakeProvider otherType(81, L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    otherType.algorithmSet = {"x"};
    EXPECT_TRUE(registry.algorithms(otherType).empty());
    FakeProvider otherCase(80, L"crypto-pro gost r 34.10-2012 cryptographic service provider");
    EXPECT_TRUE(registry.algorithms(otherCase).empty());
    EXPECT_EQ(otherType.algorithmCalls + otherCase.algorithmCalls, 0);
}

}  // namespace
