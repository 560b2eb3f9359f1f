/*
 * Checks the handles that wrap OpenSSL objects: how they are filled, when they count as empty and
 * what they release. A handle may take over a pointer, parse bytes, read from a BIO or let an
 * encoder fill it in place, and failure shows as emptiness, not as an exception. The PKCS7 handle
 * is the exception on ownership, since it only borrows. Where parsing fails, the thread's OpenSSL
 * error queue is expected to stay as it was.
 */
#include "ssl/handles.h"

#include "ssl/tools.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ssl = korvo::plugin::ssl;

namespace {

const std::string notDer = "this is not DER at all";

// Objects that leak are reported by LeakSanitizer in the sanitizer build, so each case also shows its release.
TEST(SslHandles, NullPointersGiveEmptyHandles) {
    // The casts choose one constructor for types that can also be built from bytes, text or a
    // different pointer.
    EXPECT_TRUE(ssl::BIO(static_cast<bio_st*>(nullptr)).empty());
    EXPECT_TRUE(ssl::CMS_ContentInfo(static_cast<CMS_ContentInfo_st*>(nullptr)).empty());
    EXPECT_TRUE(ssl::TS_REQ(nullptr).empty());
    EXPECT_TRUE(ssl::TS_RESP(nullptr).empty());
    EXPECT_TRUE(ssl::X509_ALGOR(nullptr).empty());
    EXPECT_TRUE(ssl::TS_MSG_IMPRINT(nullptr).empty());
    EXPECT_TRUE(ssl::PKCS7(nullptr).empty());
    EXPECT_TRUE(ssl::ASN1_INTEGER(nullptr).empty());
    EXPECT_TRUE(ssl::ASN1_OBJECT(static_cast<asn1_object_st*>(nullptr)).empty());
    EXPECT_TRUE(ssl::X509(static_cast<x509_st*>(nullptr)).empty());
    EXPECT_TRUE(ssl::OPENSSL_BUFFER(nullptr).empty());
}

TEST(SslHandles, TakenOverObjectsAreHeld) {
    ssl::TS_REQ request(TS_REQ_new());
    ssl::X509_ALGOR algorithm(X509_ALGOR_new());
    ssl::TS_MSG_IMPRINT imprint(TS_MSG_IMPRINT_new());
    ssl::ASN1_INTEGER integer(ASN1_INTEGER_new());
    // OpenSSL's octet string and general string are the same structure, so this handle can hold
    // the one made here.
    ssl::ASN1_STRING string(ASN1_OCTET_STRING_new());
    EXPECT_FALSE(request.empty());
    EXPECT_FALSE(algorithm.empty());
    EXPECT_FALSE(imprint.empty());
    EXPECT_EQ(ASN1_INTEGER_set(integer.get(), 7), 1);
    EXPECT_EQ(ASN1_INTEGER_get(integer.get()), 7);
    EXPECT_EQ(ASN1_OCTET_STRING_set(string.get(), reinterpret_cast<const unsigned char*>("ab"), 2), 1);
}

// The name becomes the test's suffix, so it must be unique in the table and made of letters and
// digits.
struct BadBytesCase {
    const char* name;
    std::string bytes;
};

class SslParsingHandles : public ::testing::TestWithParam<BadBytesCase> {};

// Parsers answer bytes that are not their structure with an empty handle and leave the error queue as it was.
TEST_P(SslParsingHandles, BadBytesGiveEmptyHandlesAndNoQueuedLines) {
    const std::string& bytes = GetParam().bytes;
    // Cleared first, so that the empty queue at the end speaks for these parsers alone.
    ERR_clear_error();
    EXPECT_TRUE(ssl::CMS_ContentInfo(bytes).empty());
    EXPECT_TRUE(ssl::X509(bytes).empty());
    EXPECT_TRUE(ssl::ASN1_TYPE(bytes).empty());
    {
        // With round brackets in place of the braces this line would declare a function.
        ssl::BIO bio{boost::string_view(bytes)};
        // Even the empty input must give a usable BIO, so the emptiness checked next comes from
        // parsing the response.
        ASSERT_FALSE(bio.empty());
        EXPECT_TRUE(ssl::TS_RESP(bio.get()).empty());
    }
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

// The sequence header promises 0x1000, or 4096, bytes and none follow. Its length of 4 is passed
// explicitly because the literal holds a zero byte and would otherwise be cut to three.
INSTANTIATE_TEST_SUITE_P(Table, SslParsingHandles,
                         ::testing::Values(BadBytesCase{"Text", notDer}, BadBytesCase{"Empty", ""},
                                           BadBytesCase{"SequenceLongerThanItsBytes",
                                                        std::string("\x30\x82\x10\x00", 4)},
                                           BadBytesCase{"NullByte", std::string(1, '\0')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SslHandles, BioOverAViewReadsExactlyTheViewedBytes) {
    const std::string text = "0123456789";
    // The view covers "23456" in the middle of a longer text, with no terminator after it, so the
    // BIO has to go by the view's length.
    ssl::BIO bio{boost::string_view(text).substr(2, 5)};
    // Zero filling terminates the five bytes read, which lets them be compared as a C string.
    char buffer[16] = {};
    EXPECT_EQ(BIO_read(bio.get(), buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer), "23456");
    EXPECT_EQ(BIO_read(bio.get(), buffer, sizeof buffer), 0);
}

TEST(SslHandles, CmsWrittenIntoABioParsesBackFromItsBytes) {
    ssl::BIO content{boost::string_view("content")};
    ssl::CMS_ContentInfo data(CMS_data_create(content.get(), CMS_BINARY));
    ASSERT_FALSE(data.empty());
    // Built from a CMS pointer, the BIO holds that structure's DER, whereas built from a view it
    // reads the viewed bytes.
    ssl::BIO der(data.get());
    ASSERT_FALSE(der.empty());
    const std::string bytes = ssl::bioToString(der.get());
    ASSERT_FALSE(bytes.empty());
    // The whole DER, and nothing else, went into the BIO.
    ssl::CMS_ContentInfo parsed{boost::string_view(bytes)};
    ASSERT_FALSE(parsed.empty());
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(parsed.get())), NID_pkcs7_data);
    // bioToString leaves the BIO's bytes in place.
    EXPECT_EQ(ssl::bioToString(der.get()), bytes);
}

TEST(SslHandles, BorrowedPkcs7IsNeverFreed) {
    // The owner creates the object with its first function and frees it with its second. Had the
    // borrowing handle freed it as well, the call below would touch released memory and the owner
    // would free it twice.
    korvo::plugin::scoped_handle<pkcs7_st*> owner([](pkcs7_st*& handle) { handle = PKCS7_new(); },
                                                  [](pkcs7_st*& handle) { PKCS7_free(handle); });
    ASSERT_FALSE(owner.empty());
    { ssl::PKCS7 borrowed(owner.get()); }
    // Still alive and usable (AddressSanitizer would report a use after free).
    EXPECT_EQ(PKCS7_set_type(owner.get(), NID_pkcs7_data), 1);
}

TEST(SslHandles, DigestHoldsTheAskedBytesFromOpenSslsAllocator) {
    ssl::DIGEST digest(32);
    ASSERT_FALSE(digest.empty());
    std::memset(digest.get(), 0xA5, 32);
    // Index 31 is the last of the 32 bytes, so the whole requested size was written and read.
    EXPECT_EQ(digest.get()[31], 0xA5);
    // Zero and negative sizes give an empty handle, so callers must check empty() before writing
    // to the buffer.
    EXPECT_TRUE(ssl::DIGEST(0).empty());
    EXPECT_TRUE(ssl::DIGEST(-1).empty());
}

TEST(SslHandles, BufferFilledInPlaceByAnEncoderIsReleased) {
    ssl::ASN1_INTEGER integer(ASN1_INTEGER_new());
    ASSERT_EQ(ASN1_INTEGER_set(integer.get(), 128), 1);
    ssl::OPENSSL_BUFFER der(nullptr);
    // put() hands the encoder the address of the handle's null pointer; the encoder allocates the
    // buffer and the handle then owns it. 128 encodes as 02 02 00 80, hence the length of 4.
    const int length = i2d_ASN1_INTEGER(integer.get(), der.put());
    ASSERT_EQ(length, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(der.get()), 4), std::string("\x02\x02\x00\x80", 4));
}

TEST(SslHandles, TypeParsesExactlyOneValue) {
    const std::string utf8("\x0C\x02hi", 4);
    ssl::ASN1_TYPE value{boost::string_view(utf8)};
    ASSERT_FALSE(value.empty());
    EXPECT_EQ(ASN1_TYPE_get(value.get()), V_ASN1_UTF8STRING);
    // One byte after a complete value is enough to refuse the whole input.
    EXPECT_TRUE(ssl::ASN1_TYPE(boost::string_view(utf8 + "x")).empty());
}

TEST(SslHandles, ObjectFromDottedTextOnly) {
    ssl::ASN1_OBJECT cn("2.5.4.3");
    ASSERT_FALSE(cn.empty());
    EXPECT_EQ(ssl::asnObjectToString(cn.get()), "2.5.4.3");
    // The dotted text above is outside this check; only the two refused texts must leave the queue
    // empty.
    ERR_clear_error();
    EXPECT_TRUE(ssl::ASN1_OBJECT("commonName").empty());
    EXPECT_TRUE(ssl::ASN1_OBJECT("").empty());
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

}  // namespace
