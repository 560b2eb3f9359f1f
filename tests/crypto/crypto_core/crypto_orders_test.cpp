/*
 * Checks the orderings of providers and certificates that sorted containers depend on. Each
 * provider case is a pair of plain specs that are turned into fake objects and compared in both
 * directions. Further tests put shared pointers into a std::set: provider pointers are ordered by
 * the objects they point to, so equal providers collapse into one, while pointers to equal
 * certificates stay separate elements.
 */
#include "fake_crypto_objects.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using korvo::plugin::crypto::ICertificate;
using korvo::plugin::crypto::IProvider;
using korvo::plugin::crypto::testing::FakeCertificate;
using korvo::plugin::crypto::testing::FakeProvider;
using korvo::plugin::crypto::testing::makeDevice;

// Null and empty differ for the container: null leaves the fake's containerName as constructed,
// while L"" sets an empty name, which the NoContainerBeforeContainer case needs.
struct ProviderSpec {
    IProvider::Type type;
    const wchar_t* name;
    const wchar_t* container;  // null: none
    const char* deviceId;      // null: a CSP
    unsigned long slot;
};

boost::shared_ptr<FakeProvider> make(const ProviderSpec& spec) {
    auto provider = boost::make_shared<FakeProvider>(spec.type, spec.name);
    if (spec.container != nullptr) {
        provider->containerName = std::wstring(spec.container);
    }
    if (spec.deviceId != nullptr) {
        provider->tokenDevice = makeDevice(spec.deviceId, spec.slot);
    }
    return provider;
}

struct ProviderPair {
    const char* what;
    ProviderSpec first;
    ProviderSpec second;  // always strictly after `first`
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const ProviderPair& pair, std::ostream* out) {
    *out << pair.what;
}

class ProviderOrder : public ::testing::TestWithParam<ProviderPair> {};

// Both directions are needed: a comparison that answered true each way would pass the first check,
// yet break std::set.
TEST_P(ProviderOrder, FirstComesStrictlyBeforeSecond) {
    const auto a = make(GetParam().first);
    const auto b = make(GetParam().second);
    EXPECT_TRUE(*a < *b);
    EXPECT_FALSE(*b < *a);
}

// Several pairs set a later field against the deciding one, so comparing in the wrong sequence
// fails: type 75 with Zeta must precede type 80 with Alpha. The text in what becomes part of the
// test name, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderOrder,
    ::testing::Values(
        ProviderPair{"TypeBeforeName", {75, L"Zeta", nullptr, nullptr, 0}, {80, L"Alpha", nullptr, nullptr, 0}},
        ProviderPair{"TypeIsSigned", {-1, L"B", nullptr, nullptr, 0}, {0, L"A", nullptr, nullptr, 0}},
        ProviderPair{"NameByCharacterCode", {80, L"Zeta", nullptr, nullptr, 0}, {80, L"alpha", nullptr, nullptr, 0}},
        ProviderPair{"NoContainerBeforeContainer", {80, L"A", nullptr, nullptr, 0}, {80, L"A", L"", nullptr, 0}},
        ProviderPair{"ContainersByText", {80, L"A", L"c1", nullptr, 0}, {80, L"A", L"c2", nullptr, 0}},
        ProviderPair{"CspBeforeTokenWhateverTypeAndName",
                     {129, L"Zeta", nullptr, nullptr, 0},
                     {0, L"Alpha", nullptr, "Rutoken ECP 1", 0}},
        ProviderPair{"TokensByDeviceIdNotName",
                     {0, L"Zeta", nullptr, "Rutoken ECP 1", 0},
                     {0, L"Alpha", nullptr, "Rutoken ECP 2", 0}},
        ProviderPair{
            "TokensWithEqualIdBySlot", {0, L"B", nullptr, "Rutoken ECP 1", 1}, {0, L"A", nullptr, "Rutoken ECP 1", 2}}),
    [](const auto& info) { return std::string(info.param.what); });

// Six inserts leave four elements. A rejected insert keeps the element already there, so the token
// shows as Token and not as Other name. It comes last despite its type 0 because CSPs precede
// tokens.
TEST(ProviderOrder, EqualProvidersAreOneSetElementAndSetsSortByTheOrder) {
    std::set<boost::shared_ptr<IProvider>> providers;
    providers.insert(make({0, L"Token", nullptr, "JaCarta GOST 2.0 7", 0}));
    providers.insert(make({80, L"Crypto-Pro", nullptr, nullptr, 0}));
    providers.insert(make({75, L"Crypto-Pro", nullptr, nullptr, 0}));
    providers.insert(make({80, L"Crypto-Pro", nullptr, nullptr, 0}));              // equal to one inside: not added
    providers.insert(make({0, L"Other name", nullptr, "JaCarta GOST 2.0 7", 0}));  // same device: not added
    providers.insert(boost::shared_ptr<IProvider>());

    std::vector<std::wstring> names;
    for (const auto& provider : providers) {
        names.push_back(provider ? std::to_wstring(provider->type()) + L" " + provider->name() : L"empty");
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"empty", L"75 Crypto-Pro", L"80 Crypto-Pro", L"0 Token"}));
}

boost::shared_ptr<FakeCertificate> certificate(const std::string& serial, const std::string& issuer) {
    auto result = boost::make_shared<FakeCertificate>();
    result->serial = serial;
    result->issuerText = issuer;
    return result;
}

TEST(CertificateOrder, SerialBytesFirstThenIssuer) {
    struct Case {
        const char* what;
        std::string firstSerial, firstIssuer, secondSerial, secondIssuer;
    };
    // As signed chars 0x80 would be -128 and sort before 0x7f. The prefix case gives explicit
    // lengths because a string built from the literal alone would end at its zero byte.
    const Case cases[] = {
        {"serial decides whatever the issuers", "\x01", "CN=Z", "\x02", "CN=A"},
        {"serial bytes compare unsigned", "\x7f", "CN=A", "\x80", "CN=A"},
        {"a shorter serial that is a prefix comes first", std::string("\x01", 1), "CN=Z", std::string("\x01\x00", 2),
         "CN=A"},
        {"equal serials: issuer decides", "\x05", "CN=A", "\x05", "CN=B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto a = certificate(c.firstSerial, c.firstIssuer);
        const auto b = certificate(c.secondSerial, c.secondIssuer);
        EXPECT_TRUE(*a < *b);
        EXPECT_FALSE(*b < *a);
    }
    const auto a = certificate("\x05", "CN=A");
    const auto b = certificate("\x05", "CN=A");
    EXPECT_FALSE(*a < *b);
    EXPECT_FALSE(*b < *a);
}

// Such a set cannot be used to drop duplicates: two objects with the same serial and issuer count
// as two.
TEST(CertificateOrder, SetsOfCertificatePointersKeepEqualCertificatesApart) {
    std::set<boost::shared_ptr<ICertificate>> certificates{certificate("\x05", "CN=A"), certificate("\x05", "CN=A")};
    EXPECT_EQ(certificates.size(), 2u);
}

}  // namespace
