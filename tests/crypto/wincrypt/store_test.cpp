// CryptoAPI certificate stores against the stand-in: the system stores, where adding and deleting reach the stand-in's
// folders and the read-only ones refuse both; in-memory stores; stores of a CSP's containers; names that are no
// system store, which never reach the library.
#include "wincrypt_backend_support.h"

#include "process/crypto_exception.h"
#include "shared/converter.h"
#include "ssl/certificate.h"
#include "wincrypt/certificate.h"
#include "wincrypt/provider.h"
#include "wincrypt/provider_certificate_store.h"
#include "wincrypt/registry_certificate_store.h"

#include <testsupport/log_capture.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <functional>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::controlOk;
using wincrypt::ProviderCertificateStore;
using wincrypt::RegistryCertificateStore;
using Type = crypto::ICertificateStore::Type;

// A store kind written as a cast number. A RegistryCertificateStore made with it keeps its
// certificates in memory, even under the name of a system store.
constexpr auto memory = static_cast<Type>(1);

// The code of the coded error the call raises, and its text; 0 when it raises nothing.
std::pair<int, std::string> failureOf(const std::function<void()>& call) {
    // Catching std::system_error covers both the plugin's own codes, such as 30010, and the codes
    // passed on from the library. An exception without a code is not caught and fails the test.
    try {
        call();
    } catch (const std::system_error& e) {
        return {e.code().value(), e.what()};
    }
    return {0, {}};
}

// Reduces certificates to their encoded bytes, so that sets are compared by content and not by
// pointer. Equal encodings fall together into one entry, so a duplicate shows only in the size of
// the original set.
std::set<std::string> raws(const std::set<boost::shared_ptr<crypto::ICertificate>>& certificates) {
    std::set<std::string> result;
    for (const auto& certificate : certificates) {
        // Every certificate a store gives out must belong to this back end. The check does not
        // stop the loop, so the remaining ones are still collected.
        EXPECT_NE(certificate->asWincrypt(), nullptr);
        result.insert(certificate->raw());
    }
    return result;
}

class StoreTest : public BackendTest {
protected:
    // The container made here is the one that issue() names, so it has to exist before a test asks
    // for its first certificate.
    void SetUp() override {
        BackendTest::SetUp();
        makeContainer(PROV_GOST_2012_256, "Stored");
    }

    // Certificates from here differ in their subject and are handed back without being placed in a
    // store. The command has no store=1, unlike the one in the provider store test, so the
    // container does not receive the certificate either.
    static boost::shared_ptr<wincrypt::Certificate> issue(const std::string& subject) {
        return boost::make_shared<wincrypt::Certificate>(
            controlOk("container.issue type=80 name=Stored self=1 subject=CN=" + subject));
    }

    // The certificate files in the stand-in's folder of a system store.
    std::size_t filesIn(const std::string& store) const {
        const auto folder = root() / "stores" / store;
        // A store that nothing was written to may have no folder yet. That counts as 0, where the
        // directory iterator would raise.
        if (!boost::filesystem::exists(folder)) {
            return 0;
        }
        std::size_t count = 0;
        for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
            count += entry.path().extension() == ".cer" ? 1 : 0;
        }
        return count;
    }
};

TEST_F(StoreTest, SystemStoresTakeAndGiveBackCertificates) {
    const auto first = issue("First");
    const auto second = issue("Second");
    const RegistryCertificateStore my("my", Type::Registry);
    EXPECT_EQ(my.name(), "my");
    EXPECT_EQ(my.type(), Type::Registry);
    EXPECT_TRUE(my.certificates().empty());
    EXPECT_FALSE(my.findCertificate(*first));

    EXPECT_TRUE(my.addCertificate(*first));
    EXPECT_TRUE(my.addCertificate(*second));
    EXPECT_TRUE(my.addCertificate(*first)) << "a copy already there is replaced";
    // Three additions leave two certificates, since the repeated one took the place of its earlier
    // copy. The file count that follows would show a duplicate that the set of bytes hides.
    EXPECT_EQ(raws(my.certificates()), (std::set<std::string>{first->raw(), second->raw()}));
    EXPECT_EQ(filesIn("my"), 2u);
    const auto found = my.findCertificate(*second);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->raw(), second->raw());
    EXPECT_NE(found.get(), second.get()) << "the store's own copy";

    // Another object over the same store, named in another case, sees the same certificates and deletes one.
    const RegistryCertificateStore again("My", Type::Registry);
    EXPECT_EQ(again.certificates().size(), 2u);
    EXPECT_TRUE(again.deleteCertificate(*first));
    EXPECT_FALSE(again.deleteCertificate(*first)) << "nothing left to delete";
    // The store object opened first notices what the second one deleted, so a store must not go on
    // answering from a list it read earlier.
    EXPECT_FALSE(my.findCertificate(*first));
    EXPECT_EQ(raws(my.certificates()), std::set<std::string>{second->raw()});
    EXPECT_EQ(filesIn("my"), 1u);

    // The other system stores that accept changes, each taken from empty through one addition and
    // back to empty.
    for (const char* name : {"ca", "addressbook"}) {
        SCOPED_TRACE(name);
        const RegistryCertificateStore store(name, Type::Registry);
        EXPECT_TRUE(store.addCertificate(*first));
        EXPECT_EQ(filesIn(name), 1u);
        EXPECT_TRUE(store.deleteCertificate(*first));
        EXPECT_EQ(filesIn(name), 0u);
    }
}

TEST_F(StoreTest, ReadOnlyStoresRefuseChanges) {
    const auto certificate = issue("Anchor");
    // Put in place by a control command, because the store class under test refuses to add here.
    // The certificate must be present for the refused deletion to have something to lose.
    controlOk("store.add store=root", certificate->raw());
    // The distrusted store too: a request could distrust the user's own certificate, or lift a distrust.
    controlOk("store.add store=disallowed", certificate->raw());
    for (const char* name :
         {"root", "Root", "authroot", "trustedpeople", "TrustedPublisher", "disallowed", "Disallowed"}) {
        SCOPED_TRACE(name);
        const RegistryCertificateStore store(name, Type::Registry);
        // Both changes are tried on every name, including stores that do not hold the certificate,
        // so the refusal depends on the store and not on what is in it. The mixed-case names show
        // that case does not matter for it.
        for (const auto& change : std::vector<std::function<void()>>{[&] { store.addCertificate(*certificate); },
                                                                     [&] { store.deleteCertificate(*certificate); }}) {
            const auto [code, text] = failureOf(change);
            EXPECT_EQ(code, 30026);
            EXPECT_NE(text.find(name), std::string::npos) << "the store's name as given: " << text;
        }
    }
    EXPECT_EQ(filesIn("root"), 1u) << "the anchor stays";
    EXPECT_EQ(filesIn("disallowed"), 1u) << "the distrust stays";
    // A refused addition must not leave a file behind. Folders are looked up in lower case,
    // although one of these stores was named in mixed case above.
    EXPECT_EQ(filesIn("authroot") + filesIn("trustedpeople") + filesIn("trustedpublisher"), 0u);
    // Reading them is allowed.
    const RegistryCertificateStore root("root", Type::Registry);
    EXPECT_EQ(raws(root.certificates()), std::set<std::string>{certificate->raw()});
    EXPECT_TRUE(root.findCertificate(*certificate));
}

TEST_F(StoreTest, NamesThatAreNoSystemStoreNeverReachTheLibrary) {
    const auto certificate = issue("Stray");
    // With the certificate really present in the store my, a name such as "../my" or "my " that
    // was tidied up into my would find it or delete it, and the checks below would fail.
    controlOk("store.add store=my", certificate->raw());
    // The stand-in would refuse each of these names with E_INVALIDARG: a CryptoException shows it never saw them.
    for (const char* name : {"", "../my", "my/..", "my ", "CertificateAuthority", "MY\n", "personal"}) {
        SCOPED_TRACE(name);
        const RegistryCertificateStore store(name, Type::Registry);
        // Reading, finding and deleting quietly give nothing, as on an empty store. Adding is the
        // exception and raises, since otherwise the caller would not learn that the certificate
        // was not kept.
        EXPECT_TRUE(store.certificates().empty());
        EXPECT_FALSE(store.findCertificate(*certificate));
        EXPECT_FALSE(store.deleteCertificate(*certificate));
        EXPECT_EQ(failureOf([&] { store.addCertificate(*certificate); }).first, 30010);
    }
    EXPECT_EQ(filesIn("my"), 1u);
    // No folder may appear under an unknown name either, not even after the attempt to add.
    EXPECT_FALSE(boost::filesystem::exists(root() / "stores" / "personal"));
}

TEST_F(StoreTest, OtherStoreKindsAreEmptyMemoryStores) {
    const auto certificate = issue("Memory");
    // The system store of the same name is filled first, so that finding the memory store empty
    // proves the two are separate.
    controlOk("store.add store=my", certificate->raw());
    const RegistryCertificateStore inMemory("my", memory);
    EXPECT_TRUE(inMemory.certificates().empty()) << "not the system store of that name";
    EXPECT_TRUE(inMemory.addCertificate(*certificate));
    EXPECT_EQ(raws(inMemory.certificates()), std::set<std::string>{certificate->raw()});
    EXPECT_TRUE(inMemory.deleteCertificate(*certificate));
    EXPECT_TRUE(inMemory.certificates().empty());
    // Deleting from the memory store left the file of the system store alone.
    EXPECT_EQ(filesIn("my"), 1u);
    // Memory stores are never read-only.
    const RegistryCertificateStore rootInMemory("root", memory);
    EXPECT_TRUE(rootInMemory.addCertificate(*certificate));
}

TEST_F(StoreTest, CertificatesOfAnotherBackEndAreLeftAlone) {
    const auto certificate = issue("Foreign");
    // The same bytes wrapped in the other back end's class. A search by content would find them in
    // the store, so the three refusals below rest on the kind of object, and they are answered
    // with false or null, not with an exception.
    const ssl::Certificate foreign(certificate->raw(), crypto::ICertificate::Format::Der);
    const RegistryCertificateStore my("my", Type::Registry);
    ASSERT_TRUE(my.addCertificate(*certificate));
    EXPECT_FALSE(my.findCertificate(foreign));
    EXPECT_FALSE(my.addCertificate(foreign));
    EXPECT_FALSE(my.deleteCertificate(foreign));
    EXPECT_EQ(filesIn("my"), 1u);
}

TEST_F(StoreTest, LibraryFailuresOfTheStores) {
    const auto certificate = issue("Failing");
    const RegistryCertificateStore my("my", Type::Registry);

    // A store the library cannot open is empty and tried again on the next use.
    controlOk("fail CertOpenSystemStore error=0x80090020");
    EXPECT_TRUE(my.certificates().empty());
    // The rule was used up by the failed attempt above, so the first handle() opens the store and
    // the second must return the same handle. A failed opening must not be remembered as final.
    EXPECT_EQ(my.handle(), my.handle()) << "opened on the second call and kept";
    EXPECT_NE(my.handle(), nullptr);

    // A second store is needed because my is open by now and would not meet the rule. While
    // reading hid the failed opening behind an empty result, adding has to raise it.
    const RegistryCertificateStore ca("ca", Type::Registry);
    controlOk("fail CertOpenSystemStore error=0x80090020");
    EXPECT_EQ(failureOf([&] { ca.addCertificate(*certificate); }).first, static_cast<int>(0x80090020u));

    controlOk("fail CertAddCertificateContextToStore error=0x80090020");
    EXPECT_EQ(failureOf([&] { my.addCertificate(*certificate); }).first, static_cast<int>(0x80090020u));
    EXPECT_EQ(filesIn("my"), 0u);

    ASSERT_TRUE(my.addCertificate(*certificate));
    // Deleting first looks the certificate up and then removes it. A failure of the removal is
    // raised, whereas a failure of the lookup, forced a few lines below, counts as not found and
    // returns false.
    controlOk("fail CertDeleteCertificateFromStore error=0x80092004");
    EXPECT_EQ(failureOf([&] { my.deleteCertificate(*certificate); }).first, static_cast<int>(0x80092004u));
    EXPECT_TRUE(my.findCertificate(*certificate)) << "still there";
    controlOk("fail CertFindCertificateInStore error=0x80092004");
    EXPECT_FALSE(my.deleteCertificate(*certificate)) << "not found: nothing deleted";
    EXPECT_EQ(filesIn("my"), 1u);
    // Both rules have been used up, so the same call now succeeds, which shows that the failures
    // left the store usable.
    EXPECT_TRUE(my.deleteCertificate(*certificate));
}

TEST_F(StoreTest, ProviderStoresHoldTheCertificatesOfTheContainers) {
    std::set<std::string> stored;
    for (const std::string name : {"Alpha", "Beta", "Gamma"}) {
        makeContainer(PROV_GOST_2012_256, name);
        // With store=1 the certificate is also put into its container, where the provider store is
        // to find it. The returned bytes are kept as the expected content.
        stored.insert(controlOk("container.issue type=80 name=" + name + " self=1 store=1 subject=CN=" + name));
    }
    const auto provider = boost::make_shared<wincrypt::Provider>(80, cryptoPro2012);
    const ProviderCertificateStore store(provider);
    EXPECT_EQ(store.name(), converter::utf16_to_utf8(cryptoPro2012));
    EXPECT_EQ(store.type(), Type::Provider);

    // The capture must begin before the first call to certificates(), since that call fills the
    // store and writes the lines counted below.
    testsupport::LogCapture log;
    EXPECT_EQ(raws(store.certificates()), stored);
    const std::string added = "wincrypt: skipped installing and linking certificate to provider " + store.name();
    // One line for each of the three certificates. Filling logs the same text as adding by hand,
    // so the count also tells whether the store was filled again: it stays at 3 after the second
    // reading and goes to 4 with the extra certificate.
    EXPECT_EQ(log.count(boost::log::trivial::info, added), 3);
    EXPECT_EQ(store.certificates().size(), 3u) << "filled once";
    EXPECT_EQ(log.count(boost::log::trivial::info, added), 3);

    // Changes reach neither the containers nor a store made later.
    const auto extra = issue("Extra");
    EXPECT_TRUE(store.addCertificate(*extra));
    EXPECT_EQ(log.count(boost::log::trivial::info, added), 4);
    EXPECT_EQ(store.certificates().size(), 4u);
    // The set is ordered by encoded bytes, so this is whichever certificate sorts first and not
    // necessarily the one named Alpha. Any of the three would do.
    const auto alpha = boost::make_shared<wincrypt::Certificate>(*stored.begin());
    EXPECT_TRUE(store.deleteCertificate(*alpha));
    EXPECT_FALSE(store.deleteCertificate(*alpha));
    // Both attempts are logged, even the second, which found nothing to delete and returned false.
    EXPECT_EQ(log.count(boost::log::trivial::info,
                        "wincrypt: skipped uninstalling and unlinking certificate from provider " + store.name()),
              2);
    // A new store over the same provider is filled from the containers again: the deleted
    // certificate is back and the extra one is absent. The first store also holds three by now,
    // but not the same three.
    EXPECT_EQ(ProviderCertificateStore(provider).certificates().size(), 3u);
    EXPECT_EQ(filesIn("my"), 0u);
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
