/*
 * Pins the lookup tables of the crypto constants: sorted sets of store names and hash algorithms,
 * maps readable from name to number and back, and maps from store names and algorithm identifiers
 * to other texts. Sample rows fix exact values, while loops over whole tables check rules that a
 * new row has to keep.
 */
#include "crypto_core/crypto_constants.h"
#include "crypto_core/oid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ios>
#include <string>

namespace {

namespace constant = korvo::plugin::crypto::constant;

TEST(CryptoConstants, SetsIterateInByteOrder) {
    EXPECT_EQ(*constant::registry_stores.begin(), "addressbook");
    EXPECT_EQ(*constant::registry_stores.rbegin(), "trustedpublisher");
    // Store names are compared after lower-casing: a name with a capital letter could never be found.
    for (const auto& store : constant::registry_stores) {
        for (const char letter : store) {
            EXPECT_FALSE(std::isupper(static_cast<unsigned char>(letter))) << store;
        }
    }
    // Digits precede letters in byte order, so a dotted OID opens the set and a name closes it.
    EXPECT_EQ(*constant::hash_algorithms.begin(), "1.2.643.2.2.9");
    EXPECT_EQ(*constant::hash_algorithms.rbegin(), "sha512");
    // A read-only store has to be a registry store with an alias as well; a name added to this set
    // alone fails here.
    for (const auto& store : constant::read_only_stores) {
        EXPECT_EQ(constant::registry_stores.count(store), 1u) << store;
        EXPECT_EQ(constant::store_aliases.count(store), 1u) << store;
    }
    for (const auto& hash : constant::hash_gost_algorithms) {
        EXPECT_EQ(constant::hash_algorithms.count(hash), 1u) << hash;
    }
}

TEST(CryptoConstants, TwoWayMapsAnswerByNameAndByNumber) {
    struct Case {
        const constant::NameNumbers& table;
        const char* name;
        int number;
    };
    const Case cases[] = {
        {constant::key_usages, "decipheronly", 0x8000},      {constant::key_usages, "digitalsignature", 0x80},
        {constant::key_usages, "encipheronly", 0x01},        {constant::asn1_types, "utctime", 23},
        {constant::asn1_types, "generalizedtime", 24},       {constant::asn1_types, "octetstring", 4},
        {constant::certificate_versions, "v3", 2},           {constant::certificate_versions, "v1", 0},
        {constant::identification_kinds, "remotesystem", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.table.left.at(c.name), c.number);
        EXPECT_EQ(c.table.right.at(c.number), c.name);
    }
    // 0x100 has no row, so a number that may be unknown has to be asked for with count or find; at
    // would throw.
    EXPECT_EQ(constant::key_usages.right.count(0x100), 0u);
    // Every row reads back both ways, and every key usage is one bit of the usage mask.
    for (const constant::NameNumbers* table : {&constant::key_usages, &constant::asn1_types,
                                               &constant::certificate_versions, &constant::identification_kinds}) {
        for (const auto& row : table->left) {
            EXPECT_EQ(table->right.at(row.second), row.first);
            EXPECT_EQ(table->left.at(row.first), row.second);
        }
    }
    for (const auto& row : constant::key_usages.left) {
        // A single bit shares nothing with the number below it: 0x80 & 0x7F is 0, while a combined
        // 0x81 & 0x80 would leave 0x80 and fail.
        EXPECT_TRUE(row.second > 0 && (row.second & (row.second - 1)) == 0) << row.first;
    }
    // The left view walks names in byte order; the flat certificate view relies on it.
    EXPECT_EQ(constant::key_usages.left.begin()->first, "crlsign");
}

TEST(CryptoConstants, StoreAliasesAreLowerCaseKeys) {
    EXPECT_EQ(constant::store_aliases.at("ca").first, "CertificateAuthority");
    EXPECT_EQ(constant::store_aliases.at("my").second, "личных сертификатов");
    // Lookup is exact, so a caller has to lower-case the store name first.
    EXPECT_EQ(constant::store_aliases.count("CA"), 0u);
    for (const auto& store : constant::registry_stores) {
        EXPECT_EQ(constant::store_aliases.count(store), 1u) << store;
    }
}

TEST(CryptoConstants, AlgorithmIdentifiersMapToOids) {
    for (const auto& [algorithm, oid] : constant::alg_id_aliases) {
        EXPECT_TRUE(korvo::plugin::oid::isOid(oid)) << std::hex << algorithm << " " << oid;
    }
    // Two identifiers share one OID, so this map cannot be turned round to get a single identifier
    // from an OID.
    EXPECT_EQ(constant::alg_id_aliases.at(0x2400), "1.2.840.113549.1.1.1");
    EXPECT_EQ(constant::alg_id_aliases.at(0xA400), "1.2.840.113549.1.1.1");
    EXPECT_EQ(constant::alg_id_aliases.at(0x2E3D), constant::alg_id_aliases.at(0xAA42));
    EXPECT_EQ(constant::alg_id_aliases.at(0x801E), "1.2.643.2.2.9");
    EXPECT_EQ(constant::alg_id_aliases.count(0x8005), 0u);
}

}  // namespace
