/*
 * Signs documents with freshly made GOST keys and checks the resulting CMS from two sides:
 * ssl_test::verifyCms judges the signature, while the OpenSSL API reads the signed attributes back
 * as DER. signWith feeds a string through a stream into ssl::sign, signedValues and embedsContent
 * parse what comes out, and derOf gives the encoding a converted attribute value should have.
 * Refusals are recognised by their exception codes, with ADD_FAILURE placed right after the call
 * that has to throw. The last case streams a generated document to bound memory use, then hashes
 * the same bytes again to compare digests.
 */
#include "ssl/cms_sign.h"
#include "crypto_core/ssl_exception.h"
#include "ssl/engine.h"
#include "ssl/tools.h"

#include "support/signer.h"

#include "process/crypto_exception.h"
#include "shared/converter_time.h"
#include "testsupport/failing_input.h"
#include "testsupport/temp_dir.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/exception/get_error_info.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace ssl = korvo::plugin::ssl;
namespace crypto = korvo::plugin::crypto;
namespace pt = boost::posix_time;
using ::testing::HasSubstr;
using Attribute = crypto::SignedAttribute;

namespace {

// The PKCS #9 signing-time attribute. The same text serves as the OID handed to ssl::sign and as
// the key signedValues searches for.
constexpr char signingTime[] = "1.2.840.113549.1.9.5";

// The token engine is loaded for the whole case, as the token back end keeps it for a signature.
class CmsSignTest : public ::testing::Test {
protected:
    // Fixture members outlive the locals of a test body, so a key made inside a test is released
    // before the engine is.
    ssl::ENGINE engine;
    korvo::plugin::testsupport::TempDir folder;
};

std::string hexOf(const std::string& bytes) {
    return rtengine_test::hex(bytes);
}

// The DER of the value toAsnType makes of the text.
std::string derOf(int type, const std::string& value) {
    // The OID is the same for each type, so the type and the text alone decide the result.
    // Exceptions from toAsnType pass through to the caller, which the refusal tests rely on.
    const ssl::ASN1_TYPE converted = ssl::toAsnType(Attribute{signingTime, type, value});
    unsigned char* der = nullptr;
    // With a null output pointer i2d_ASN1_TYPE allocates the buffer itself. The owner on the next
    // line frees it after the returned string has copied the bytes; a failed encoding gives an
    // empty string.
    const int length = i2d_ASN1_TYPE(converted.get(), &der);
    const ssl::OPENSSL_BUFFER owned(der);
    return length > 0 ? std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)) : "";
}

// Returns the encoded CMS as a byte string. The attributes default to none, which leaves the
// signing time to ssl::sign.
std::string signWith(const ssl_test::Signer& signer, const std::string& data, ssl::Signature kind,
                     const std::vector<Attribute>& attributes = {}) {
    std::istringstream in(data);
    const auto out = ssl::sign(in, signer.key.get(), signer.certificate.get(), kind, attributes);
    return out->str();
}

// The values of the first signer's signed attributes with that OID, as DER, in their order.
std::vector<std::string> signedValues(const std::string& der, const char* oid) {
    const ssl::CMS_ContentInfo cms{boost::string_view(der)};
    std::vector<std::string> values;
    if (cms.empty()) {
        ADD_FAILURE() << "no CMS";
        return values;
    }
    // Index 0 suffices because the documents here are signed with one key. The get0 call lends the
    // signer, so it is valid only while cms lives.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    const ssl::ASN1_OBJECT object(oid);
    // The search resumes after the index it is given, so -1 starts at the beginning and each hit
    // becomes the next starting point. An attribute that occurs twice therefore yields both its
    // values instead of hiding the second.
    for (int at = -1; (at = CMS_signed_get_attr_by_OBJ(signer, object.get(), at)) >= 0;) {
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, at);
        for (int index = 0; index < X509_ATTRIBUTE_count(attribute); ++index) {
            // Must be null on each pass: i2d_ASN1_TYPE would write into a non-null pointer instead
            // of allocating a new buffer.
            unsigned char* bytes = nullptr;
            const int length = i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(attribute, index), &bytes);
            const ssl::OPENSSL_BUFFER owned(bytes);
            values.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
        }
    }
    return values;
}

bool embedsContent(const std::string& der) {
    const ssl::CMS_ContentInfo cms{boost::string_view(der)};
    // OpenSSL returns the address of the content field, not the content. In a detached signature
    // that field exists but holds null, hence the two checks.
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    return content != nullptr && *content != nullptr;
}

TEST_F(CmsSignTest, AttachedAndDetachedSignaturesVerifyWithOpenSsl) {
    // An empty document, a round 4096 bytes, and 1048577 bytes, which is 256 blocks of 4096 and
    // one byte more, so a lost tail or a mishandled empty input would show.
    const std::size_t sizes[] = {0, 4096, (1u << 20) + 1};
    for (const char* algorithm : {"gost2012_256", "gost2012_512", "gost2001"}) {
        const ssl_test::Signer signer = ssl_test::makeSigner(ssl_test::keyKind(algorithm), folder.path());
        ASSERT_TRUE(signer.key);
        for (const std::size_t size : sizes) {
            const std::string data = rtengine_test::patternBytes(size);
            SCOPED_TRACE(std::string(algorithm) + ", " + std::to_string(size) + " bytes");

            const std::string attached = signWith(signer, data, ssl::Signature::attached);
            EXPECT_TRUE(embedsContent(attached));
            // An attached signature carries its document, so no separate content is passed; the
            // detached checks below pass the address of the data instead.
            const auto checked = ssl_test::verifyCms(folder.path(), attached, signer, nullptr);
            EXPECT_EQ(checked.exitCode, 0) << checked.output;
            EXPECT_THAT(checked.output, HasSubstr("Verification successful"));
            // Compared inside EXPECT_TRUE so that a mismatch does not print a document of over a
            // megabyte.
            EXPECT_TRUE(checked.signedContent == data);

            // Any kind but 0 is detached.
            for (const auto kind : {ssl::Signature::detached, static_cast<ssl::Signature>(7)}) {
                const std::string detached = signWith(signer, data, kind);
                EXPECT_FALSE(embedsContent(detached));
                const auto verified = ssl_test::verifyCms(folder.path(), detached, signer, &data);
                EXPECT_EQ(verified.exitCode, 0) << verified.output;
                EXPECT_THAT(verified.output, HasSubstr("Verification successful"));
            }
        }
        // The judge does tell: a detached signature over other bytes fails.
        const std::string detached = signWith(signer, "the signed bytes", ssl::Signature::detached);
        // Same length as the signed text and different only in the last byte, so a check that
        // looked at the size alone would not catch it.
        const std::string other = "the signed bytez";
        EXPECT_NE(ssl_test::verifyCms(folder.path(), detached, signer, &other).exitCode, 0);
    }
}

TEST_F(CmsSignTest, SigningTimeIsNowUnlessGivenAndCallerAttributesAreSignedAsGiven) {
    const ssl_test::Signer signer = ssl_test::makeSigner(ssl_test::keyKind("gost2012_256"), folder.path());
    ASSERT_TRUE(signer.key);

    // A clock of whole seconds matches the resolution of UTCTime. With a finer clock, a reading of
    // 10:00:00.7 would lie after a stamp of 10:00:00 and the comparison below would fail.
    const pt::ptime before = pt::second_clock::universal_time();
    const auto defaulted = signedValues(signWith(signer, "data", ssl::Signature::detached), signingTime);
    const pt::ptime after = pt::second_clock::universal_time();
    ASSERT_EQ(defaulted.size(), 1u);
    // A UTCTime of 13 characters: 17 0D YYMMDDhhmmssZ, between the two readings of the clock.
    ASSERT_EQ(defaulted[0].size(), 15u);
    EXPECT_EQ(defaulted[0].substr(0, 2), std::string("\x17\x0d"));
    // UTCTime has two year digits, so the century is put in front. Skipping tag and length and
    // leaving out the Z turns 240131100000Z into 20240131100000.
    const pt::ptime stamped = korvo::plugin::converter::to_ptime("20" + defaulted[0].substr(2, 12), "%Y%m%d%H%M%S");
    EXPECT_LE(before, stamped);
    EXPECT_LE(stamped, after);

    // GeneralizedTime (24) and UTCTime (23) must both be kept as the caller chose them, even
    // though the default is a UTCTime.
    for (const int type : {24, 23}) {
        SCOPED_TRACE(type);
        const std::string given = signWith(signer, "data", ssl::Signature::attached,
                                           {{"1.2.643.100.1000", 12, "Договор 1"},
                                            {signingTime, type, "2024-01-31T10:00:00Z"},
                                            {"1.2.643.100.1001", 2, "-5"}});
        // Exactly one value may be present: the caller's time takes the place of the default one
        // and is not added beside it.
        EXPECT_THAT(signedValues(given, signingTime), ::testing::ElementsAre(derOf(type, "2024-01-31T10:00:00Z")));
        // UTF8String of 16 bytes: seven Cyrillic letters of two bytes each, a space and a digit
        // make the length 0x10.
        EXPECT_THAT(signedValues(given, "1.2.643.100.1000"), ::testing::ElementsAre("\x0c\x10"
                                                                                    "Договор 1"));
        // INTEGER of one byte in two's complement: -5 is 256 - 5 = 251, or 0xfb.
        EXPECT_THAT(signedValues(given, "1.2.643.100.1001"), ::testing::ElementsAre(std::string("\x02\x01\xfb", 3)));
        const auto verified = ssl_test::verifyCms(folder.path(), given, signer, nullptr);
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
    }

    // A signature carries one signing time: OpenSSL refuses to finish one with two, and so nothing is returned.
    std::istringstream in("data");
    // The two times differ in type but share the OID, and that is enough for the refusal.
    try {
        ssl::sign(in, signer.key.get(), signer.certificate.get(), ssl::Signature::attached,
                  {{signingTime, 24, "2024-01-31T10:00:00Z"}, {signingTime, 23, "2024-01-31T10:00:00Z"}});
        ADD_FAILURE() << "signed with two signing times";
    } catch (const ssl::exception::SslException& e) {
        EXPECT_EQ(e.code().value(), 50046);
        EXPECT_THAT(e.record().text, HasSubstr("attribute error"));
    }
}

// Rows from the conversion's contract; DER written out by hand.
TEST(SignedAttributeValues, EachTypeConvertsItsTextsAndRefusesOthers) {
    struct Row {
        int type;
        const char* value;
        const char* der;  // hex; empty: refused with 30048
    };
    // Integers are limited to 32 signed bits, so 2147483647 passes and one more is refused. A plus
    // sign is accepted, a leading space is not. Octet strings take hex in either case, and an
    // empty text gives an empty value. Times may be ISO texts ending in Z or Unix seconds:
    // 1700000000 is 2023-11-14 22:13:20 UTC, encoded as 231114221320Z. The 30th of February and a
    // number beyond 64 bits are refused.
    const Row rows[] = {
        {2, "+7", "020107"},
        {2, "-2147483648", "020480000000"},
        {2, "2147483647", "02047fffffff"},
        {2, "0", "020100"},
        {2, "2147483648", ""},
        {2, "", ""},
        {2, "7a", ""},
        {2, " 7", ""},
        {2, "-", ""},
        {4, "0A0b", "04020a0b"},
        {4, "", "0400"},
        {4, "0A0", ""},
        {4, "zz", ""},
        {12, "Текст", "0c0ad0a2d0b5d0bad181d182"},
        {23, "2024-01-31T10:00:00Z", "170d3234303133313130303030305a"},
        {24, "2024-01-31T10:00:00Z", "180f32303234303133313130303030305a"},
        {23, "1700000000", "170d3233313131343232313332305a"},
        // Years two digits cannot express are written as GeneralizedTime.
        {23, "2050-01-01T00:00:00Z", "180f32303530303130313030303030305a"},
        {23, "1949-12-31T23:59:59Z", "180f31393439313233313233353935395a"},
        {23, "1950-01-01T00:00:00Z", "170d3530303130313030303030305a"},
        {23, "2024-01-31 10:00:00", ""},
        {23, "2024-01-31T10:00:00", ""},
        {24, "2024-02-30T10:00:00Z", ""},
        {24, "2024-01-31T10:00:00Zjunk", ""},
        {24, "99999999999999999999", ""},
        {24, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + " \"" + row.value + "\"");
        // An empty expectation selects the refusal branch below. It cannot clash with a real
        // result, since even an empty octet string encodes as 0400.
        if (*row.der != '\0') {
            EXPECT_EQ(hexOf(derOf(row.type, row.value)), row.der);
            continue;
        }
        try {
            derOf(row.type, row.value);
            ADD_FAILURE() << "accepted";
        } catch (const crypto::exception::CryptoException& e) {
            EXPECT_EQ(e.code().value(), 30048);
            // The rejected text has to travel both in the error record and as the Message_ info
            // attached to the exception.
            EXPECT_EQ(e.record().text, row.value);
            const std::string* message = boost::get_error_info<korvo::plugin::exception::Message_>(e);
            // Fatal, because the next line dereferences the pointer.
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(*message, row.value);
        }
    }
    // Tags without a conversion, such as BOOLEAN (1), NULL (5), PrintableString (19) and BMPString
    // (30), are refused for their type. The code therefore differs from the 30048 given for a bad
    // text of a supported type.
    for (const int type : {0, 1, 5, 6, 19, 22, 30}) {
        SCOPED_TRACE(type);
        try {
            derOf(type, "1");
            ADD_FAILURE() << "accepted";
        } catch (const ssl::exception::SslException& e) {
            EXPECT_EQ(e.code().value(), 50019);
        }
    }
}

TEST_F(CmsSignTest, AnUnusableAttributeFailsBeforeTheDataIsRead) {
    const ssl_test::Signer signer = ssl_test::makeSigner(ssl_test::keyKind("gost2012_256"), folder.path());
    ASSERT_TRUE(signer.key);
    struct Row {
        Attribute attribute;
        int code;
    };
    // An unsupported type, a text that is no integer, a name in place of a dotted OID, and an
    // empty OID. Just the bad text gives 30048; the others share 50019.
    const Row rows[] = {
        {{"1.2.643.100.1000", 5, ""}, 50019},
        {{"1.2.643.100.1000", 2, "seven"}, 30048},
        {{"signingTime", 23, "2024-01-31T10:00:00Z"}, 50019},
        {{"", 12, "text"}, 50019},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attribute.oid + " " + std::to_string(row.attribute.type));
        std::istringstream in("data");
        try {
            ssl::sign(in, signer.key.get(), signer.certificate.get(), ssl::Signature::attached, {row.attribute});
            ADD_FAILURE() << "signed";
        } catch (const korvo::plugin::exception::Exception& e) {
            EXPECT_EQ(e.code().value(), row.code);
        }
    }
    // An empty OID is named as such.
    std::istringstream in("data");
    try {
        ssl::sign(in, signer.key.get(), signer.certificate.get(), ssl::Signature::attached, {{"", 12, "text"}});
        ADD_FAILURE() << "signed";
    } catch (const ssl::exception::SslException& e) {
        EXPECT_EQ(e.record().text, "oid is empty");
    }
}

TEST_F(CmsSignTest, AStreamThatFailsIsAnErrorNotTheEndOfTheDocument) {
    const ssl_test::Signer signer = ssl_test::makeSigner(ssl_test::keyKind("gost2012_256"), folder.path());
    ASSERT_TRUE(signer.key);
    // Bytes and then a failed read: the signature must not cover the part read so far.
    korvo::plugin::testsupport::FailingInput buffer(std::string(10000, 'x'));
    // The stream reads straight from the failing buffer, so buffer has to be declared first and
    // outlive it.
    std::istream in(&buffer);
    try {
        ssl::sign(in, signer.key.get(), signer.certificate.get(), ssl::Signature::detached, {});
        ADD_FAILURE() << "signed";
    } catch (const ssl::exception::SslException& e) {
        // The same code as for a signature OpenSSL refuses to finish.
        EXPECT_EQ(e.code().value(), 50046);
    }
}

// A document of any size made on the fly, never held whole.
class PatternBuffer : public std::streambuf {
public:
    // Fills the block once with i * 7 cut to a byte. Each refill serves this same block, so two
    // buffers of equal size produce identical documents; the 100 MiB test depends on that when it
    // hashes a second instance.
    explicit PatternBuffer(std::uint64_t size) : left_(size) {
        for (std::size_t i = 0; i < sizeof block_; ++i) {
            block_[i] = static_cast<char>(i * 7);
        }
    }

protected:
    // Called when the get area is used up. It hands out up to 64 KiB at a time, so 100 MiB takes
    // 1600 refills, and the next call reports the end.
    int_type underflow() override {
        if (left_ == 0) {
            return traits_type::eof();
        }
        // The minimum is taken in 64 bits and only then narrowed; it is at most 65536, so nothing
        // is cut off.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left_, sizeof block_));
        left_ -= count;
        // The read position is left on the first byte, since underflow has to return the current
        // character without consuming it.
        setg(block_, block_, block_ + count);
        return traits_type::to_int_type(block_[0]);
    }

private:
    // Bytes not yet placed in the get area, as opposed to bytes not yet read by the stream.
    std::uint64_t left_;
    char block_[65536];
};

// On Linux ru_maxrss is in KiB. It is the highest value the process has reached and does not fall,
// so the difference of two readings tells how far the peak has moved.
long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(CmsSignTest, AHundredMegabyteDocumentIsSignedInFlatMemory) {
    const ssl_test::Signer signer = ssl_test::makeSigner(ssl_test::keyKind("gost2012_256"), folder.path());
    ASSERT_TRUE(signer.key);
    constexpr std::uint64_t size = 100ull << 20;
    PatternBuffer buffer(size);
    std::istream in(&buffer);
    // Read after the key and the 64 KiB block exist, so neither counts towards the growth.
    const long before = peakResidentKilobytes();
    const auto signature = ssl::sign(in, signer.key.get(), signer.certificate.get(), ssl::Signature::detached, {});
    const long grown = peakResidentKilobytes() - before;
    // The peak may only grow by a small part of the document, whatever the allocator keeps.
    EXPECT_LT(grown, 16 * 1024) << "peak resident size grew by " << grown << " KiB";
    // With 100 MiB signed, a result under 4096 bytes cannot contain the document.
    EXPECT_LT(signature->str().size(), 4096u);
    EXPECT_FALSE(embedsContent(signature->str()));

    // The signature covers every byte: its message digest is the digest of the whole document.
    PatternBuffer again(size);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestInit_ex(context.get(), EVP_get_digestbyname("md_gost12_256"), nullptr), 1);
    std::vector<char> block(1 << 16);
    std::istream document(&again);
    // A short last read puts the stream in a failed state but still delivers bytes, so gcount
    // decides whether there is something left to hash. Here 1600 full blocks are read, then an
    // empty read ends the loop.
    while (document.read(block.data(), static_cast<std::streamsize>(block.size())) || document.gcount() > 0) {
        EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(document.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_DigestFinal_ex(context.get(), digest, &length), 1);
    // The message-digest attribute is an OCTET STRING: tag 04, length 0x20 for the 32 bytes of the
    // digest, then the digest itself.
    EXPECT_THAT(
        signedValues(signature->str(), "1.2.840.113549.1.9.4"),
        ::testing::ElementsAre(std::string("\x04\x20", 2) + std::string(reinterpret_cast<char*>(digest), length)));
}

}  // namespace
