/*
 * Holds the built-in tables of providers and of algorithm parameter sets, and hands them out as
 * vectors of shared pointers. Each table is written as a plain array of rows, copied once into
 * separately owned objects on the first call, and then returned by reference to the same vector.
 * The rows can be changed through the pointers, so a change made by one user is seen by all the
 * others. In both tables the order of the rows carries meaning, because searches stop at the first
 * match.
 */
#include "crypto_registry_impl.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/oid.h"

#include "shared/converter.h"

#include <boost/make_shared.hpp>

#include <array>

namespace korvo::plugin::crypto {

namespace {

using Names = std::set<std::string>;
using Words = std::set<std::wstring>;

// The certificate algorithms a provider serves: public-key, signature and hash OIDs and key parameter sets.
const Names& gost2001Group() {
    // Built on the first call and kept; provider rows that name this group take a copy of it, so
    // filling a row later does not alter the group.
    static const Names group{oid::cpGostR3410EL,         oid::cpGostR3411_R3410EL, oid::gost2001CryptoProA,
                             oid::gost2001CryptoProB,    oid::gost2001CryptoProC,  oid::gost2001CryptoProXchA,
                             oid::gost2001CryptoProXchB, oid::cpGostR3411};
    return group;
}

const Names& gost2012_256Group() {
    // The five CryptoPro parameter sets are the same as in the 2001 group; the public-key,
    // signature and hash identifiers are what sets this group apart.
    static const Names group{oid::gost2001CryptoProA,    oid::gost2001CryptoProB,      oid::gost2001CryptoProC,
                             oid::gost2001CryptoProXchA, oid::gost2001CryptoProXchB,   oid::cpGostR3410_12_256,
                             oid::cpGostR3411_12_256,    oid::cpGostR3411_12_256_R3410};
    return group;
}

const Names& gost2012_512Group() {
    // The only group with the TC26 parameter sets, and it has none of the CryptoPro ones.
    static const Names group{oid::cpGostR3410_12_512, oid::cpGostR3411_12_512, oid::cpGostR3411_12_512_R3410,
                             oid::gost2012_256_Tc26A, oid::gost2012_256_Tc26B, oid::gost2012_256_Tc26C,
                             oid::gost2012_256_Tc26D, oid::gost2012_512_Tc26A, oid::gost2012_512_Tc26B,
                             oid::gost2012_512_Tc26C};
    return group;
}

// Built from literals alone, so it does not depend on constants of another unit being initialised
// first. The entries mix dotted identifiers with plain names such as "AES 128", so the list cannot
// be treated as OIDs throughout. Two provider rows share it, both with 1 as their first number.
const Names rsaAlgorithms{"1.2.840.113549.1.1.1",
                          "1.2.840.113549.2.2",
                          "1.2.840.113549.2.4",
                          "1.2.840.113549.2.5",
                          "1.2.840.113549.3.2",
                          "1.2.840.113549.3.4",
                          "1.2.840.113549.3.7",
                          "1.3.14.3.2.26",
                          "1.3.14.3.2.7",
                          "3DES TWO KEY",
                          "AES 128",
                          "AES 192",
                          "AES 256",
                          "HMAC",
                          "MAC",
                          "SHA-256",
                          "SHA-384",
                          "SHA-512",
                          "SSL3 SHAMD5"};

std::wstring wide(const char* utf8) {
    // The table constants are UTF-8 and may hold Cyrillic, while the provider name in a row is
    // wide text.
    return converter::utf8_to_utf16(utf8);
}

// The order matters: lookups take the first row that matches. Rows 3 and 4 start without algorithms; the
// registry fills them from the provider.
std::array<IProvider::Info, 15> defaultProviderInfos() {
    namespace c = constant;
    // Rows are filled by position, so a value put in the wrong place may still compile. The first
    // number repeats: 75, 80 and 81 each occur twice, with the CryptoPro row ahead of the
    // Signal-COM one, so a search by that number alone ends at CryptoPro. The first two numbers
    // together are different in every row. The third is 1 just in the three rows named after a
    // token model. The array size must follow the number of rows: too many do not compile, and too
    // few leave empty rows at the end that would be handed out as providers.
    return {{
        {2,
         3,
         0,
         wide(c::registry_provider_lumora),
         "",
         "",
         c::subject_sign_tool_lumora_4_4,
         "lm1",
         {L"Lumora"},
         {"1.2.643.2.2.19", "1.2.643.2.2.21", "1.2.643.2.2.9", "1.2.643.2.2.98", "1.2.643.7.1.1.2.2",
          "1.2.643.7.1.1.2.3", "GOST 28147-89 MAC"},
         gost2001Group()},
        {75,
         4,
         0,
         wide(c::registry_provider_crypto_pro),
         c::registry_provider_crypto_pro_type_name,
         c::registry_provider_crypto_pro_alias_name,
         c::subject_sign_tool_crypto_pro_5_0,
         "cp1",
         {L"КриптоПро"},
         {"1.2.643.2.2.19", "1.2.643.2.2.21", "1.2.643.2.2.9", "1.2.643.2.2.98", "DH 34.10-2001", "HMAC GOST 28147-89"},
         gost2001Group()},
        {75,
         5,
         0,
         wide(c::registry_provider_signal_com_cp_gost),
         "",
         "",
         c::subject_sign_tool_signal_com_3_4,
         "sk1",
         {L"Signal-COM"},
         {},
         {}},
        {129,
         5,
         0,
         wide(c::registry_provider_signal_com_ec_gost),
         "",
         "",
         c::subject_sign_tool_signal_com_3_4,
         "sk2",
         {L"Signal-COM"},
         {},
         {}},
        {77,
         3,
         0,
         wide(c::registry_provider_lumora_2012),
         "",
         "",
         c::subject_sign_tool_lumora_4_4,
         "lm2",
         {L"Lumora"},
         {"1.2.643.2.2.21", "1.2.643.2.2.9", "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3",
          "1.2.643.7.1.1.6.1", "GOST 28147-89 MAC"},
         gost2012_256Group()},
        {78,
         3,
         0,
         wide(c::registry_provider_lumora_2012_ext),
         "",
         "",
         c::subject_sign_tool_lumora_4_4,
         "lm3",
         {L"Lumora"},
         {"1.2.643.2.2.21", "1.2.643.2.2.9", "1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3",
          "DH 34.10-2012 512", "GOST 28147-89 MAC"},
         gost2012_512Group()},
        {80,
         4,
         0,
         wide(c::registry_provider_crypto_pro_2012),
         c::registry_provider_crypto_pro_2012_type_name,
         c::registry_provider_crypto_pro_2012_alias_name,
         c::subject_sign_tool_crypto_pro_5_0,
         "cp2",
         {L"КриптоПро"},
         {"1.2.643.2.2.21", "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.6.1", "DH 34.10-2012 256",
          "HMAC GOST 28147-89"},
         gost2012_256Group()},
        {81,
         4,
         0,
         wide(c::registry_provider_crypto_pro_2012_ext),
         c::registry_provider_crypto_pro_2012_ext_type_name,
         c::registry_provider_crypto_pro_2012_ext_alias_name,
         c::subject_sign_tool_crypto_pro_5_0,
         "cp3",
         {L"КриптоПро"},
         {"1.2.643.2.2.21", "1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.3", "1.2.643.7.1.1.6.2", "DH 34.10-2012 512",
          "HMAC GOST 28147-89"},
         gost2012_512Group()},
        {80,
         5,
         0,
         wide(c::registry_provider_signal_com_cp_gost_2012),
         "",
         "",
         c::subject_sign_tool_signal_com_3_4,
         "sk3",
         {L"Signal-COM"},
         {"1.2.643.2.2.21", "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.6.1"},
         gost2012_256Group()},
        {81,
         5,
         0,
         wide(c::registry_provider_signal_com_cp_gost_2012_ext),
         "",
         "",
         c::subject_sign_tool_signal_com_3_4,
         "sk4",
         {L"Signal-COM", L"Зарник"},
         {"1.2.643.2.2.21", "1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.3"},
         gost2012_512Group()},
        {0,
         0,
         1,
         wide(c::token_model_rutoken_ecp_2_0),
         "",
         "",
         c::subject_sign_tool_rutoken_2_0,
         "rt1",
         {L"Rutoken ECP", L"ruToken", L"Рутокен ЭЦП 2.0"},
         {"1.2.643.2.2.3", "1.2.643.2.2.9", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3", "1.2.643.7.1.1.3.3", "sha256"},
         {}},
        {1,
         0,
         0,
         wide(c::registry_provider_rutoken),
         "",
         "",
         c::subject_sign_tool_rutoken_2_0,
         "rt2",
         {L"Рутокен"},
         rsaAlgorithms,
         {}},
        {0,
         1,
         1,
         wide(c::token_model_jacarta_gost_2_0),
         "",
         "",
         c::subject_sign_tool_jacarta,
         "ja1",
         {L"JaCarta GOST", L"JaCarta GOST 2.0"},
         {"1.2.643.2.2.3", "1.2.643.2.2.9", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3"},
         {}},
        {1,
         1,
         0,
         wide(c::registry_provider_jacarta),
         "",
         "",
         c::subject_sign_tool_jacarta,
         "ja2",
         {L"JaCarta"},
         rsaAlgorithms,
         {}},
        {0,
         2,
         1,
         wide(c::token_model_esmart_gost),
         "",
         "",
         c::subject_sign_tool_emart,
         "es1",
         {L"ESMARTToken GOST", L"ESmart"},
         {"1.2.643.2.2.3", "1.2.643.2.2.9", "1.2.643.7.1.1.2.2", "sha256"},
         {}},
    }};
}

// The 512-bit row comes first and RSA last. The choice of a default parameter set for a
// certificate request walks this order and, when the usual set does not fit, takes the first row
// the provider supports, so moving rows can change that default.
std::array<IProvider::AlgorithmParamSet, 4> defaultAlgorithmParamSets() {
    const Names gost2001Sets{oid::gost2001CryptoProA, oid::gost2001CryptoProB, oid::gost2001CryptoProC,
                             oid::gost2001CryptoProXchA, oid::gost2001CryptoProXchB};
    // The 256-bit algorithm of 2012 takes the five older sets and four TC26 ones, nine in all.
    // Working on a copy keeps the additions out of the 2001 row, which uses gost2001Sets
    // unchanged. Since gost2001CryptoProXchA is among the nine, it also suits keys of the 2012
    // algorithm.
    Names gost2012_256Sets = gost2001Sets;
    gost2012_256Sets.insert(
        {oid::gost2012_256_Tc26A, oid::gost2012_256_Tc26B, oid::gost2012_256_Tc26C, oid::gost2012_256_Tc26D});
    // The RSA row names the RSA key identifier as its hash as well.
    return {{
        {oid::cpGostR3410_12_512,
         oid::cpGostR3411_12_512_R3410,
         oid::cpGostR3411_12_512,
         {oid::gost2012_512_Tc26A, oid::gost2012_512_Tc26B, oid::gost2012_512_Tc26C}},
        {oid::cpGostR3410_12_256, oid::cpGostR3411_12_256_R3410, oid::cpGostR3411_12_256, gost2012_256Sets},
        {oid::cpGostR3410EL, oid::cpGostR3411_R3410EL, oid::cpGostR3411, gost2001Sets},
        {oid::rsa, oid::sha1Rsa, oid::rsa, {}},
    }};
}

// The row count is deduced from the array, so a table can grow without a change here.
template <class Row, std::size_t N>
std::vector<boost::shared_ptr<Row>> sharedCopies(const std::array<Row, N>& rows) {
    std::vector<boost::shared_ptr<Row>> copies;
    copies.reserve(N);
    for (const auto& row : rows) {
        // Each row gets an object of its own. The source array is a temporary of the caller and is
        // gone after the call, while a copy lives as long as somebody holds its pointer,
        // independent of the other rows.
        copies.push_back(boost::make_shared<Row>(row));
    }
    return copies;
}

}  // namespace

const std::vector<boost::shared_ptr<IProvider::Info>>& CryptoRegistryImpl::providerInfos() const {
    // One vector serves all registry objects, although this is a member function: a row that one
    // registry fills with algorithms is filled for the others too. The language guarantees that
    // concurrent first calls build it only once; that guarantee covers the building, not later
    // changes to a row.
    static const auto rows = sharedCopies(defaultProviderInfos());
    return rows;
}

const std::vector<boost::shared_ptr<IProvider::AlgorithmParamSet>>& CryptoRegistryImpl::algorithmParamSets() const {
    // Being static, the vector lasts beyond the registry object it was asked from. Code that calls
    // this on a temporary registry and keeps the reference depends on that, so returning a member
    // or a local here would leave it dangling.
    static const auto sets = sharedCopies(defaultAlgorithmParamSets());
    return sets;
}

}  // namespace korvo::plugin::crypto
