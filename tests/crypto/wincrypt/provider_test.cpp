// CryptoAPI providers against the stand-in: the list of installed CSPs with their names, types, versions and sign
// tools; containers under plain and unique names, their search and exact deletion; algorithms; public keys and the
// container of a key; the certificates stored in containers and the CSP each belongs to.
#include "wincrypt_backend_support.h"

#include "crypto_core/oid.h"
#include "process/crypto_exception.h"
#include "shared/converter.h"
#include "wincrypt/certificate.h"
#include "wincrypt/provider.h"
#include "wincrypt/public_key.h"

#include <testsupport/files.h>
#include <testsupport/log_capture.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <cstring>
#include <map>
#include <stdexcept>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::controlOk;
using wincrypt::Provider;

const std::wstring dravex2012 = L"Dravex GOST 2012/512 Cryptographic Service Provider";
// Carries the same type, 80, as cryptoPro2012, so a test that wants this CSP must install a list
// of its own or tell the two apart by name.
const std::wstring signalCom2012 = L"Signal-COM GOST R 34.10-2012 (256) Cryptographic Provider";

// The name in the form that the member containers() and container(key) give: unique(L"Alpha") is
// \\.\STANDIN\Alpha. The static Provider::containers gives the plain Alpha instead, so the two
// forms must not be mixed in an expectation.
std::wstring unique(const std::wstring& name) {
    return L"\\\\.\\STANDIN\\" + name;
}

class ProviderTest : public BackendTest {
protected:
    // Replaces the stand-in's provider list: lines of type, reported name, domain and version (hex).
    void installProviders(const std::string& lines) {
        // The root may not exist yet when a test replaces the list before anything else has used
        // it; an existing directory is no error.
        boost::filesystem::create_directories(root());
        testsupport::writeFile(root() / "providers.conf", lines);
        boost::filesystem::permissions(root() / "providers.conf",
                                       boost::filesystem::owner_read | boost::filesystem::owner_write);
        controlOk("reset");
    }

    // Maps type to name. emplace keeps the first name of a type and drops later ones silently, so
    // a duplicate type does not show here; the listing test checks the raw sequence for that.
    static std::map<crypto::IProvider::Type, std::wstring> listed() {
        std::map<crypto::IProvider::Type, std::wstring> list;
        for (const auto& provider : Provider().providers({})) {
            EXPECT_FALSE(provider->container()) << "listed CSPs stand for the whole CSP";
            list.emplace(provider->type(), provider->name());
        }
        return list;
    }
};

TEST_F(ProviderTest, InstalledCspsAreListedUnderTheSystemsNames) {
    testsupport::LogCapture log;
    const std::map<crypto::IProvider::Type, std::wstring> expected{
        {1, L"Aktiv ruToken CSP v1.0"},
        {2, L"Dravex Cryptographic Service Provider"},
        {75, L"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider"},
        {77, dravex2012},
        {78, L"Dravex GOST 2012/1024 Cryptographic Service Provider"},
        // Reported under its alias; the Signal-COM CSP of the same type comes later and is not listed.
        {80, cryptoPro2012},
        {81, cryptoPro2012Strong},
        // No row of the provider table names it; the back end lists it all the same, only the registry leaves it out.
        {24, L"Stand-in RSA Test Provider"},
    };
    EXPECT_EQ(listed(), expected);
    // Asked again as a sequence, because the map compared above sorts by type itself and says
    // nothing about the order of the answer.
    const auto all = Provider().providers({});
    crypto::IProvider::Type previous = 0;
    for (const auto& provider : all) {
        // Strictly greater, so two CSPs of one type fail the check as well as a wrong order does.
        EXPECT_GT(provider->type(), previous) << "in the provider order";
        previous = provider->type();
    }

    // Builds a new Provider for each question, so an answer cannot come from an object that has
    // already read its version.
    const auto version = [](crypto::IProvider::Type type, const std::wstring& name) {
        return Provider(type, name).version();
    };
    EXPECT_EQ(version(80, cryptoPro2012), std::wstring(L"5.0"));
    EXPECT_EQ(version(77, dravex2012), std::wstring(L"4.4"));
    // The version of this CSP is not asked for at all: the result is empty and one warning says
    // that it was skipped.
    EXPECT_EQ(version(1, L"Aktiv ruToken CSP v1.0"), boost::none);
    EXPECT_EQ(log.count(boost::log::trivial::warning,
                        "wincrypt: get provider version skipped, provider: Aktiv ruToken CSP v1.0"),
              1);
    // Stands after the count of warnings, so whatever this unknown name logs does not disturb it.
    EXPECT_EQ(version(80, L"No Such CSP"), boost::none) << "a CSP the library does not know";

    // The tool's text ends with the version read from the CSP, so it changes together with
    // version(), as the 4.0 case further down shows.
    EXPECT_EQ(Provider(80, cryptoPro2012).subjectSignTool(), std::string("\"КриптоПро CSP\" версия 5.0"));
    EXPECT_EQ(Provider(77, dravex2012).subjectSignTool(), std::string("Lumora CSP 4.4"));
    EXPECT_EQ(Provider(80, cryptoPro2012).containerPrefix(), std::string("cp2"));
    EXPECT_EQ(Provider(81, cryptoPro2012Strong).containerPrefix(), std::string("cp3"));
    // Prefix and sign tool come from the provider table; a CSP without a row there has neither,
    // although it is listed and usable.
    EXPECT_EQ(Provider(24, L"Stand-in RSA Test Provider").containerPrefix(), boost::none);
    EXPECT_EQ(Provider(24, L"Stand-in RSA Test Provider").subjectSignTool(), boost::none);

    // The high byte is the major version and the low byte the minor one: 0x0400 reads as 4.0.
    controlOk("provider.version type=80 word=0x0400");
    EXPECT_EQ(version(80, cryptoPro2012), std::wstring(L"4.0")) << "read anew for each question";
    EXPECT_EQ(Provider(80, cryptoPro2012).subjectSignTool(), std::string("\"КриптоПро CSP\" версия 4.0"));
    // A minor part other than zero shows that the bytes are not swapped: 0x0105 is 1.5, not 5.1.
    controlOk("provider.version type=80 word=0x0105");
    EXPECT_EQ(version(80, cryptoPro2012), std::wstring(L"1.5"));
}

TEST_F(ProviderTest, SignalComSignToolFollowsItsVersion) {
    // Versions from 4 on are the CSP of the tool's release 3.5.
    installProviders("80\t" + converter::utf16_to_utf8(signalCom2012) + "\tsignalcom\t0400\n" +
                     "81\tSignal-COM GOST R 34.10-2012 (512) Cryptographic Provider\tsignalcom\t0309\n");
    EXPECT_EQ(Provider(80, signalCom2012).subjectSignTool(), std::string("Зарник 3.5"));
    EXPECT_EQ(Provider(81, L"Signal-COM GOST R 34.10-2012 (512) Cryptographic Provider").subjectSignTool(),
              std::string("Зарник 3.4"));
}

TEST_F(ProviderTest, ProvidersAreFoundByAPartOfTheirName) {
    // An empty text is a part of any name, so it needs a case of its own to find nothing.
    EXPECT_FALSE(Provider::provider(L""));
    // Case does not count. The CSP of type 75 comes earlier in the list but has 2001 in its name,
    // so it does not match.
    const auto part = Provider::provider(L"crypto-pro gost r 34.10-2012");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->type(), 80) << "the first in the list's order that holds it";
    // The match works in the other direction too: here the text is longer and holds the whole name
    // of the CSP.
    const auto whole = Provider::provider(L"use " + cryptoPro2012Strong + L" please");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->type(), 81);
    const auto unknown = Provider::provider(L"stand-in rsa");
    ASSERT_TRUE(unknown) << "a CSP without a row of the provider table is found by name too";
    EXPECT_EQ(unknown->type(), 24);
    EXPECT_FALSE(Provider::provider(L"no such provider"));
}

TEST_F(ProviderTest, ReportedAliasesGetTheSystemsNames) {
    using wincrypt::internal::interpretedName;
    EXPECT_EQ(interpretedName(81, L"Crypto-Pro GOST R 34.10-2012 KC1 Strong CSP"), cryptoPro2012Strong);
    // The alias is recognised inside a longer text and in another case, and the whole text is
    // replaced, brackets and v5 included.
    EXPECT_EQ(interpretedName(80, L"[crypto-pro gost r 34.10-2012 kc1 csp] v5"), cryptoPro2012);
    EXPECT_EQ(interpretedName(75, L"Crypto-Pro GOST R 34.10-2001 KC1 CSP"),
              L"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider");
    EXPECT_EQ(interpretedName(75, L""), L"");
    // An alias belongs to its type. The alias of type 80 reported with type 78, or with type 1
    // below, is kept as it came.
    EXPECT_EQ(interpretedName(78, L"Crypto-Pro GOST R 34.10-2012 KC1 CSP"), L"Crypto-Pro GOST R 34.10-2012 KC1 CSP");
    EXPECT_EQ(interpretedName(1, L"Crypto-Pro GOST R 34.10-2012 KC1 CSP"), L"Crypto-Pro GOST R 34.10-2012 KC1 CSP");
    // The constructor applies the same translation, so a Provider made with the alias compares
    // equal by name to one made with the system's name.
    EXPECT_EQ(Provider(80, L"Crypto-Pro GOST R 34.10-2012 KC1 CSP").name(), cryptoPro2012);
    EXPECT_EQ(Provider(80UL, L"Crypto-Pro GOST R 34.10-2012 KC1 CSP").type(), 80);
}

TEST_F(ProviderTest, ContainersUnderPlainAndUniqueNames) {
    for (const char* name : {"Alpha", "alpha-2", "Бета"}) {
        makeContainer(PROV_GOST_2012_256, name);
    }
    const Provider csp(80, cryptoPro2012);
    // The same three containers in both forms: the member gives unique names, the static function
    // plain ones.
    EXPECT_EQ(csp.containers(), (std::set<std::wstring>{unique(L"Alpha"), unique(L"alpha-2"), unique(L"Бета")}));
    EXPECT_EQ(Provider::containers(csp), (std::set<std::wstring>{L"Alpha", L"alpha-2", L"Бета"}));
    EXPECT_EQ(Provider::containers(csp, L""), Provider::containers(csp));
    // The folder part is dropped and the rest is looked for anywhere in the name without regard to
    // case: ALPHA is found in both Alpha and alpha-2.
    EXPECT_EQ(Provider::containers(csp, L"/keys/ALPHA"), (std::set<std::wstring>{L"Alpha", L"alpha-2"}));
    EXPECT_EQ(Provider::containers(csp, L"ета"), (std::set<std::wstring>{L"Бета"}));
    // After the folder is dropped, PHA- is left; Alpha has no hyphen, so alpha-2 is the one match.
    EXPECT_EQ(Provider::container(csp, L"folder/PHA-"), std::wstring(L"alpha-2"));
    EXPECT_EQ(Provider::container(csp, L""), std::wstring(L"Alpha")) << "the first in the library's order";
    EXPECT_EQ(Provider::container(csp, L"gamma"), boost::none);
    EXPECT_TRUE(Provider(77, dravex2012).containers().empty()) << "another maker's containers are not shared";

    // A provider narrowed to a container opens it; one the library cannot open lists nothing.
    EXPECT_EQ(Provider(80, cryptoPro2012, std::wstring(L"Alpha")).containers().size(), 3u);
    testsupport::LogCapture log;
    EXPECT_TRUE(Provider(80, cryptoPro2012, std::wstring(L"missing")).containers().empty());
    // The value 2 is PP_ENUMCONTAINERS in CryptoAPI, so it is the enumeration that fails, after
    // the CSP has been opened. The caller gets an empty set and no exception.
    controlOk("fail CryptGetProvParam error=0x80090020 when=2");
    EXPECT_TRUE(csp.containers().empty());
}

TEST_F(ProviderTest, DeletingMatchesTheExactNameOnly) {
    for (const char* name : {"Alpha", "alpha-2", "Alpha2", "Keep"}) {
        makeContainer(PROV_GOST_2012_256, name);
    }
    const Provider csp(80, cryptoPro2012);
    // Differs from the search, where an empty filter matches everything; carrying that meaning
    // over to deletion would wipe the CSP.
    Provider::deleteContainers(csp, L"");
    EXPECT_EQ(Provider::containers(csp).size(), 4u) << "an empty filter deletes nothing";
    // Differs from Alpha in case and is merely the beginning of alpha-2; as a search text it would
    // match three of the four containers.
    Provider::deleteContainers(csp, L"alpha");
    EXPECT_EQ(Provider::containers(csp).size(), 4u) << "no container is named exactly so";
    // The folder part is dropped here as in the search, but what is left must be the whole name,
    // so Alpha goes and Alpha2 stays.
    Provider::deleteContainers(csp, L"keys/Alpha");
    EXPECT_EQ(Provider::containers(csp), (std::set<std::wstring>{L"alpha-2", L"Alpha2", L"Keep"}));

    testsupport::LogCapture log;
    // CryptoAPI deletes a container through CryptAcquireContext with CRYPT_DELETEKEYSET, whose
    // value is 16. The rule thus hits the deletion and leaves the calls that open the CSP for
    // listing alone.
    controlOk("fail CryptAcquireContextW error=0x80090020 when=16");
    Provider::deleteContainers(csp, L"Keep");
    // The failed deletion does not throw: the container is still there and one log line names it.
    EXPECT_EQ(Provider::containers(csp).size(), 3u);
    const auto lines =
        log.texts("wincrypt: delete container failed, provider: " + converter::utf16_to_utf8(cryptoPro2012) +
                  ", container: Keep, reason: ");
    EXPECT_EQ(lines.size(), 1u);
    // A failure rule without a count is used up by one call, so the same request now succeeds.
    Provider::deleteContainers(csp, L"Keep");
    EXPECT_EQ(Provider::containers(csp).size(), 2u);
}

TEST_F(ProviderTest, AlgorithmsAreOidsOrNames) {
    // An algorithm is given by its OID where it has one and by its reported name otherwise, as the
    // HMAC entry shows.
    const std::set<std::string> gost2012{"1.2.643.7.1.1.2.2", "1.2.643.2.2.9", "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.6.1",
                                         "1.2.643.2.2.21",    "1.3.14.3.2.26", "HMAC GOST 28147-89"};
    EXPECT_EQ(Provider(80, cryptoPro2012).algorithms(), gost2012);
    EXPECT_EQ(Provider(80, cryptoPro2012, std::wstring(L"missing")).algorithms(), std::set<std::string>())
        << "a container that cannot be opened";
    // A std::string can carry a zero byte inside, which would make the name unequal to the same
    // text without it; hence the search for the byte itself.
    for (const std::string& name : Provider(1, L"Aktiv ruToken CSP v1.0").algorithms()) {
        EXPECT_EQ(name.find('\0'), std::string::npos) << name;
    }

    // CryptoAPI counts the terminating zero in the name's length; a length that does not is taken as it is.
    const auto record = [](const char* name, DWORD length) {
        PROV_ENUMALGS algorithm{};
        // Copies the terminating zero as well, when it fits the field.
        std::memcpy(algorithm.name, name, std::min<std::size_t>(std::strlen(name) + 1, sizeof algorithm.name));
        algorithm.nameLength = length;
        return wincrypt::internal::algorithmName(algorithm);
    };
    EXPECT_EQ(record("SHA-1", 6), "SHA-1");
    // Dropping the last character without looking at it would turn this record into SHA-.
    EXPECT_EQ(record("SHA-1", 5), "SHA-1");
    EXPECT_EQ(record("", 1), "");
    // Nineteen letters and the zero fill the field exactly. The length of 400 is first cut to 20,
    // then the zero is dropped and nineteen letters remain.
    EXPECT_EQ(record("ABCDEFGHIJKLMNOPQRS", 400), "ABCDEFGHIJKLMNOPQRS") << "never past the 20-byte field";
}

TEST_F(ProviderTest, PublicKeysAndTheContainerOfAKey) {
    makeContainer(PROV_GOST_2012_256, "First");
    // Key specification 2 is AT_SIGNATURE in CryptoAPI, so this container has a signature key and
    // no exchange key, unlike First.
    makeContainer(PROV_GOST_2012_256, "Second", "keyspec=2");
    // Issued without store=1, so the certificate is not put into the container; it serves here as
    // an independent source of the expected key.
    const wincrypt::Certificate first(controlOk("container.issue type=80 name=First self=1 subject=CN=First"));
    const wincrypt::Certificate second(
        controlOk("container.issue type=80 name=Second keyspec=2 self=1 subject=CN=Second"));

    const Provider narrowed(80, cryptoPro2012, std::wstring(L"First"));
    const auto key = narrowed.publicKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key(), first.publicKey()->key());
    EXPECT_EQ(key->algParams(), first.publicKey()->algParams());
    // With count=always any further export would fail, so an answer can come only from what the
    // object has kept. The rule has to be cleared before the next container is read.
    controlOk("fail CryptExportPublicKeyInfo error=0x80090020 count=always");
    EXPECT_EQ(narrowed.publicKey(), key) << "kept once read";
    controlOk("fail.clear");
    const auto signatureKey = Provider::publicKey(Provider(80, cryptoPro2012, std::wstring(L"Second")));
    ASSERT_TRUE(signatureKey) << "the signature key when there is no exchange key";
    EXPECT_EQ(signatureKey->key(), second.publicKey()->key());
    EXPECT_FALSE(Provider(80, cryptoPro2012).publicKey()) << "a CSP without container has no key";

    controlOk("fail CryptExportPublicKeyInfo error=0x80090030");
    // The static function reads the container anew, although narrowed already keeps its key; the
    // failure further down could not show otherwise. One refusal uses up the rule and the second
    // attempt succeeds.
    EXPECT_TRUE(Provider::publicKey(narrowed)) << "a device not ready is asked again, allowed to prompt";
    testsupport::LogCapture log;
    // Any other error is not tried again: the result is empty and one warning is logged.
    controlOk("fail CryptExportPublicKeyInfo error=0x80090020");
    EXPECT_FALSE(Provider::publicKey(narrowed));
    EXPECT_EQ(log.count(boost::log::trivial::warning, "wincrypt: get provider public key failed, provider: " +
                                                          converter::utf16_to_utf8(cryptoPro2012)),
              1);

    // A container a failed request left without keys holds no match and hides none.
    ::HCRYPTPROV empty = acquire("Empty", "", PROV_GOST_2012_256, CRYPT_NEWKEYSET);
    ASSERT_NE(empty, 0u);
    capi_test::capi().CryptReleaseContext(empty, 0);
    const Provider csp(80, cryptoPro2012);
    // The search goes through the containers of the CSP, compares their keys with the given one
    // and answers with the unique name.
    EXPECT_EQ(csp.container(first.publicKey()), unique(L"First"));
    EXPECT_EQ(csp.container(second.publicKey()), unique(L"Second"));
    EXPECT_EQ(csp.container(boost::shared_ptr<const crypto::PublicKey>()), boost::none);
    // A key object made from no data is treated like a null pointer: it matches nothing, not even
    // the container without keys.
    EXPECT_EQ(csp.container(boost::make_shared<const crypto::PublicKey>(wincrypt::toPublicKey(nullptr))), boost::none);
    // No certificate is issued for this container; its key is read from the container itself.
    makeContainer(PROV_GOST_2012_256, "Other");
    const Provider other(80, cryptoPro2012, std::wstring(L"Other"));
    // Drops the lines of the searches above, so that the counts below belong to the one search
    // through the Dravex CSP.
    log.clear();
    EXPECT_EQ(Provider(77, dravex2012).container(other.publicKey()), boost::none);
    EXPECT_EQ(log.texts("wincrypt: try provider, name: ").size(), 1u);
    EXPECT_TRUE(log.texts("wincrypt: try container: ").empty()) << "the Dravex CSP has no containers";
}

// Each candidate container's key is read as a provider's key is: silently first, then allowed to prompt when the
// device was not ready; any other failure is reported once and the container holds no match.
TEST_F(ProviderTest, TheContainerOfAKeyReadsEachKeyAsAProvidersKeyIsRead) {
    makeContainer(PROV_GOST_2012_256, "First");
    const wincrypt::Certificate first(controlOk("container.issue type=80 name=First self=1 subject=CN=First"));
    const Provider csp(80, cryptoPro2012);
    const std::string warning =
        "wincrypt: get provider public key failed, provider: " + converter::utf16_to_utf8(cryptoPro2012);
    // One refusal is made good by the second attempt. Two refusals, count=2, use up both attempts
    // and give no match and no warning. Another error ends after the first attempt with one
    // warning.
    const struct {
        const char* rule;
        bool found;
        int warnings;
    } rows[] = {
        {"fail CryptExportPublicKeyInfo error=0x80090030", true, 0},
        {"fail CryptExportPublicKeyInfo error=0x80090030 count=2", false, 0},
        {"fail CryptExportPublicKeyInfo error=0x80090020", false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        // A new capture for each row, so the warnings of one row are not counted in the next.
        testsupport::LogCapture log;
        controlOk(row.rule);
        EXPECT_EQ(csp.container(first.publicKey()),
                  row.found ? boost::optional<std::wstring>(unique(L"First")) : boost::none);
        EXPECT_EQ(log.count(boost::log::trivial::warning, warning), row.warnings);
        // A rule that was not used up would otherwise carry over into the next row.
        controlOk("fail.clear");
    }

    // The library's error is the one of the failed export, not of the release of its context that follows.
    const Provider narrowed(80, cryptoPro2012, std::wstring(L"First"));
    // Both calls fail in turn. If the error were read after the release, it would be 0x80090020,
    // which is not tried again, and the key would be missing; so it has to be taken before the
    // context is released.
    controlOk("fail CryptExportPublicKeyInfo error=0x80090030");
    controlOk("fail CryptReleaseContext error=0x80090020");
    EXPECT_TRUE(Provider::publicKey(narrowed));
}

TEST_F(ProviderTest, CertificatesOfTheContainersAreLinkedToTheirCsp) {
    makeContainer(PROV_GOST_2012_256, "Short");
    makeContainer(PROV_GOST_2012_512, "Long");
    makeContainer(PROV_GOST_2012_256, "Bare");
    // store=1 puts the certificate into its container, where the search can find it. Bare gets
    // none.
    const std::string shortDer = controlOk("container.issue type=80 name=Short self=1 store=1 subject=CN=Short");
    const std::string longDer =
        controlOk("container.issue type=81 name=Long self=1 store=1 serial=0A0B subject=CN=Long");

    const Provider csp(80, cryptoPro2012);
    // Hides the fixture's listed() for the rest of this test.
    const auto listed = csp.certificates();
    ASSERT_EQ(listed.size(), 1u) << "a 512-bit key is not served by the 256-bit CSP; a bare container holds none";
    const auto& only = *listed.begin();
    EXPECT_EQ(only->raw(), shortDer);
    EXPECT_EQ(only->container(), unique(L"Short"));
    ASSERT_TRUE(only->provider(false));
    EXPECT_EQ(only->provider(false)->type(), 80);
    EXPECT_EQ(only->provider(false)->name(), cryptoPro2012);

    // Keyed by the encoded certificate, so the checks do not depend on the order in which the
    // containers are read.
    std::map<std::string, boost::shared_ptr<crypto::ICertificate>> all;
    // certificates() keeps what this CSP can serve, while certificatesImpl also gives the
    // certificate of the 512-bit key and links it to the CSP of type 81.
    for (const auto& certificate : csp.certificatesImpl({})) {
        all[certificate->raw()] = certificate;
    }
    ASSERT_EQ(all.size(), 2u) << "every key of the maker's containers";
    const auto strong = all.at(longDer)->provider(false);
    ASSERT_TRUE(strong);
    EXPECT_EQ(strong->type(), 81) << "the CSP of the 512-bit key in the same family";
    EXPECT_EQ(strong->name(), cryptoPro2012Strong);
    EXPECT_EQ(all.at(longDer)->container(), unique(L"Long"));

    // The CSP's own copy of a certificate given as data: found by serial number, in its own container when linked.
    const auto given = boost::make_shared<wincrypt::Certificate>(longDer);
    const auto copy = csp.certificate(given);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->raw(), longDer);
    EXPECT_EQ(copy->container(), unique(L"Long"));
    const NamedProvider holder(PROV_GOST_2012_256, cryptoPro2012, boost::none);
    // Links the certificate to a container that holds a different one. The search then looks in
    // the linked container and does not fall back to Long, where the serial number would match.
    ASSERT_TRUE(given->link(holder, unique(L"Short")));
    EXPECT_FALSE(csp.certificate(given)) << "its own container holds another serial";

    testsupport::LogCapture log;
    // The enumeration of containers fails each time, and without containers there are no
    // certificates; the caller sees an empty set.
    controlOk("fail CryptGetProvParam error=0x80090020 when=2 count=always");
    EXPECT_TRUE(csp.certificates().empty());
}

TEST_F(ProviderTest, TheCspOfACertificatesKey) {
    makeContainer(PROV_GOST_2012_256, "Held");
    const auto linked = boost::make_shared<wincrypt::Certificate>(
        controlOk("container.issue type=80 name=Held self=1 store=1 subject=CN=Held"));
    // Has the same key as the stored certificate but is not stored itself, and names no sign tool:
    // neither of the two ways to its CSP is open.
    const auto unlinked = boost::make_shared<wincrypt::Certificate>(
        controlOk("container.issue type=80 name=Held self=1 subject=CN=Loose"));
    // Also not stored, but its subject names a sign tool, which is enough for a search by maker.
    const auto signed_ = boost::make_shared<wincrypt::Certificate>(controlOk(
        "container.issue type=80 name=Held self=1 subject=CN=Tool subject-means=" + encoded("СКЗИ КриптоПро CSP")));

    // The argument allows the search by sign tool: false answers from the link alone, true goes on
    // to search when there is no link.
    EXPECT_FALSE(unlinked->provider(false)) << "no link, no search";
    EXPECT_FALSE(unlinked->provider(true)) << "no sign tool to search by";
    // The constructor has no empty result to give, so a certificate whose CSP cannot be found
    // makes it throw.
    EXPECT_THROW(Provider(boost::weak_ptr<Session>(), *unlinked), crypto::exception::CryptoException);
    EXPECT_TRUE(unlinked->providers({}).empty());

    const auto searched = signed_->provider(true);
    ASSERT_TRUE(searched) << "the installed CSP of the tool's maker that serves the key";
    EXPECT_EQ(searched->type(), 80);
    EXPECT_EQ(searched->name(), cryptoPro2012);
    EXPECT_EQ(signed_->providers({}).size(), 1u);

    // The copy comes out of the container and so carries a link, which the constructor below uses
    // to find the CSP without a sign tool.
    const auto copy = Provider(80, cryptoPro2012).certificate(linked);
    ASSERT_TRUE(copy);
    const Provider holder(boost::weak_ptr<Session>(), *copy);
    EXPECT_EQ(holder.type(), 80);
    EXPECT_EQ(holder.name(), cryptoPro2012);
    EXPECT_FALSE(holder.container()) << "the CSP, not the container";

    const wincrypt::Certificate token(
        controlOk("container.issue type=80 name=Held self=1 subject=CN=Token "
                  "subject-means=" +
                  encoded("Рутокен ЭЦП 2.0")));
    // Collected into a set, so the order of the candidates does not matter. Type 0 comes from the
    // provider table; no CSP of that type is installed.
    std::set<std::pair<crypto::IProvider::Type, std::wstring>> candidates;
    for (const auto& provider : token.providers({})) {
        candidates.emplace(provider->type(), provider->name());
    }
    EXPECT_EQ(candidates, (std::set<std::pair<crypto::IProvider::Type, std::wstring>>{{0, L"Rutoken ECP"},
                                                                                      {1, L"Aktiv ruToken CSP v1.0"}}))
        << "every row whose maker the tool names, when no installed CSP serves the key";
}

// A certificate whose sign tools cannot be read.
class UnreadableSignTools : public wincrypt::Certificate {
public:
    using Certificate::Certificate;
    // Reached only when provider(true) turns to the sign tools, so the certificate must have no
    // link for the failure to occur.
    boost::optional<std::wstring> issuerSignTool() const override { throw std::runtime_error("unreadable"); }
};

TEST_F(ProviderTest, AFailedSearchForTheCspOfAKeyNamesTheSerialNumberAsPeopleReadIt) {
    makeContainer(PROV_GOST_2012_256, "Held");
    const UnreadableSignTools certificate(
        controlOk("container.issue type=80 name=Held self=1 serial=0A0B0C subject=CN=Serial"));
    // The bytes are stored in reverse: serial 0A0B0C is held as 0C 0B 0A. The warning has to turn
    // them round again before printing.
    ASSERT_EQ(certificate.serialNumber(), std::string("\x0C\x0B\x0A", 3)) << "the library's order";
    testsupport::LogCapture log;
    // The exception does not leave provider(): the caller gets an empty result and the reason goes
    // to the log.
    EXPECT_FALSE(certificate.provider(true));
    EXPECT_EQ(log.count(boost::log::trivial::warning,
                        "wincrypt: search provider metadata in certificate 0A0B0C failed, reason: unreadable"),
              1);
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
