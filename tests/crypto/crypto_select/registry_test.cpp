// The registry's catalogue and the crypto factory against the CryptoAPI stand-in: providers with their filters,
// system and CSP stores, the store a name means, certificates of stores, the search for an installed copy, and
// the factory's request variants. No token back end exists, so every token answer is the one for no token.
#include "wincrypt_backend_support.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_registry.h"
#include "crypto_core/i_csr_creator.h"
#include "crypto_core/i_private_key.h"
#include "crypto_select/crypto_catalogue.h"
#include "crypto_select/crypto_factory.h"
#include "process/crypto_exception.h"
#include "shared/converter.h"
#include "wincrypt/certificate.h"

#include "testsupport/error_code.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <functional>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::controlOk;
using crypto::CryptoFactory;
using crypto::CryptoRegistry;
using crypto::ICertificate;
using crypto::ICertificateStore;
using crypto::IProvider;
using StoreType = ICertificateStore::Type;

// Asks the catalogue for lists and searches, and the factory for single objects described by typed
// request records. issue makes a container with its self-signed certificate and may add copies to
// system stores; a test then queries and compares names or raw bytes, since the objects themselves
// may be made anew. In the cases here a lookup that finds nothing answers null or an empty set,
// while empty DER and a certificate without a key link raise coded errors.
const std::wstring dravex512 = L"Dravex GOST 2012/512 Cryptographic Service Provider";
// The library offers this CSP with type 24, but no provider-table row names it: the catalogue
// leaves it out, and the factory still makes it when asked by name.
const std::wstring rsaOnly = L"Stand-in RSA Test Provider";

using testsupport::codeOf;

// A set of shared pointers is ordered and compared by address, so providers from separate calls
// are matched by name instead.
std::set<std::wstring> namesOf(const std::set<boost::shared_ptr<IProvider>>& providers) {
    std::set<std::wstring> names;
    for (const auto& provider : providers) {
        names.insert(provider->name());
    }
    return names;
}

// Counts objects and not distinct certificates: two store copies with the same bytes are separate
// pointers in the set and give 2.
std::size_t countRaw(const std::set<boost::shared_ptr<ICertificate>>& certificates, const std::string& raw) {
    return static_cast<std::size_t>(std::count_if(certificates.begin(), certificates.end(),
                                                  [&](const auto& certificate) { return certificate->raw() == raw; }));
}

class RegistryTest : public BackendTest {
protected:
    crypto::CryptoCatalogue catalogue() const { return crypto::CryptoCatalogue(session_); }

    // A self-signed certificate for a new container of the provider type; optionally added to system stores.
    static std::string issue(unsigned type, const std::string& name, const std::vector<std::string>& stores = {},
                             const std::string& extra = {}) {
        makeContainer(type, name);
        const std::string der = controlOk("container.issue type=" + std::to_string(type) + " name=" + name +
                                          " keyspec=1 self=1 subject=CN=" + name + (extra.empty() ? "" : " " + extra));
        // Copies added here carry no link to the container; a test that needs one adds the
        // certificate itself with the link options.
        for (const auto& store : stores) {
            controlOk("store.add store=" + store, der);
        }
        return der;
    }

    boost::weak_ptr<Session> session_;
};

TEST_F(RegistryTest, ProvidersOfEachFilter) {
    const auto all = namesOf(catalogue().providers(boost::none));
    EXPECT_EQ(all.count(cryptoPro2012), 1u);
    EXPECT_EQ(all.count(cryptoPro2012Strong), 1u);
    EXPECT_EQ(all.count(dravex512), 1u);
    EXPECT_EQ(all.count(rsaOnly), 0u) << "a CSP that no provider-table row names";

    const auto of80 = catalogue().providers(IProvider::Type{80});
    ASSERT_FALSE(of80.empty());
    for (const auto& provider : of80) {
        EXPECT_EQ(provider->type(), 80);
        EXPECT_EQ(all.count(provider->name()), 1u);
    }
    EXPECT_EQ(namesOf(of80).count(cryptoPro2012), 1u);
    // Token providers only: there is no token back end, hence no token.
    EXPECT_TRUE(catalogue().providers(IProvider::Type{0}).empty());
    EXPECT_TRUE(catalogue().devices().empty());
}

TEST_F(RegistryTest, ProviderByName) {
    const struct {
        const char* name;
        std::wstring expected;
    } cases[] = {
        {"", L""},
        {"crypto-pro gost r 34.10-2012 strong", cryptoPro2012Strong},
        {"34.10-2012 cryptographic", cryptoPro2012},
        // A request longer than a provider's name finds it when the whole name occurs in it.
        {"use the Dravex GOST 2012/512 Cryptographic Service Provider please", dravex512},
        {"Stand-in RSA", L""},
        {"no such provider", L""},
    };
    const crypto::CryptoCatalogue facade(session_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto provider = facade.provider(c.name);
        // A missing provider is mapped to an empty name, so the rows without a match compare like
        // the others.
        EXPECT_EQ(provider ? provider->name() : std::wstring(), c.expected);
    }
}

TEST_F(RegistryTest, StoresOfEachFilter) {
    const auto registryStores = catalogue().stores(StoreType::Registry);
    std::set<std::string> names;
    for (const auto& store : registryStores) {
        EXPECT_EQ(store->type(), StoreType::Registry);
        names.insert(store->name());
    }
    EXPECT_EQ(names, crypto::constant::registry_stores);
    // Compares pointers, and through a second catalogue object, so the stores are shared between
    // catalogues and not rebuilt by each.
    EXPECT_EQ(catalogue().stores(StoreType::Registry), registryStores) << "made once";

    const auto providerStores = catalogue().stores(StoreType::Provider);
    EXPECT_EQ(providerStores.size(), catalogue().providers(boost::none).size());
    for (const auto& store : providerStores) {
        EXPECT_EQ(store->type(), StoreType::Provider);
    }
    EXPECT_TRUE(catalogue().stores(StoreType::Device).empty());
    // With no device store, the unfiltered list is the sum of the other two.
    EXPECT_EQ(catalogue().stores(boost::none).size(), registryStores.size() + providerStores.size());
}

TEST_F(RegistryTest, StoreANameMeans) {
    // The type counts only in rows marked as found, and a null storeName skips the name
    // comparison.
    const struct {
        const char* name;
        bool found;
        StoreType type;
        const char* storeName;
    } cases[] = {
        {"", false, StoreType::Registry, ""},
        {"My", true, StoreType::Registry, "My"},
        {"root", true, StoreType::Registry, "root"},
        // The provider-table row of a CSP that the library offers.
        {"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider", true, StoreType::Provider, nullptr},
        // A token model without a token module.
        {"Rutoken ECP", false, StoreType::Registry, ""},
        {"nothing of that name", false, StoreType::Registry, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = catalogue().store(c.name);
        ASSERT_EQ(static_cast<bool>(store), c.found);
        if (store) {
            EXPECT_EQ(store->type(), c.type);
            if (c.storeName) {
                // The store keeps the spelling asked for: My stays My, and root stays root.
                EXPECT_EQ(store->name(), c.storeName);
            }
        }
    }
}

TEST_F(RegistryTest, CertificatesOfStores) {
    const auto gost = issue(80, "Gost", {"my", "ca"});
    // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase. The
    // exit code is asserted because the output file is read right after.
    ASSERT_EQ(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "rsa.key", "-subj", "/CN=Rsa",
                       "-outform", "DER", "-out", "rsa.der"})
                  .exitCode,
              0);
    const auto rsaBytes = readWork("rsa.der");
    const std::string rsa(rsaBytes.begin(), rsaBytes.end());
    // Shares the store with the GOST certificate, so one listing shows that one kept and this one
    // dropped.
    controlOk("store.add store=my", rsa);
    const auto inMy = catalogue().certificates(std::string("my"));
    EXPECT_EQ(countRaw(inMy, gost), 1u);
    EXPECT_EQ(countRaw(inMy, rsa), 0u) << "RSA certificates are left out";
    EXPECT_TRUE(catalogue().certificates(std::string("no such store")).empty());

    // Every store merged: a certificate held by two stores is there twice.
    const auto everywhere = catalogue().certificates(boost::none);
    EXPECT_EQ(countRaw(everywhere, gost), 2u);
    EXPECT_EQ(countRaw(everywhere, rsa), 0u);
}

TEST_F(RegistryTest, InstalledCopyOfACertificate) {
    // Added to ca before my, so an answer of my comes from the search order and not from the order
    // of adding.
    const auto inBoth =
        boost::make_shared<wincrypt::Certificate>(issue(80, "Both", {"ca", "my"}), ICertificate::Format::Der);
    const auto inCa = boost::make_shared<wincrypt::Certificate>(issue(80, "OnlyCa", {"ca"}), ICertificate::Format::Der);
    // Kept only in a container of a default CSP.
    const auto inContainer =
        boost::make_shared<wincrypt::Certificate>(issue(77, "Contained", {}, "store=1"), ICertificate::Format::Der);
    // Only the key container exists: the certificate is in no system store, nor was it stored in
    // the container.
    const auto nowhere = boost::make_shared<wincrypt::Certificate>(issue(80, "Nowhere"), ICertificate::Format::Der);

    const auto both = catalogue().certificateInfo(inBoth, "");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->store->name(), "my") << "my is searched first";
    EXPECT_EQ(both->certificate->raw(), inBoth->raw());

    // Asked for in capitals while the copy was added to ca; it is found all the same.
    const auto named = catalogue().certificateInfo(inBoth, "CA");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->store->type(), StoreType::Registry);

    const auto ca = catalogue().certificateInfo(inCa, "");
    ASSERT_TRUE(ca);
    EXPECT_EQ(ca->store->name(), "ca");
    // A named store limits the search: the copy in ca does not serve as a fallback.
    EXPECT_FALSE(catalogue().certificateInfo(inCa, "my"));

    // No system store holds this one, so the search goes on to the CSP stores and finds the copy
    // kept in the container.
    const auto contained = catalogue().certificateInfo(inContainer, "");
    ASSERT_TRUE(contained);
    EXPECT_EQ(contained->store->type(), StoreType::Provider);
    EXPECT_EQ(contained->certificate->raw(), inContainer->raw());

    EXPECT_FALSE(catalogue().certificateInfo(nowhere, ""));
    EXPECT_FALSE(catalogue().certificateInfo(nullptr, ""));
}

using FactoryTest = RegistryTest;

TEST_F(FactoryTest, Providers) {
    const CryptoFactory factory;
    using Params = CryptoFactory::Params<IProvider>;
    // More than one provider name contains this text, so the check is for some Crypto-Pro provider
    // and not for a certain one.
    const auto named = factory.provider(Params(L"crypto-pro", boost::optional<IProvider::Type>(), boost::none));
    ASSERT_TRUE(named);
    EXPECT_NE(named->name().find(L"Crypto-Pro"), std::wstring::npos);

    // This test makes no container called box: the provider just carries the name it was given.
    const auto typed = factory.provider(Params(L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider",
                                               boost::optional<unsigned long>(80), std::wstring(L"box")));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->type(), 80);
    EXPECT_EQ(typed->container(), boost::optional<std::wstring>(L"box"));

    // Any CSP of the library, one the provider table does not know included; the registry's listing leaves it out.
    const auto unknown = factory.provider(Params(rsaOnly, boost::optional<IProvider::Type>(), boost::none));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->type(), 24);

    // Requests that name nothing usable give null and no exception: an empty name, an unknown one,
    // a null device and a null certificate.
    EXPECT_FALSE(factory.provider(Params(L"", boost::optional<IProvider::Type>(), boost::none)));
    EXPECT_FALSE(factory.provider(Params(L"no such CSP", boost::optional<IProvider::Type>(), boost::none)));
    EXPECT_FALSE(factory.provider(Params(boost::shared_ptr<cryptoki::Device>())));
    EXPECT_FALSE(factory.provider(Params(session_, nullptr)));

    // The CSP of a certificate's key: the store's copy is linked to its container; a certificate without a link
    // names none.
    const std::string der = issue(80, "Held", {}, "store=1");
    // Parsed from bare bytes, the certificate has no key link, although its container holds a
    // copy. Unlike a null certificate, this is a coded error.
    EXPECT_EQ(codeOf([&] {
                  factory.provider(
                      Params(session_, boost::make_shared<wincrypt::Certificate>(der, ICertificate::Format::Der)));
              }),
              30004);
    controlOk("store.add store=my link-type=80 link-provider=" + encoded(converter::utf16_to_utf8(cryptoPro2012)) +
                  " link-container=Held link-keyspec=1",
              der);
    // A bare certificate goes in and the store's copy comes out; that copy brings the link from
    // which the factory then finds the CSP.
    const auto info =
        catalogue().certificateInfo(boost::make_shared<wincrypt::Certificate>(der, ICertificate::Format::Der), "my");
    ASSERT_TRUE(info);
    const auto holder = factory.provider(Params(session_, info->certificate));
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->type(), 80);
}

TEST_F(FactoryTest, CertificatesStoresAndKeys) {
    const auto impl = CryptoFactory().impl();
    // Compares pointers: two factories made separately share one implementation.
    EXPECT_EQ(impl, CryptoFactory().impl());
    using CertificateParams = CryptoFactory::Params<ICertificate>;
    const std::string der = issue(80, "Made");

    EXPECT_FALSE(impl->certificate(CertificateParams("")));
    // Empty input is treated by the form of the request: null when no format is stated, error
    // 20006 when the bytes are declared to be DER.
    EXPECT_EQ(codeOf([&] { impl->certificate(CertificateParams(ICertificate::Format::Der, "")); }), 20006);
    const auto parsed = impl->certificate(CertificateParams(der));
    ASSERT_TRUE(parsed);
    EXPECT_NE(parsed->asWincrypt(), nullptr);
    EXPECT_EQ(parsed->raw(), der);
    // Valid bytes do not help when the request is for a null device.
    EXPECT_FALSE(impl->certificate(CertificateParams(boost::shared_ptr<cryptoki::Device>(), der)));

    using StoreParams = CryptoFactory::Params<ICertificateStore>;
    const auto my = impl->store(StoreParams("my", StoreType::Registry));
    ASSERT_TRUE(my);
    EXPECT_EQ(my->name(), "my");
    EXPECT_EQ(my->type(), StoreType::Registry);
    EXPECT_FALSE(impl->store(StoreParams(boost::shared_ptr<cryptoki::Device>())));
    // The null pointer's type picks the form of the request, a device above and a CSP here.
    EXPECT_FALSE(impl->store(StoreParams(boost::shared_ptr<IProvider>())));
    const auto csp = impl->store(
        StoreParams(boost::shared_ptr<IProvider>(boost::make_shared<NamedProvider>(80, cryptoPro2012, boost::none))));
    ASSERT_TRUE(csp);
    EXPECT_EQ(csp->type(), StoreType::Provider);

    using KeyParams = CryptoFactory::Params<crypto::PublicKey>;
    // The three texts are handed through as given; the first is no real key and is accepted all
    // the same.
    const auto texts = impl->publicKey(KeyParams("key bytes", "1.2.643.7.1.1.1.1", "params"));
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->key(), "key bytes");
    EXPECT_EQ(texts->algObjId(), "1.2.643.7.1.1.1.1");
    EXPECT_EQ(texts->algParams(), "params");
    const auto ofCertificate = impl->publicKey(KeyParams(parsed));
    ASSERT_TRUE(ofCertificate);
    EXPECT_EQ(ofCertificate->algObjId(), "1.2.643.7.1.1.1.1");
    EXPECT_FALSE(impl->publicKey(KeyParams(boost::shared_ptr<ICertificate>())));

    EXPECT_FALSE(impl->privateKey(CryptoFactory::Params<crypto::IPrivateKey>{}));
    EXPECT_FALSE(impl->csrCreator(CryptoFactory::Params<crypto::ICsrCreator>{}));
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
