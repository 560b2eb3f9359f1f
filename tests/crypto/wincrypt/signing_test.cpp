// Private keys of certificates in the stand-in's containers, their hashes and CMS signatures: openssl pkeyutl and
// openssl cms -verify with the GOST engine judge what the back end signs. The container's password comes from the
// session's cache, so no window opens; the prompt itself is tested beside it.
#include "signing_fixture.h"

#include "crypto_core/signed_attribute.h"
#include "process/crypto_exception.h"
#include "session/session.h"
#include "shared/cache.h"
#include "ssl/certificate.h"
#include "wincrypt/certificate.h"
#include "wincrypt/hash.h"
#include "wincrypt/message_tools.h"
#include "wincrypt/private_key.h"
#include "wincrypt/provider.h"

#include "testsupport/error_code.h"

#include <testsupport/log_capture.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <sstream>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::controlOk;
using crypto::SignedAttribute;
using Format = crypto::ICertificate::Format;

constexpr unsigned long attached = 0;
constexpr unsigned long detached = CMSG_DETACHED_FLAG;

using testsupport::codeOf;

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    }
    return bytes;
}

class SigningTest : public SigningFixture {
protected:
    // Signs and writes the message into the work folder; the signing outcome.
    bool sign(const wincrypt::PrivateKey& key, const std::string& file, const std::string& content, unsigned long flags,
              Format format, const std::vector<SignedAttribute>& attributes = {}) {
        std::istringstream in(content);
        std::stringstream out;
        const bool written = key.sign(in, out, flags, format, attributes);
        writeWork(file, capi_test::toBytes(out.str()));
        return written;
    }

    std::string parsed(const std::string& message) {
        const capi_test::ToolRun run = openssl({"asn1parse", "-inform", "DER", "-in", message});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        return run.out;
    }
};

TEST_F(SigningTest, KeyOfTheCertificatesContainer) {
    const auto certificate = issue("Opened");
    const wincrypt::PrivateKey key(certificate);
    ASSERT_NE(key.prov(), 0u);
    EXPECT_EQ(key.keySpec(), AT_KEYEXCHANGE);
    EXPECT_EQ(key.certificate(), certificate);
    const auto provider = key.provider();
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->type(), PROV_GOST_2012_256);
    EXPECT_EQ(provider->name(), cryptoPro2012);
    EXPECT_EQ(provider->container(), boost::optional<std::wstring>(unique("Opened")));

    // A certificate of another back end has no key here.
    const wincrypt::PrivateKey foreign(boost::make_shared<ssl::Certificate>(certificate->raw(), Format::Der));
    EXPECT_EQ(foreign.prov(), 0u);
    EXPECT_FALSE(foreign.provider());
}

TEST_F(SigningTest, KeysThatCannotBeOpened) {
    const auto certificate = issue("Refused");
    const struct {
        const char* error;
        int code;
    } cases[] = {
        {"1223", 20003},
        {"0x8010006E", 20003},
        {"0x80090014", 30047},
        {"0x80090020", static_cast<int>(0x80090020u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Both the certificate and the container's own copy are refused.
        controlOk(std::string("fail CryptAcquireCertificatePrivateKey count=2 error=") + c.error);
        EXPECT_EQ(codeOf([&] { wincrypt::PrivateKey key(certificate); }), c.code);
        controlOk("fail.clear");
    }
    // Only the certificate's own context is refused: the container's copy gives the key.
    controlOk("fail CryptAcquireCertificatePrivateKey error=0x8009200B");
    const wincrypt::PrivateKey key(certificate);
    EXPECT_NE(key.prov(), 0u);
}

TEST_F(SigningTest, HashSignedWithTheCertificatesKey) {
    for (const std::string keySpec : {"1", "2"}) {
        SCOPED_TRACE("key spec " + keySpec);
        const std::string name = "Hashed" + keySpec;
        const auto certificate = issue(name, keySpec, "81");
        const std::string oid = "1.2.643.7.1.1.2.3";
        wincrypt::Hash hash(certificate, oid);
        std::istringstream data(patterned(5000));
        const std::string value = hash.create(data);
        // A container that holds only a signature key: the key-exchange attempt fails, the second signs.
        const std::string signature = hash.sign();
        ASSERT_EQ(signature.size(), 128u);

        writeWork(name + ".hash", capi_test::toBytes(value));
        writeWork(name + ".sig", capi_test::reversed(capi_test::toBytes(signature)));
        const auto run = openssl({"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                                  (containerFolder("cryptopro", name) / ("pub" + keySpec + ".der")).string(), "-in",
                                  name + ".hash", "-sigfile", name + ".sig"});
        EXPECT_NE(run.out.find("Signature Verified Successfully"), std::string::npos) << run.out;

        wincrypt::Hash check(certificate, oid);
        std::istringstream again(patterned(5000));
        check.create(again);
        EXPECT_TRUE(check.verify(signature));
        std::string flipped = signature;
        flipped[7] = static_cast<char>(flipped[7] ^ 1);
        wincrypt::Hash wrong(certificate, oid);
        std::istringstream third(patterned(5000));
        wrong.create(third);
        EXPECT_FALSE(wrong.verify(flipped));
    }
    // Neither key signs: the key-exchange attempt's failure is the one reported.
    const auto certificate = issue("Unsigned", "1", "81");
    wincrypt::Hash hash(certificate, "1.2.643.7.1.1.2.3");
    std::istringstream data("x");
    hash.create(data);
    controlOk("fail CryptSignHash error=0x8009000D when=1 count=always");
    controlOk("fail CryptSignHash error=0x80090020 when=2 count=always");
    EXPECT_EQ(codeOf([&] { hash.sign(); }), static_cast<int>(0x8009000Du));
    controlOk("fail CryptVerifySignature error=0x80090020");
    EXPECT_EQ(codeOf([&] { hash.verify(std::string(128, '\1')); }), static_cast<int>(0x80090020u));
}

TEST_F(SigningTest, CmsSignaturesThatOpenSslAccepts) {
    const auto certificate = issue("Signer");
    const wincrypt::PrivateKey key(certificate);
    const std::vector<SignedAttribute> attributes{
        {"1.2.3.4.5.1", 12, "Договор №5"},
        {"1.2.840.113549.1.9.25.3", 4, "0A0B0C"},
        {"1.2.3.4.5.2", 2, "-2147483648"},
    };
    const struct {
        const char* name;
        unsigned long flags;
        Format format;
        bool withAttributes;
    } cases[] = {
        {"attached", attached, Format::Ber, false},      {"detached", detached, Format::Ber, false},
        {"attached-der", attached, Format::Der, true},   {"detached-der", detached, Format::Der, true},
        {"attached-attrs", attached, Format::Ber, true},
    };
    for (const std::size_t size : {0, 4096, 5000, 65536, 2 * 65536 + 5}) {
        const std::string content = patterned(size);
        writeWork("content.bin", capi_test::toBytes(content));
        for (const auto& c : cases) {
            const std::string file = std::string(c.name) + "-" + std::to_string(size) + ".p7s";
            SCOPED_TRACE(file);
            ASSERT_TRUE(sign(key, file, content, c.flags, c.format,
                             c.withAttributes ? attributes : std::vector<SignedAttribute>()));
            const bool isDetached = c.flags == detached;
            EXPECT_EQ(verified(file, isDetached ? "content.bin" : ""), content);
            const std::string structure = parsed(file);
            const std::string carried = capi_test::toString(readWork(file));
            EXPECT_EQ(size > 0 && carried.find(content.substr(0, 64)) != std::string::npos, size > 0 && !isDetached)
                << "the content travels only in attached messages";
            EXPECT_NE(structure.find(":signingTime"), std::string::npos) << "a signing time of the moment";
            EXPECT_EQ(structure.find(":1.2.3.4.5.1") != std::string::npos, c.withAttributes);
            EXPECT_EQ(structure.find("d=0  hl=2 l=inf") != std::string::npos, c.format == Format::Ber)
                << "indefinite lengths only when streamed";
        }
    }
}

TEST_F(SigningTest, SigningTimesAndAttributeValues) {
    const auto certificate = issue("Timed");
    const wincrypt::PrivateKey key(certificate);
    // The same moment as Unix seconds and as text.
    for (const std::string value : {"1700000000", "2023-11-14T22:13:20Z"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(sign(key, "timed.p7s", "data", detached, Format::Ber, {{"1.2.840.113549.1.9.5", 23, value}}));
        const std::string structure = parsed("timed.p7s");
        EXPECT_NE(structure.find(":231114221320Z"), std::string::npos) << structure;
        EXPECT_EQ(structure.find(":signingTime"), structure.rfind(":signingTime")) << "one signing time";
    }
    const struct {
        SignedAttribute attribute;
    } refused[] = {
        {{"1.2.840.113549.1.9.5", 23, "yesterday"}},
        {{"1.2.840.113549.1.9.5", 23, "2023-13-40T22:13:20Z"}},
        // A time read only in part: text after it, even behind a NUL, is no part of any time.
        {{"1.2.840.113549.1.9.5", 23, std::string("2023-11-14T22:13:20Z\0later", 26)}},
        {{"1.2.840.113549.1.9.5", 24, "2023-11-14T22:13:20Z and later"}},
        {{"1.2.840.113549.1.9.5", 23, ""}},
        {{"1.2.643.100.113.2", 2, "2147483648"}},
        {{"1.2.643.100.113.2", 2, "12a"}},
        {{"1.2.643.100.113.2", 2, " 12"}},
        {{"1.2.840.113549.1.9.25.3", 4, "zz"}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.attribute.value);
        std::istringstream in("data");
        std::stringstream out;
        try {
            key.sign(in, out, detached, Format::Ber, {c.attribute});
            ADD_FAILURE() << "accepted";
        } catch (const crypto::exception::CryptoException& e) {
            EXPECT_EQ(e.code().value(), 30048);
            EXPECT_EQ(e.record().text, c.attribute.value) << e.composed();
        }
    }
}

TEST_F(SigningTest, CancelEndsTheSigningWithoutARetry) {
    const auto certificate = issue("Cancelled", "both");
    for (const char* error : {"1223", "0x8010006E"}) {
        SCOPED_TRACE(error);
        const wincrypt::PrivateKey key(certificate);
        // The retry with the signature key would succeed: a cancel must not reach it.
        controlOk(std::string("fail CryptMsgUpdate error=") + error);
        std::istringstream in(patterned(10000));
        std::stringstream out;
        EXPECT_EQ(codeOf([&] { key.sign(in, out, attached, Format::Ber, {}); }), 20003);
        EXPECT_EQ(key.keySpec(), AT_KEYEXCHANGE);
        controlOk("fail.clear");
    }
}

TEST_F(SigningTest, FailedAttemptIsRetriedOnceWithTheSignatureKey) {
    // A container that holds only a signature key, linked as a key-exchange key.
    const auto only = issue("SignatureOnly", "2");
    const wincrypt::PrivateKey signatureKey(only);
    EXPECT_EQ(signatureKey.keySpec(), AT_KEYEXCHANGE);
    const std::string content = patterned(9000);
    ASSERT_TRUE(sign(signatureKey, "retried.p7s", content, attached, Format::Ber));
    EXPECT_EQ(signatureKey.keySpec(), AT_SIGNATURE);
    EXPECT_EQ(verified("retried.p7s"), content);

    // The first attempt fails after writing part of the message and the retry is refused too (the certificate
    // belongs to the key-exchange key): the first failure is reported and the key keeps the signature key.
    const auto both = issue("Both", "both");
    for (const Format format : {Format::Ber, Format::Der}) {
        const wincrypt::PrivateKey key(both);
        controlOk("fail CryptMsgUpdate error=0x80090020 skip=1");
        std::istringstream in(content);
        std::stringstream out;
        EXPECT_EQ(codeOf([&] { key.sign(in, out, attached, format, {}); }), static_cast<int>(0x80090020u));
        EXPECT_EQ(key.keySpec(), AT_SIGNATURE);
        controlOk("fail.clear");
    }
}

TEST_F(SigningTest, PrivateKeyProvenByATrialSignatureSignsWhatVerificationAccepts) {
    const auto certificate = issue("Proven");
    const auto other = issue("Other");
    const auto key = wincrypt::tools::privateKey(certificate);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->certificate(), certificate);
    const std::string content = patterned(9000);
    for (const unsigned long flags : {attached, detached}) {
        SCOPED_TRACE(flags);
        std::istringstream in(content);
        std::stringstream out;
        ASSERT_TRUE(key->sign(in, out, flags, Format::Ber, {}));
        std::istringstream signature(out.str());
        std::istringstream data(content);
        std::istream* detachedData = flags == detached ? &data : nullptr;
        EXPECT_TRUE(wincrypt::tools::verify(signature, detachedData, certificate));
        EXPECT_FALSE(wincrypt::tools::verify(signature, detachedData, other)) << "another certificate named";
    }
}

TEST_F(SigningTest, PrivateKeyThatCannotBeProven) {
    const auto certificate = issue("Unproven", "both");
    const struct {
        const char* rule;
        int code;
        bool warned;
    } cases[] = {
        // Neither the certificate nor the container's copy opens a key.
        {"fail CryptAcquireCertificatePrivateKey count=2 error=0x80090020", 30001, true},
        // The trial signature fails with both keys.
        {"fail CryptMsgUpdate count=2 error=0x80090020", 30001, true},
        {"fail CryptMsgOpenToEncode count=2 error=0x8009000D", 30001, true},
        // The user's cancel is no missing key.
        {"fail CryptAcquireCertificatePrivateKey count=2 error=1223", 20003, false},
        {"fail CryptMsgUpdate error=1223", 20003, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        testsupport::LogCapture log;
        controlOk(c.rule);
        EXPECT_EQ(codeOf([&] { wincrypt::tools::privateKey(certificate); }), c.code);
        EXPECT_EQ(log.texts("Can't get privateKey: ").size(), c.warned ? 1u : 0u);
        controlOk("fail.clear");
    }
    EXPECT_TRUE(wincrypt::tools::privateKey(certificate));
    // A certificate this back end cannot open has no CSP context to sign with: no key either.
    EXPECT_EQ(codeOf([&] {
                  wincrypt::tools::privateKey(boost::make_shared<ssl::Certificate>(certificate->raw(), Format::Der));
              }),
              30004);
}

// An output stream that refuses every byte.
class RefusingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(SigningTest, MessageFailuresAreTheLibrarysErrors) {
    const auto certificate = issue("Streamed", "both");
    const wincrypt::PrivateKey key(certificate);
    // The output refuses the message: the callback answers failure to the library instead of throwing through it,
    // and the retry, refused the same way, reports the first attempt's write fault.
    RefusingBuffer refusing;
    std::ostream out(&refusing);
    std::istringstream in(patterned(5000));
    EXPECT_EQ(codeOf([&] { key.sign(in, out, attached, Format::Ber, {}); }), static_cast<int>(ERROR_WRITE_FAULT));

    controlOk("fail CryptMsgOpenToEncode error=0x80090020 count=2");
    std::istringstream again("data");
    std::stringstream written;
    EXPECT_EQ(codeOf([&] { key.sign(again, written, detached, Format::Ber, {}); }), static_cast<int>(0x80090020u));
    EXPECT_TRUE(written.str().empty());
}

TEST_F(SigningTest, CertificateKeepsTheKeyOfItsContainer) {
    const auto certificate = issue("Kept");
    const auto key = certificate->privateKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(certificate->privateKey(), key) << "kept once found";
    EXPECT_EQ(key->certificate()->raw(), certificate->raw());
    const wincrypt::Certificate unlinked(controlOk("container.issue type=80 name=Kept self=1 subject=CN=Loose"));
    EXPECT_EQ(codeOf([&] { unlinked.privateKey(); }), 30001);
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
