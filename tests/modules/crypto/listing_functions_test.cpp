/*
 * Tests which providers, devices and certificates a listing keeps, using fakes and fixed times
 * instead of real stores. The field filters take name and pattern pairs, and each kind of object
 * matches patterns by its own rules, so each has its own table of cases. Certificates also pass
 * through profile checks of validity, container and provider, which selectCertificates applies
 * along with the fields at a time the test passes in. The remaining tests cover reading the
 * profile from a message, when an empty listing is an error, naming a device by its texts, and a
 * session that is gone.
 */
#include "crypto_module/functions.h"
#include "crypto_module/listing_filters.h"

#include "fake_crypto_objects.h"

#include "crypto_core/device.h"
#include "cryptoki/token.h"
#include "shared/message.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvo::plugin::module {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;
using crypto::testing::FakeCertificate;
using crypto::testing::FakeProvider;

struct FilterCase {
    Fields fields;
    bool passes;
    // GoogleTest finds this friend through the argument's type and shows the fields when a case
    // fails; without it the report would dump raw bytes. A case with no fields prints nothing.
    friend void PrintTo(const FilterCase& c, std::ostream* os) {
        for (const auto& [name, pattern] : c.fields) {
            *os << name << "=" << pattern << " ";
        }
    }
};

// "providers": a plain substring in any letter case; no expressions, so a dot is a dot.
class ProviderFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ProviderFilter, MatchesSubstringsInAnyLetterCase) {
    FakeProvider provider(80, L"Dravex Cryptographic Service Provider");
    // Type and name come from the constructor and the version is set apart; the cases compare each
    // of them as text, so the type 80 is matched by "80".
    provider.versionText = L"4.4";
    EXPECT_EQ(listing::providerPasses(provider, GetParam().fields), GetParam().passes);
}

// No fields at all let everything pass, and several fields must all match: in the last case
// "dravex" is found but type "81" is not, so the provider is rejected. "Dravex.*" fails because
// the name holds no such literal text.
INSTANTIATE_TEST_SUITE_P(Patterns, ProviderFilter,
                         ::testing::Values(FilterCase{{}, true}, FilterCase{{{"name", "cryptographic"}}, true},
                                           FilterCase{{{"name", "DRAVEX CRYPTO"}}, true},
                                           FilterCase{{{"name", "Signal"}}, false}, FilterCase{{{"name", "."}}, false},
                                           FilterCase{{{"name", "Dravex.*"}}, false}, FilterCase{{{"name", ""}}, true},
                                           FilterCase{{{"version", "4.4"}}, true}, FilterCase{{{"type", "80"}}, true},
                                           FilterCase{{{"token", "false"}}, true},
                                           FilterCase{{{"token", "true"}}, false},
                                           // A key the view lacks rejects, whatever the pattern.
                                           FilterCase{{{"nmae", ""}}, false},
                                           FilterCase{{{"name", "dravex"}, {"type", "81"}}, false}));

// "tokens": a case-insensitive Perl expression found anywhere in the value.
class DeviceFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DeviceFilter, FindsAnExpressionInAnyLetterCase) {
    cryptoki::Device device;
    device.label = "Rutoken";
    device.serial = "0A1B2C3D";
    device.model = "Rutoken ECP 3.0";
    // Built by hand as "Rutoken ECP 3.0 0A1B2C3D", the text that the "store" case finds in lower
    // case.
    device.id = device.model + " " + device.serial;
    EXPECT_EQ(listing::devicePasses(device, GetParam().fields), GetParam().passes);
}

// The empty pattern matches even an empty value, while "." needs one character, hence the two
// results for "containers". The last case shows that an unknown key such as "slot" rejects the
// device although its pattern is empty and the label matches.
INSTANTIATE_TEST_SUITE_P(Patterns, DeviceFilter,
                         ::testing::Values(FilterCase{{{"label", "^ru"}}, true}, FilterCase{{{"label", "."}}, true},
                                           FilterCase{{{"serial", "0a1b"}}, true},
                                           FilterCase{{{"model", "ECP \\d\\.0$"}}, true},
                                           FilterCase{{{"label", "jacarta"}}, false},
                                           // A device without a token has no containers: the empty text.
                                           FilterCase{{{"containers", ""}}, true},
                                           FilterCase{{{"containers", "."}}, false},
                                           FilterCase{{{"store", "rutoken ecp 3.0 0a1b2c3d"}}, true},
                                           FilterCase{{{"label", "rutoken"}, {"slot", ""}}, false}));

TEST(DeviceFilter, InvalidExpressionFailsTheListing) {
    cryptoki::Device device;
    device.label = "Rutoken";
    // "(" is an unclosed group. The regex error derives from std::runtime_error and leaves
    // devicePasses, so one bad pattern ends the listing instead of just rejecting the device;
    // certificates treat the same pattern differently.
    EXPECT_THROW(listing::devicePasses(device, {{"label", "("}}), std::runtime_error);
    // An empty pattern builds no expression at all.
    EXPECT_TRUE(listing::devicePasses(device, {{"label", ""}}));
}

// "certificates": the value itself, or a case-insensitive Perl expression; an invalid one selects nothing.
class CertificateFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(CertificateFilter, EqualTextOrExpression) {
    // Neither container nor key provider is set, so "hasPrivateKey" reads as false and "container"
    // as the empty text in the cases below.
    FakeCertificate certificate;
    certificate.friendly = "a+b";
    certificate.subjectText = "CN=Alpha";
    EXPECT_EQ(listing::certificatePasses(certificate, GetParam().fields), GetParam().passes);
}

// "a+b" as an expression means one or more "a" directly followed by "b", which the plus sign in
// the value prevents; only the comparison of whole texts lets it pass. "^alpha" fails because the
// subject begins with "CN=". "(" and "[a" are invalid and simply don't match, with no exception.
// "subject.CN" is not a known key, so even an empty pattern rejects.
INSTANTIATE_TEST_SUITE_P(Patterns, CertificateFilter,
                         ::testing::Values(
                             // As an expression "a+b" is not found in "a+b"; equal texts match all the same.
                             FilterCase{{{"friendlyName", "a+b"}}, true}, FilterCase{{{"friendlyName", "A\\+B"}}, true},
                             FilterCase{{{"friendlyName", "."}}, true}, FilterCase{{{"friendlyName", "("}}, false},
                             FilterCase{{{"friendlyName", "[a"}}, false}, FilterCase{{{"subject", "alpha"}}, true},
                             FilterCase{{{"subject", "^alpha"}}, false}, FilterCase{{{"hasPrivateKey", "false"}}, true},
                             FilterCase{{{"hasPrivateKey", "true"}}, false}, FilterCase{{{"container", ""}}, true},
                             FilterCase{{{"subject.CN", ""}}, false}));

// A certificate valid from `from` to `to`, in key container `container` of `provider` (none when empty).
boost::shared_ptr<FakeCertificate> certificate(const std::string& serial, ptime from, ptime to,
                                               const std::wstring& container = {},
                                               boost::shared_ptr<crypto::IProvider> provider = {}) {
    auto made = boost::make_shared<FakeCertificate>();
    made->serial = serial;
    made->validFrom = from;
    made->validTo = to;
    // An empty name leaves the fake's own default in place, which is how a test asks for a
    // certificate without a container.
    if (!container.empty()) {
        made->containerName = container;
    }
    made->keyProvider = std::move(provider);
    return made;
}

// Reduces a selection to its serial numbers, so tests compare it whatever the pointers' order.
// Equal serials would merge, so certificates in one test need distinct ones.
std::set<std::string> serials(const std::set<boost::shared_ptr<crypto::ICertificate>>& certificates) {
    std::set<std::string> result;
    for (const auto& each : certificates) {
        result.insert(each->serialNumber());
    }
    return result;
}

class CertificateProfiles : public ::testing::Test {
protected:
    // Must stay the first member: `past` and `future` are computed from it, and members are
    // initialized in the order of declaration. A fixed time keeps the results independent of the
    // clock.
    const ptime now = time_from_string("2026-12-14 06:00:00");
    const ptime past = now - seconds(3600);
    const ptime future = now + seconds(3600);
};

TEST_F(CertificateProfiles, ValidityIsStrictOnBothEnds) {
    const std::set<boost::shared_ptr<crypto::ICertificate>> all = {
        certificate("starts-now", now, future), certificate("ends-in-a-second", past, now + seconds(1)),
        certificate("ended-now", past, now), certificate("valid", past, future)};
    // A default profile has every check off, so all four certificates come back, whatever their
    // dates.
    listing::CertificateProfile profile;
    EXPECT_EQ(serials(listing::selectCertificates(all, profile, {}, now)).size(), 4u);
    // With the check on, a certificate starting exactly now is not yet valid and one ending
    // exactly now is no longer valid; one second left is enough.
    profile.validity = true;
    EXPECT_EQ(serials(listing::selectCertificates(all, profile, {}, now)),
              (std::set<std::string>{"ends-in-a-second", "valid"}));
}

// A set of certificates made for the specs, each spec's sorting where the spec stands (a set of pointers is read in
// the pointers' order), so that the listing meets them in the specs' order.
struct Spec {
    std::string serial;
    std::wstring container;
    boost::shared_ptr<crypto::IProvider> provider;
};

std::set<boost::shared_ptr<crypto::ICertificate>> inListingOrder(const std::vector<Spec>& specs, ptime from, ptime to) {
    std::vector<boost::shared_ptr<FakeCertificate>> made;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        // Made blank at first: the place in the set depends on the pointer and not on the content,
        // so the content can wait until the places are known.
        made.push_back(certificate("", from, to));
    }
    // Boost orders shared pointers by their owner, which conversion to the interface type keeps.
    // After the sort, made[i] is therefore the i-th element of the resulting set, and specs[i] can
    // be written into it. Filling before sorting would tie the specs to whatever order the
    // allocations had.
    std::sort(made.begin(), made.end());
    std::set<boost::shared_ptr<crypto::ICertificate>> all;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        made[i]->serial = specs[i].serial;
        // The same rule as in certificate(): an empty container name leaves the default alone.
        if (!specs[i].container.empty()) {
            made[i]->containerName = specs[i].container;
        }
        made[i]->keyProvider = specs[i].provider;
        all.insert(made[i]);
    }
    return all;
}

// Two objects of one provider (equal in the provider order: the same CSP) hold the same containers; the listing asks
// only one of them, whichever of their certificates it meets first, and the answer is the same either way.
TEST_F(CertificateProfiles, ContainerAndProviderChecks) {
    // Both orders are run, with new providers each time, so the call counters start afresh and
    // neither object is favoured by being met first.
    for (const bool sameFirst : {false, true}) {
        SCOPED_TRACE(sameFirst ? "the second object met first" : "the first object met first");
        auto provider =
            boost::make_shared<FakeProvider>(80, L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
        provider->containerNames = {L"held"};
        auto sameProvider =
            boost::make_shared<FakeProvider>(80, L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
        sameProvider->containerNames = provider->containerNames;
        std::vector<Spec> specs = {{"held", L"held", provider},    {"held-too", L"held", sameProvider},
                                   {"no-container", L"", nullptr}, {"no-provider", L"held", nullptr},
                                   {"gone", L"gone", provider},    {"case", L"HELD", provider}};
        if (sameFirst) {
            // Only the first two specs change places, which puts the certificate of the second
            // provider object at the head of the listing.
            std::swap(specs[0], specs[1]);
        }
        const auto all = inListingOrder(specs, past, future);
        // Guards the premise of the test: if the set were not read in the specs' order, the two
        // passes might not differ and the later results would prove less.
        ASSERT_EQ((*all.begin())->serialNumber(), specs[0].serial);

        listing::CertificateProfile profile;
        // This check only wants a container name. "no-container" drops out, while "gone" and
        // "no-provider" stay, since nobody is asked whether the container exists.
        profile.container = true;
        EXPECT_EQ(serials(listing::selectCertificates(all, profile, {}, now)),
                  (std::set<std::string>{"no-provider", "held", "held-too", "gone", "case"}));

        // Reset first, so that the provider check is seen to work alone, without the container
        // switch.
        profile = {};
        profile.provider = true;
        // Now the name must be among those the provider holds. "gone" is not there, "HELD" differs
        // from "held" in letter case, and the two certificates lacking a container or a provider
        // can't be confirmed.
        EXPECT_EQ(serials(listing::selectCertificates(all, profile, {}, now)),
                  (std::set<std::string>{"held", "held-too"}));
        // Four certificates have a provider, spread over two objects, yet the containers are read
        // once in total. The count also covers the container-only listing before, so that one must
        // not ask a provider either.
        EXPECT_EQ(provider->containerCalls + sameProvider->containerCalls, 1);
    }
}

TEST_F(CertificateProfiles, ProviderCheckKnowsUniqueAndPlainContainerNames) {
    auto provider =
        boost::make_shared<FakeProvider>(80, L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    // One name is in the unique form with a reader, \\.\HDIMAGE\plain once the escapes are read,
    // and the other is a plain name alone; the certificates below try both forms.
    provider->containerNames = {L"\\\\.\\HDIMAGE\\plain", L"bare"};
    const std::set<boost::shared_ptr<crypto::ICertificate>> all = {
        certificate("plain", past, future, L"plain", provider),
        certificate("unique", past, future, L"\\\\.\\HDIMAGE\\plain", provider),
        certificate("bare", past, future, L"bare", provider),
        certificate("other-reader", past, future, L"\\\\.\\FLASH\\plain", provider),
        certificate("hdimage", past, future, L"HDIMAGE", provider)};
    listing::CertificateProfile profile;
    profile.provider = true;
    // A certificate may give the whole unique name or just its last part. "other-reader" ends in
    // the same part but names another reader, and "hdimage" gives only the reader, so both are
    // dropped.
    EXPECT_EQ(serials(listing::selectCertificates(all, profile, {}, now)),
              (std::set<std::string>{"plain", "unique", "bare"}));
}

TEST_F(CertificateProfiles, ChecksComeBeforeTheFieldFilter) {
    const std::set<boost::shared_ptr<crypto::ICertificate>> all = {certificate("expired", past, now),
                                                                   certificate("valid", past, future)};
    listing::CertificateProfile profile;
    profile.validity = true;
    // The empty pattern on a known key passes any certificate, so it is the validity check alone
    // that removes "expired", whose end equals `now`.
    EXPECT_EQ(serials(listing::selectCertificates(all, profile, {{"serialNumber", ""}}, now)),
              (std::set<std::string>{"valid"}));
    // "serial" is not a key of the certificate view, so even the valid certificate is rejected;
    // passing the checks doesn't excuse it from the field filter.
    EXPECT_TRUE(listing::selectCertificates(all, profile, {{"serial", ""}}, now).empty());
}

TEST(CertificateProfile, ReadFromTheMessageProfileSwitches) {
    format::Message message;
    // "true" in either letter case and "1" switch a check on; "yes" does not, and leaves validity
    // off without an error.
    message.meta.profile = {
        {"container", "true"}, {"provider", "1"}, {"cert_validity", "yes"}, {"no_certificates", "TRUE"}};
    const auto profile = listing::CertificateProfile::of(message);
    EXPECT_TRUE(profile.container);
    EXPECT_TRUE(profile.provider);
    EXPECT_FALSE(profile.validity);
    EXPECT_TRUE(profile.noCertificates);
}

TEST(CertificateProfile, AnEmptyListingIsAnErrorOnlyForMy) {
    listing::CertificateProfile on;
    on.noCertificates = true;
    // The store name is compared without regard to letter case.
    for (const char* store : {"my", "MY", "mY"}) {
        EXPECT_TRUE(listing::emptyIsError(on, store)) << store;
    }
    // The whole name has to match: an empty name and "my " with its trailing blank don't count,
    // nor does a name in another language.
    for (const char* store : {"", "root", "my ", "Личное"}) {
        EXPECT_FALSE(listing::emptyIsError(on, store)) << store;
    }
    // The switch is needed as well: with a default profile an empty "my" is just an empty listing.
    EXPECT_FALSE(listing::emptyIsError({}, "my"));
}

// The device filter of "tokens": the device's id, serial, label, model or alias, letter case aside.
TEST(DeviceName, AnyOfItsTextsInAnyLetterCase) {
    cryptoki::Device device;
    device.serial = "0a1b2c3d";
    device.label = "Work key";
    device.model = "Rutoken ECP 3.0";
    device.alias = "rt1";
    device.id = device.model + " " + device.serial;
    // Each text equals one whole value apart from letter case: id, serial, label, model and alias
    // in turn. The second argument is false here and true in the next loop, the opposite of each
    // expected result, so the flag can't be what decides a text that is not empty.
    for (const char* text : {"RUTOKEN ECP 3.0 0A1B2C3D", "0A1B2C3D", "work KEY", "rutoken ecp 3.0", "RT1"}) {
        EXPECT_TRUE(device.any(text, false)) << text;
    }
    // A part of a value is not enough, unlike in the field filter: "Rutoken" only begins the
    // model, and the blank after "Work key " already makes it a different text.
    for (const char* text : {"Rutoken", "0a1b", "Work key ", "rt"}) {
        EXPECT_FALSE(device.any(text, true)) << text;
    }
    // For an empty text the second argument is the answer, so the caller decides whether no name
    // means any device or none.
    EXPECT_TRUE(device.any("", true));
    EXPECT_FALSE(device.any("", false));
}

// A default weak_ptr can't be locked, just like one whose session has ended. The lookups then
// answer with an empty set or null instead of throwing.
TEST(TokenDevices, AGoneSessionHasNoDevices) {
    EXPECT_TRUE(cryptoki::Token::devices(boost::weak_ptr<Session>(), "").empty());
    EXPECT_EQ(cryptoki::Token::device(boost::weak_ptr<Session>(), "rt1"), nullptr);
    // There is no result to compare; the test is that the call returns without throwing when there
    // is no session.
    cryptoki::Token::resetCache(boost::weak_ptr<Session>());
    // The listing function above Token must be as tolerant, and with a field filter given as well.
    EXPECT_TRUE(devices(boost::weak_ptr<Session>(), {{"label", ""}}, "").empty());
}

}  // namespace
}  // namespace korvo::plugin::module
