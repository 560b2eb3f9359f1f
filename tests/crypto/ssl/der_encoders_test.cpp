/*
 * Pins the DER builders to exact bytes, using answers written out in hex and, for object
 * identifiers and integers, the output of OpenSSL's own i2d functions. Expected text goes through
 * a small hex reader, so a table row reads like a dump of the encoding. The cases share no state
 * and may run in any order. Refused identifiers are told apart by exception type: malformed text
 * is one kind, an arc too large to hold is another.
 */
#include "crypto_core/der_encoders.h"

#include "shared/hex.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace asn = korvo::plugin::asn;

namespace {

// Hex digits, blanks ignored, to bytes.
std::string bytes(std::string hexText) {
    hexText.erase(std::remove(hexText.begin(), hexText.end(), ' '), hexText.end());
    std::string result;
    // Two digits make one byte, so the text must hold an even number of digits once its blanks are
    // gone: "81 C8" becomes "81C8" and gives 0x81, then 0xC8.
    for (std::size_t i = 0; i < hexText.size(); i += 2) {
        result += static_cast<char>(std::stoi(hexText.substr(i, 2), nullptr, 16));
    }
    return result;
}

std::string lengthBytes(unsigned long length) {
    const auto octets = asn::toAsnLength(length);
    return std::string(octets.begin(), octets.end());
}

// The known answers below are the edge cases of the DER builders' contract.
TEST(DerLength, ShortAndLongForms) {
    // Up to 127 the length is its own single byte. From 128 on, the first byte is 0x80 plus the
    // number of length bytes after it, highest byte first, so 256 is 82 01 00. The rows sit on
    // both sides of each change of size.
    const struct {
        unsigned long length;
        const char* der;
    } cases[] = {{0, "00"},         {127, "7F"},         {128, "81 80"},         {255, "81 FF"},
                 {256, "82 01 00"}, {65535, "82 FF FF"}, {65536, "83 01 00 00"}, {0xFFFFFFFFUL, "84 FF FF FF FF"}};
    for (const auto& c : cases) {
        EXPECT_EQ(lengthBytes(c.length), bytes(c.der)) << c.length;
    }
}

TEST(DerStrings, Utf8BmpBitStringAndSequence) {
    // 200 is past 127, so the header needs the long form: 81 announces one length byte, and C8 is
    // 200.
    const std::string twoHundred(200, 'x');
    EXPECT_EQ(asn::toAsnUtf8String(twoHundred), bytes("0C 81 C8") + twoHundred);
    EXPECT_EQ(asn::toAsnUtf8String(""), bytes("0C 00"));
    // A BMP string takes two bytes per character, high byte first, so two letters give a length of
    // 4.
    EXPECT_EQ(asn::toAsnBmpString("AB"), bytes("1E 04 00 41 00 42"));
    EXPECT_EQ(asn::toAsnBmpString(""), bytes("1E 00"));
    // The content of a bit string opens with its count of unused bits, which is why the empty one
    // has length 1 and not 0.
    EXPECT_EQ(asn::toAsnBitString(""), bytes("03 01 00"));
    EXPECT_EQ(asn::toAsnBitString(bytes("A5 80")), bytes("03 03 00 A5 80"));
    EXPECT_EQ(asn::toAsnSequence({}), bytes("30 00"));
    EXPECT_EQ(asn::toAsnSequence({bytes("02 01 01")}), bytes("30 03 02 01 01"));
    // The provider information of a request: INTEGER 1, the provider's name, an empty signature.
    EXPECT_EQ(asn::toAsnSequence({asn::toAsnInteger(1), asn::toAsnBmpString("P"), asn::toAsnBitString("")}),
              bytes("30 0A 02 01 01 1E 02 00 50 03 01 00"));
}

TEST(DerObjectIdentifier, KnownAnswers) {
    // The first two arcs share one number, 40 * first + second: 2.5 gives 85, or 55 in hex.
    // Numbers above 127 are split into groups of seven bits, with the high bit set on all but the
    // last: 2.999 gives 1079 = 8 * 128 + 55, so 88 37.
    const struct {
        const char* oid;
        const char* der;
    } cases[] = {{"1.2.643.2.2.3", "06 06 2A 85 03 02 02 03"},
                 {"1.2.840.113549", "06 06 2A 86 48 86 F7 0D"},
                 {"1.2.643.100.114", "06 05 2A 85 03 64 72"},
                 {"2.5.4.3", "06 03 55 04 03"},
                 {"2.999.3", "06 03 88 37 03"}};
    for (const auto& c : cases) {
        EXPECT_EQ(asn::toAsnObjectIdentifier(c.oid), bytes(c.der)) << c.oid;
    }
}

// OpenSSL's own encoder is the reference for every other OID.
TEST(DerObjectIdentifier, MatchesOpenSsl) {
    for (const char* oid :
         {"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.3", "1.2.643.3.61.502710.1.7", "1.3.6.1.4.1.311.88.2.1", "0.0",
          "0.39.1", "1.2.2147483647", "2.5.29.37", "1.2.840.113549.1.9.16.2.14"}) {
        // The final 1 admits dotted numbers only, so OpenSSL does not look the text up as a name.
        ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
        ASSERT_NE(object, nullptr) << oid;
        unsigned char* der = nullptr;
        // With a null pointer to start from, the encoder allocates the buffer itself; the bytes
        // are copied into a string before OPENSSL_free returns it.
        const int length = i2d_ASN1_OBJECT(object, &der);
        ASN1_OBJECT_free(object);
        ASSERT_GT(length, 0) << oid;
        const std::string expected(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
        EXPECT_EQ(asn::toAsnObjectIdentifier(oid), expected) << oid;
    }
}

TEST(DerObjectIdentifier, ArcsReadAsDecimalNumbers) {
    // Leading blanks are skipped and characters after an arc's digits ignored.
    EXPECT_EQ(asn::toAsnObjectIdentifier(" 2.5.4.3x"), bytes("06 03 55 04 03"));
}

TEST(DerObjectIdentifier, RefusesTextsThatAreNoOid) {
    EXPECT_THROW(asn::toAsnObjectIdentifier("1.2.abc"), std::invalid_argument);
    EXPECT_THROW(asn::toAsnObjectIdentifier("1..2"), std::invalid_argument);
    // Digits that overflow an arc raise a different exception from text without digits; 2147483647
    // is still accepted in the OpenSSL comparison above.
    EXPECT_THROW(asn::toAsnObjectIdentifier("1.2.99999999999"), std::out_of_range);
    EXPECT_THROW(asn::toAsnObjectIdentifier(""), std::invalid_argument);
    EXPECT_THROW(asn::toAsnObjectIdentifier("1"), std::invalid_argument);
    EXPECT_THROW(asn::toAsnObjectIdentifier("1.-2"), std::invalid_argument);
    // The first arc goes up to 2, and under 0 and 1 the second stops at 39: 1.40 would encode as
    // 80, the same number as 2.0.
    EXPECT_THROW(asn::toAsnObjectIdentifier("3.1"), std::invalid_argument);
    EXPECT_THROW(asn::toAsnObjectIdentifier("1.40"), std::invalid_argument);
}

TEST(DerInteger, KnownAnswers) {
    // Integers are two's complement in the fewest bytes. 128 needs a leading 00, since 80 alone
    // reads as -128, and -129 needs FF 7F because one byte ends at -128.
    const struct {
        int value;
        const char* der;
    } cases[] = {{0, "02 01 00"},
                 {1, "02 01 01"},
                 {127, "02 01 7F"},
                 {128, "02 02 00 80"},
                 {256, "02 02 01 00"},
                 {65535, "02 03 00 FF FF"},
                 {-1, "02 01 FF"},
                 {-128, "02 01 80"},
                 {-129, "02 02 FF 7F"},
                 {INT_MAX, "02 04 7F FF FF FF"},
                 {INT_MIN, "02 04 80 00 00 00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(asn::toAsnInteger(c.value), bytes(c.der)) << c.value;
    }
}

TEST(DerInteger, MatchesOpenSsl) {
    // 70000 is a multiple of 7, so the walk hits zero and both ends, and it crosses from one to
    // two to three content bytes on either side of zero.
    for (long value = -70000; value <= 70000; value += 7) {
        ASN1_INTEGER* integer = ASN1_INTEGER_new();
        ASSERT_EQ(ASN1_INTEGER_set(integer, value), 1);
        unsigned char* der = nullptr;
        const int length = i2d_ASN1_INTEGER(integer, &der);
        ASN1_INTEGER_free(integer);
        const std::string expected(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
        ASSERT_EQ(asn::toAsnInteger(static_cast<int>(value)), expected) << value;
    }
}

}  // namespace
