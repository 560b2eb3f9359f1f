// Certificates and containers on a token, the token certificate, provider and device store, over the soft token;
// the token's own objects judged through the library's call log and attribute reads.
#include "soft_token.h"

#include "crypto_select/token_services.h"

#include "crypto_core/device.h"
#include "cryptoki/certificate.h"
#include "cryptoki/device_certificate_store.h"
#include "cryptoki/provider.h"
#include "cryptoki/tools.h"

#include "crypto_core/public_key.h"
#include "shared/converter.h"

#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>

#include <functional>
#include <future>

namespace korvo::plugin::cryptokitest {
namespace {

using softtoken_test::KeyFiles;
using softtoken_test::p11;
using softtoken_test::Template;

// A wide optional as the test output can show it.
std::string shown(const boost::optional<std::wstring>& value) {
    return value ? converter::utf16_to_utf8(*value) : "<none>";
}

class TokenObjectsTest : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        root().addToken(neutralToken(0));
    }

    boost::shared_ptr<cryptoki::Device> device() {
        const auto devices = token.devices();
        EXPECT_FALSE(devices.empty());
        return devices.empty() ? nullptr : *devices.begin();
    }

    // A key pair and its certificate on the token, both under the id (the certificate under certificateId when
    // given); the certificate as the back end reads it.
    boost::shared_ptr<cryptoki::Certificate> provision(const std::string& name, const std::string& keyId,
                                                       const std::string* certificateId = nullptr) {
        const KeyFiles files = makeKey(name, "gost2012_256", "A");
        if (!keyId.empty()) {
            root().importKey(0, files.key, keyId, "");
        }
        root().importCertificate(0, files.certificate, certificateId ? *certificateId : keyId, "");
        return tokenCertificate(device(), testsupport::readFile(files.certificate));
    }

    // A certificate that is not on the token.
    boost::shared_ptr<cryptoki::Certificate> stranger(const std::string& name) {
        const KeyFiles files = makeKey(name, "gost2012_256", "A");
        return tokenCertificate(device(), testsupport::readFile(files.certificate));
    }

    SoftToken token;
};

TEST_F(TokenObjectsTest, CertificatesAndContainersOfTheToken) {
    const auto owner = provision("owner", "owner");
    provision("second", "second");
    // A certificate object without a value is no certificate; a public key without an id is a nameless container.
    root().addObject(0, {"CKA_CLASS=ulong:1", "CKA_CERTIFICATE_TYPE=ulong:0", "CKA_TOKEN=true"});
    root().addObject(0, {"CKA_CLASS=ulong:2", "CKA_KEY_TYPE=ulong:48", "CKA_TOKEN=true"});
    const auto dev = device();

    EXPECT_EQ(token.containers(*dev), (std::set<std::string>{"", "owner", "second"}));
    const auto certificates = token.certificates(*dev);
    ASSERT_EQ(certificates.size(), 2u);
    std::set<std::string> serials;
    for (const auto& certificate : certificates) {
        ASSERT_NE(certificate->asCryptoki(), nullptr);
        EXPECT_EQ(certificate->asSsl(), nullptr);
        EXPECT_EQ(certificate->asCryptoki()->device()->id, dev->id);
        serials.insert(certificate->serialNumber());
    }
    EXPECT_EQ(serials.count(owner->serialNumber()), 1u);

    // Each found certificate names its own container, and the token's copy is found by serial number.
    EXPECT_EQ(shown(owner->container()), "owner");
    const auto found = token.findCertificate(*dev, *owner);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->raw(), owner->raw());
    EXPECT_FALSE(token.findCertificate(*dev, *stranger("stranger")));
    EXPECT_EQ(shown(token.findContainer(*dev, *stranger("other"), nullptr)), "<none>");
}

TEST_F(TokenObjectsTest, SerialNumberIsTheDerIntegerTheTokenStores) {
    // The admin tool writes CKA_SERIAL_NUMBER with OpenSSL's own encoder: the product's value must equal it.
    for (const char* name : {"a", "b", "c", "d"}) {
        SCOPED_TRACE(name);
        const auto certificate = provision(name, name);
        const auto session = openSession();
        const auto handles = find(session, Template().ulong(CKA_CLASS, CKO_CERTIFICATE).text(CKA_ID, name));
        ASSERT_EQ(handles.size(), 1u);
        const auto stored = attribute(session, handles.front(), CKA_SERIAL_NUMBER);
        const auto computed = cryptoki::serial(*certificate);
        EXPECT_EQ(std::vector<unsigned char>(stored.begin(), stored.end()), computed);
        ASSERT_GE(computed.size(), 3u);
        EXPECT_EQ(computed[0], 0x02);
        EXPECT_EQ(computed[1], computed.size() - 2);
        EXPECT_EQ(p11().C_CloseSession(session), CKR_OK);
    }
}

TEST_F(TokenObjectsTest, ContainersFoundByIdOrByKeyValue) {
    // The certificate object without an id: the container is the public key whose value the certificate holds.
    const std::string none;
    const auto byValue = provision("value", "bykey", &none);
    unsigned long keyType = 0;
    EXPECT_EQ(shown(token.findContainer(*device(), *byValue, &keyType)), "bykey");
    EXPECT_EQ(keyType, 0x30u) << "the GOST key's type";

    // An id in upper case whose key is filed under the lower-case id.
    const std::string upper = "UPPER";
    const auto byLower = provision("lower", "upper", &upper);
    EXPECT_EQ(shown(token.findContainer(*device(), *byLower, nullptr)), "upper");

    // A public key without a value matches nothing, even though every key text contains the empty text.
    const std::string orphanId = "orphan";
    const auto orphan = provision("orphan", "", &orphanId);
    root().addObject(0, {"CKA_CLASS=ulong:2", "CKA_KEY_TYPE=ulong:48", "CKA_TOKEN=true", "CKA_ID=empty"});
    EXPECT_EQ(shown(token.findContainer(*device(), *orphan, nullptr)), "<none>");
    // No container found: asked again every time.
    const std::size_t before = calls("C_FindObjectsInit");
    EXPECT_EQ(shown(orphan->container()), "<none>");
    EXPECT_EQ(shown(orphan->container()), "<none>");
    EXPECT_GT(calls("C_FindObjectsInit"), before + 1);
    // Found once: kept.
    const auto owner = provision("kept", "kept");
    EXPECT_EQ(shown(owner->container()), "kept");
    const std::size_t kept = calls("C_FindObjectsInit");
    EXPECT_EQ(shown(owner->container()), "kept");
    EXPECT_EQ(calls("C_FindObjectsInit"), kept);
}

TEST_F(TokenObjectsTest, CertificatesOfRsaKeysAreListedButNotFound) {
    const std::string id = "rsa";
    const auto certificate = provision("rsa", "", &id);
    root().addObject(0, {"CKA_CLASS=ulong:2", "CKA_KEY_TYPE=ulong:0", "CKA_TOKEN=true", "CKA_ID=rsa"});
    const auto dev = device();
    EXPECT_EQ(token.certificates(*dev).size(), 1u);
    unsigned long keyType = 0xFFFF;
    EXPECT_EQ(shown(token.findContainer(*dev, *certificate, &keyType)), "rsa");
    EXPECT_EQ(keyType, static_cast<unsigned long>(CKK_RSA));
    EXPECT_FALSE(token.findCertificate(*dev, *certificate));
}

TEST_F(TokenObjectsTest, CertificatesAreReadOncePerDeviceWhileCaching) {
    const auto dev = device();
    {
        const CacheSetting on(true);
        EXPECT_TRUE(token.certificates(*dev).empty());
        const std::size_t empty = calls("C_FindObjectsInit");
        EXPECT_TRUE(token.certificates(*dev).empty());
        EXPECT_EQ(calls("C_FindObjectsInit"), empty + 1) << "nothing found is not kept";

        provision("cached", "cached");
        EXPECT_EQ(token.certificates(*dev).size(), 1u);
        const std::size_t read = calls("C_FindObjectsInit");
        EXPECT_EQ(token.certificates(*dev).size(), 1u);
        EXPECT_EQ(calls("C_FindObjectsInit"), read);
    }
    const CacheSetting off(false);
    const std::size_t before = calls("C_FindObjectsInit");
    EXPECT_EQ(token.certificates(*dev).size(), 1u);
    EXPECT_EQ(token.certificates(*dev).size(), 1u);
    EXPECT_EQ(calls("C_FindObjectsInit"), before + 2);
}

// A search reads at most 128 handles: the objects past them are not seen.
TEST_F(TokenObjectsTest, SearchesSeeTheFirst128Objects) {
    const KeyFiles early = makeKey("early", "gost2012_256", "A");
    const KeyFiles late = makeKey("late", "gost2012_256", "A");
    for (int i = 0; i < 128; ++i) {
        root().importCertificate(0, early.certificate, "early", "");
    }
    root().importCertificate(0, late.certificate, "late", "");
    const auto dev = device();
    const auto certificates = token.certificates(*dev);
    EXPECT_EQ(certificates.size(), 128u);
    const std::string earlySerial = tokenCertificate(dev, testsupport::readFile(early.certificate))->serialNumber();
    for (const auto& certificate : certificates) {
        ASSERT_EQ(certificate->serialNumber(), earlySerial) << "an object past the first 128";
    }
}

// Two certificate objects with one serial number: the first the search returns answers for both.
TEST_F(TokenObjectsTest, TwoCertificatesWithOneSerialAnswerWithTheFirst) {
    const KeyFiles first = makeKey("first", "gost2012_256", "A");
    const KeyFiles second = makeKey("second", "gost2012_256", "A");
    const auto reissue = [this](const KeyFiles& files, const std::string& name) {
        const boost::filesystem::path out = work(name + ".serial7.pem");
        const auto made = softtoken_test::openssl({"req", "-new", "-x509", "-key", files.key.string(), "-subj",
                                                   "/CN=" + name, "-set_serial", "7", "-out", out.string()},
                                                  work("."));
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return out;
    };
    const boost::filesystem::path firstFile = reissue(first, "first");
    const boost::filesystem::path secondFile = reissue(second, "second");
    root().importKey(0, first.key, "first", "");
    root().importKey(0, second.key, "second", "");
    root().importCertificate(0, firstFile, "first", "");
    root().importCertificate(0, secondFile, "second", "");
    const auto dev = device();
    const auto asked = tokenCertificate(dev, testsupport::readFile(secondFile));
    const auto found = token.findCertificate(*dev, *asked);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->raw(), tokenCertificate(dev, testsupport::readFile(firstFile))->raw());
    EXPECT_EQ(shown(token.findContainer(*dev, *asked, nullptr)), "first");
}

// A certificate filed under the device's own id (lower-cased) names no container by it: its container comes from the
// public key whose value the certificate holds.
TEST_F(TokenObjectsTest, AnIdThatIsTheDeviceIdNamesNoContainer) {
    const KeyFiles owner = makeKey("owner", "gost2012_256", "A");
    const KeyFiles other = makeKey("other", "gost2012_256", "A");
    const std::string deviceId = "rutoken ecp 00000001";
    root().importKey(0, other.key, deviceId, "");
    root().importKey(0, owner.key, "by-value", "");
    root().importCertificate(0, owner.certificate, deviceId, "");
    const auto certificate = tokenCertificate(device(), testsupport::readFile(owner.certificate));
    unsigned long keyType = 0;
    EXPECT_EQ(shown(token.findContainer(*device(), *certificate, &keyType)), "by-value");
    EXPECT_EQ(keyType, 0x30u);
}

// A token that leaves its slot while a request reads it holds nothing, whichever read notices first; no read fails
// for it. The library says so in its own words: the token is not present, or the device was removed.
TEST_F(TokenObjectsTest, ATokenThatLeavesMidRequestHoldsNothing) {
    const auto certificate = provision("owner", "owner");
    const auto dev = device();
    struct Read {
        const char* name;
        std::function<bool()> empty;
    };
    const Read reads[] = {
        {"containers", [&] { return token.containers(*dev).empty(); }},
        {"certificates", [&] { return token.certificates(*dev).empty(); }},
        {"findCertificate", [&] { return !token.findCertificate(*dev, *certificate); }},
        {"findContainer", [&] { return !token.findContainer(*dev, *certificate, nullptr); }},
        {"container", [&] { return !tokenCertificate(dev, certificate->raw())->container(); }},
    };
    const auto expectEmpty = [](const Read& read) {
        bool empty = false;
        EXPECT_NO_THROW(empty = read.empty());
        EXPECT_TRUE(empty);
    };
    const CacheSetting off(false);
    for (const char* answer : {"C_OpenSession rv=0xE0 count=0", "C_FindObjects rv=0x32 count=0"}) {
        for (const Read& read : reads) {
            SCOPED_TRACE(std::string(read.name) + " with " + answer);
            root().clearFaults();
            root().addFault(answer);
            expectEmpty(read);
        }
    }
    root().clearFaults();
    // Taken out for real while the read waits in its first search.
    for (const Read& read : reads) {
        SCOPED_TRACE(std::string(read.name) + " while the token is taken out");
        root().addFault("C_FindObjects delay=300");
        const std::size_t opened = calls("C_OpenSession");
        auto running = std::async(std::launch::async, [&read] {
            try {
                return read.empty() ? std::string() : std::string("something");
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        });
        ASSERT_TRUE(waitUntil([&] { return calls("C_OpenSession") > opened; }));
        root().removeToken(0);
        EXPECT_EQ(running.get(), "");
        root().clearFaults();
        root().insertToken(0);
    }
}

TEST_F(TokenObjectsTest, ProviderOfTheDevice) {
    root().addToken([] {
        auto spec = neutralToken(1);
        spec.serial = "00000002";
        spec.hardware = {3, 1};
        spec.firmware = {3, 10};
        spec.mechanisms = std::vector<CK_MECHANISM_TYPE>{CKM_GOSTR3410, 0x12345, CKM_SHA256, 0xD4321012};
        return spec;
    }());
    const auto devices = token.devices();
    ASSERT_EQ(devices.size(), 2u);
    const auto first = *devices.begin();
    const auto second = *devices.rbegin();

    const cryptoki::Provider provider(second);
    EXPECT_TRUE(provider.name() == L"Rutoken ECP 00000002");
    EXPECT_EQ(provider.type(), 0);
    EXPECT_EQ(provider.device(), second);
    EXPECT_EQ(shown(provider.container()), "<none>");
    EXPECT_EQ(provider.containerPrefix(), boost::optional<std::string>("rt1"));
    EXPECT_EQ(shown(provider.version()), "hardware version: 3.1 firmware version: 3.10");
    EXPECT_EQ(provider.subjectSignTool(), boost::optional<std::string>("Рутокен ЭЦП 3.0"));
    EXPECT_EQ(cryptoki::Provider(first).subjectSignTool(), boost::optional<std::string>("Рутокен ЭЦП 2.0"))
        << "firmware 2.x keeps the row's text";
    EXPECT_FALSE(provider.publicKey());

    log.clear();
    EXPECT_EQ(provider.algorithms(), (std::set<std::string>{"1.2.643.2.2.3", "1.2.643.7.1.1.2.2", "sha256"}));
    const auto lines = log.texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "cryptoki: receive algorithm: 12345"), lines.end())
        << "an unknown mechanism is logged, not listed";
    // The default list of the other token: all six names.
    EXPECT_EQ(cryptoki::Provider(first).algorithms().size(), 6u);

    // Containers and certificates come from the token.
    provision("listed", "listed");
    EXPECT_TRUE(cryptoki::Provider(first).containers() == std::set<std::wstring>{L"listed"});
    EXPECT_EQ(cryptoki::Provider(first).certificates().size(), 1u);
    // Without a device: nameless, and no texts from the table.
    const cryptoki::Provider none(nullptr);
    EXPECT_TRUE(none.name().empty());
    EXPECT_EQ(none.containerPrefix(), boost::none);
}

TEST_F(TokenObjectsTest, TokenCertificateAnswersThroughItsDevice) {
    const auto certificate = provision("self", "self");
    EXPECT_EQ(certificate->asCryptoki(), certificate.get());
    EXPECT_FALSE(certificate->privateKey());
    ASSERT_TRUE(certificate->publicKey());
    EXPECT_FALSE(certificate->publicKey()->key().empty());
    const auto a = certificate->provider(true);
    const auto b = certificate->provider(false);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(*a < *b || *b < *a) << "the same provider either way";
    EXPECT_TRUE(a->name() == L"Rutoken ECP 00000001");
    EXPECT_THROW(tokenCertificate(device(), "not a certificate"), std::exception);
}

TEST_F(TokenObjectsTest, DeviceStoreKeepsTheTokensCertificatesBySerialNumber) {
    const auto dev = device();
    const cryptoki::DeviceCertificateStore emptyStore(dev, crypto::tokenServices());
    EXPECT_EQ(emptyStore.name(), "Rutoken ECP 00000001");
    EXPECT_EQ(emptyStore.type(), crypto::ICertificateStore::Type::Device);
    const auto outsider = stranger("outsider");
    EXPECT_FALSE(emptyStore.findCertificate(*outsider));
    const std::size_t before = callLog().size();
    EXPECT_FALSE(emptyStore.deleteCertificate(*outsider));
    EXPECT_EQ(callLog().size(), before) << "a certificate not kept is not looked for on the token";

    const auto owner = provision("stored", "stored");
    const cryptoki::DeviceCertificateStore store(dev, crypto::tokenServices());
    const auto kept = store.findCertificate(*owner);
    ASSERT_TRUE(kept);
    EXPECT_NE(kept->asCryptoki(), nullptr);
    EXPECT_EQ(kept->raw(), owner->raw());

    // Adding what is kept writes nothing and asks nothing.
    const std::size_t asked = callLog().size();
    EXPECT_TRUE(store.addCertificate(*owner));
    EXPECT_EQ(callLog().size(), asked);
    // What the token has but the store does not keep is kept without writing.
    const auto late = provision("late", "late");
    EXPECT_FALSE(store.findCertificate(*late));
    EXPECT_TRUE(store.addCertificate(*late));
    EXPECT_TRUE(store.findCertificate(*late));
    EXPECT_EQ(calls("C_CreateObject"), 0u);
    // The token read its certificates before "late" came (the admin tool raises no slot event here).
    token.setCache(true, true);
    EXPECT_EQ(store.certificates().size(), 2u) << "the listing is the token's";

    // A token that takes nothing: the certificate is not kept.
    const auto refused = stranger("refused");
    root().addFault("C_Initialize count=0 rv=0x5");
    token.setCache(true, true);
    EXPECT_FALSE(store.addCertificate(*refused));
    EXPECT_FALSE(store.findCertificate(*refused));
}

}  // namespace
}  // namespace korvo::plugin::cryptokitest
