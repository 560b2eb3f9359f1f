/*
 * Covers the helper functions for certificates, keys and signed attributes, largely with tables of
 * inputs and expected answers, so a new edge case is one more row. Fake certificates supply the
 * dates, container names and algorithms that some helpers read. The last two tests pass sets of
 * requested attributes to signedAttributes: one compares the resolved records as text, the other
 * the error raised for the first faulty attribute. Several helpers answer unusable input with an
 * empty string or false, whereas signedAttributes throws.
 */
#include "crypto_core/crypto_tools.h"
#include "crypto_select/certificate_loading.h"

#include "crypto_core/oid.h"
#include "fake_crypto_objects.h"
#include "process/crypto_exception.h"

#include "process/exception.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace tools = korvo::plugin::crypto::tools;
namespace pt = boost::posix_time;
using korvo::plugin::crypto::PublicKey;
using korvo::plugin::crypto::exception::CryptoException;
using korvo::plugin::crypto::testing::FakeCertificate;

// A length from 2 to 102400 bytes is kept whole; anything outside gives an empty string rather
// than a shortened one, so a caller cannot tell a refused value from an absent one. The vector and
// pointer overloads must agree.
TEST(CryptoTools, BlobKeepsOnlyLengthsTheLibraryReportsForValues) {
    const std::pair<std::size_t, bool> cases[] = {{0, false}, {1, false}, {2, true}, {102400, true}, {102401, false}};
    for (const auto& [length, kept] : cases) {
        const std::vector<unsigned char> bytes(length, 0xAB);
        EXPECT_EQ(tools::blob(bytes), kept ? std::string(length, '\xAB') : std::string()) << length;
        EXPECT_EQ(tools::blob(bytes.data(), length).size(), kept ? length : 0u) << length;
    }
    // The null pointer itself has to be caught, since a length of 5 is in range.
    EXPECT_EQ(tools::blob(nullptr, 5), "");
}

// The upper limit of blob holds here too, so 102401 bytes give an empty string, but its lower
// limit does not.
TEST(CryptoTools, SerialReversesTheBytes) {
    EXPECT_EQ(tools::serial({0x01, 0x02, 0x03}), std::string("\x03\x02\x01"));
    // A 1-byte serial number is a serial number, not an unreadable value.
    EXPECT_EQ(tools::serial({0x05}), std::string("\x05"));
    EXPECT_EQ(tools::serial({}), "");
    EXPECT_EQ(tools::serial(std::vector<unsigned char>(102401, 1)), "");
}

// The key OID is matched exactly: one trailing space is enough to miss. The RSA key, the empty
// text and the misspelt OID all get 1.2.643.7.1.1.2.3, so an unknown algorithm does not show up as
// an empty result.
TEST(CryptoTools, HashOidOfAPublicKeyAlgorithm) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.643.2.2.19", "1.2.643.2.2.9"},        {"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2"},
        {"1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.3"}, {"1.2.840.113549.1.1.1", "1.2.643.7.1.1.2.3"},
        {"1.2.643.2.2.19 ", "1.2.643.7.1.1.2.3"},   {"", "1.2.643.7.1.1.2.3"},
    };
    for (const auto& [key, hash] : cases) {
        EXPECT_EQ(tools::hashOidFromPublicKeyAlgOid(key), hash) << key;
    }
}

// Only the characters are judged: at least one, and all of them digits. The 23-digit row passes
// although it fits no 64-bit integer, so a true answer does not mean that the text can be
// converted.
TEST(CryptoTools, LooksLikeUnixTimestamp) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},   {"0", true},    {"1700000000", true}, {"-1", false},
        {" 1", false}, {"0001", true}, {"1e9", false},       {"12345678901234567890123", true}};
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(tools::looksLikeUnixTimestamp(text), expected) << text;
    }
}

// Each part between dots needs at least one digit, and a single number without a dot is enough.
// Leading zeros pass, and so does 222.5, while 3.1 does not.
TEST(CryptoTools, IsOid) {
    const std::pair<const char*, bool> cases[] = {
        {"1.2.840.113549", true}, {"0", true},     {"01.2", true},  {"222.5", true}, {"2.5.4.3", true},
        {"3.1", false},           {"1.", false},   {".1", false},   {"1..2", false}, {"", false},
        {"1.-2", false},          {"1. 2", false}, {"1.2a", false}, {"cn", false},   {" 1.2", false}};
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(korvo::plugin::oid::isOid(text), expected) << "'" << text << "'";
    }
}

// Text counts as PEM either by the full 27-character begin boundary or by base64 characters at its
// start, at least four of them. In "MIIC=" the equals sign is the fifth character and fails; in
// "MIIBIjANBg=kq" it is the eleventh, just beyond the part examined.
TEST(CryptoTools, IsPemCertificate) {
    const std::pair<std::string, bool> cases[] = {
        {"-----BEGIN CERTIFICATE-----\nMIIC...\n-----END CERTIFICATE-----\n", true},
        {"-----BEGIN CERTIFICATE-----", true},
        {"-----BEGIN CERTIFICATE----", false},  // 26 characters: not the boundary, and not base64
        {"MIIC", true},
        {"MII", false},
        {"MIIC=", false},
        {"MIIBIjANBgkq\r\nhkiG", true},
        {"MIIBIjANBg=kq", true},  // only the first ten characters are looked at
        {"0\x82\x01\x0a", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(tools::isPemCeritificate(text), expected) << text;
    }
}

// Besides the boundaries only CR and LF go; spaces and tabs inside the body stay, so "MI IC" keeps
// its space.
TEST(CryptoTools, NormalizePemLeavesTheBodyOnOneLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"-----BEGIN CERTIFICATE-----\r\nMIIC\r\nAbc=\r\n-----END CERTIFICATE-----\r\n", "MIICAbc="},
        // Two certificates: only the first begin and the last end boundary go.
        {"-----BEGIN CERTIFICATE-----\nAA\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\nBB\n"
         "-----END CERTIFICATE-----\n",
         "AA-----END CERTIFICATE----------BEGIN CERTIFICATE-----BB"},
        {"-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----", "MIIB"},
        {"-----BEGIN PUBLIC KEY-----\nMFYw\n-----END PUBLIC KEY-----\n", "MFYw"},
        {"MI IC\n\tAB\r", "MI IC\tAB"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(tools::normalizePEM(boost::string_view(text)), expected) << text;
        // This overload rewrites its argument as well as returning the result, so it needs a copy
        // that is not const. The explicit string_view above selects the overload that cannot
        // change its input.
        std::string argument = text;
        EXPECT_EQ(tools::normalizePEM(argument), expected);
        EXPECT_EQ(argument, expected);
    }
}

// The two limits themselves lie outside: midnight on 1 January 2024 fails and one second later
// passes. A null certificate is inside no period.
TEST(CryptoTools, CheckPeriodIsStrictAtBothEnds) {
    auto certificate = boost::make_shared<FakeCertificate>();
    certificate->validFrom = pt::ptime(boost::gregorian::date(2024, 1, 1));
    certificate->validTo = pt::ptime(boost::gregorian::date(2025, 1, 1));
    const std::pair<pt::ptime, bool> cases[] = {
        {certificate->validFrom, false},
        {certificate->validTo, false},
        {certificate->validFrom + pt::seconds(1), true},
        {certificate->validTo - pt::seconds(1), true},
        {pt::ptime(boost::gregorian::date(2023, 6, 1)), false},
        {pt::ptime(boost::gregorian::date(2026, 6, 1)), false},
    };
    for (const auto& [time, inside] : cases) {
        EXPECT_EQ(tools::checkPeriod(certificate, time), inside) << pt::to_simple_string(time);
    }
    EXPECT_FALSE(tools::checkPeriod(nullptr, certificate->validFrom + pt::hours(1)));
}

TEST(CryptoTools, CheckContainer) {
    auto certificate = boost::make_shared<FakeCertificate>();
    EXPECT_FALSE(tools::checkContainer(nullptr));
    EXPECT_FALSE(tools::checkContainer(certificate));
    // A container name that is present but empty counts as no container.
    certificate->containerName = std::wstring();
    EXPECT_FALSE(tools::checkContainer(certificate));
    certificate->containerName = std::wstring(L"key");
    EXPECT_TRUE(tools::checkContainer(certificate));
}

// Only a certificate of the CryptoAPI back end carries a friendly name; any other is left as it is.
TEST(CryptoTools, FriendlyNameOnlyForCryptoApiCertificates) {
    EXPECT_FALSE(tools::setCertificateFriendlyName(nullptr, "name"));
    const auto other = boost::make_shared<FakeCertificate>();
    EXPECT_FALSE(tools::setCertificateFriendlyName(other, "name"));
    EXPECT_EQ(other->friendlyName(), "");
}

// The signature algorithm is checked first and a refusal ends the check: the rsa certificate has
// an RSA key too, yet logs a single line. A null certificate counts as supported, so a caller that
// needs a certificate has to test for null itself.
TEST(CryptoTools, CertificateAlgorithmSupportNamesTheRefusedAlgorithm) {
    korvo::plugin::testsupport::LogCapture log;
    EXPECT_TRUE(tools::isCertificateAlgorithmSupported(nullptr));

    auto gost = boost::make_shared<FakeCertificate>();
    gost->signatureAlgorithmOid = "1.2.643.7.1.1.3.2";
    gost->subjectKey = boost::make_shared<const PublicKey>("", "1.2.643.7.1.1.1.1", "");
    EXPECT_TRUE(tools::isCertificateAlgorithmSupported(gost));

    auto rsa = boost::make_shared<FakeCertificate>();
    rsa->signatureAlgorithmOid = "1.2.840.113549.1.1.11";
    rsa->subjectKey = boost::make_shared<const PublicKey>("", "1.2.840.113549.1.1.1", "");
    EXPECT_FALSE(tools::isCertificateAlgorithmSupported(rsa));

    auto rsaKey = boost::make_shared<FakeCertificate>();
    rsaKey->signatureAlgorithmOid = "1.2.643.2.2.3";
    rsaKey->subjectKey = boost::make_shared<const PublicKey>("", "1.2.840.113549.1.1.1", "");
    EXPECT_FALSE(tools::isCertificateAlgorithmSupported(rsaKey));

    // Without a public key the algorithm is empty and refused, which explains the double space in
    // the last expected message.
    auto noKey = boost::make_shared<FakeCertificate>();
    noKey->signatureAlgorithmOid = "1.2.643.7.1.1.3.3";
    EXPECT_FALSE(tools::isCertificateAlgorithmSupported(noKey));

    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Signature algorithm 1.2.840.113549.1.1.11 is not supported",
                                                     "PublicKey algorithm 1.2.840.113549.1.1.1 is not supported",
                                                     "PublicKey algorithm  is not supported"}));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.severity, boost::log::trivial::warning);
    }
}

// The set walks attributes by name, then type, then value, which fixes the order of the records
// and which fault is met first. Value belongs in the comparison: without it two attributes that
// differ only there would collapse into one, and the repeated OID case would lose a record.
struct Attribute {
    std::string name;
    std::string type;
    std::string value;
    friend bool operator<(const Attribute& a, const Attribute& b) {
        return std::tie(a.name, a.type, a.value) < std::tie(b.name, b.type, b.value);
    }
};

// Renders the records as one text, so a single comparison covers their content, count and order.
std::string shown(const std::vector<korvo::plugin::crypto::SignedAttribute>& records) {
    std::string text;
    for (const auto& r : records) {
        text += "{" + r.oid + " " + std::to_string(r.type) + " " + r.value + "}";
    }
    return text;
}

TEST(SignedAttributes, ResolvedRecordsInTheRequestsOrder) {
    struct Case {
        const char* what;
        std::set<Attribute> attributes;
        const char* records;
    };
    // Type names match whatever their case or underscores: UTCTime gives 23 and GENERALIZED_TIME
    // 24. In the dropped case both the name documentTitle and the type bitstring would raise an
    // error if the value were not empty.
    const Case cases[] = {
        {"alias name and type",
         {{"authAttributeSigningTime", "UTCTime", "1700000000"}},
         "{1.2.840.113549.1.9.5 23 1700000000}"},
        {"any OID with a non-time type", {{"1.2.3.4", "integer", "5"}}, "{1.2.3.4 2 5}"},
        {"a name alias that resolves to an OID", {{"cn", "utf8string", "x"}}, "{2.5.4.3 12 x}"},
        {"octet strings keep their text",
         {{"authAttributeDocumentName", "octetstring", "0a1b"}},
         "{1.3.6.1.4.1.311.88.2.1 4 0a1b}"},
        {"other OIDs may repeat",
         {{"1.2.3.4", "integer", "1"}, {"1.2.3.4", "integer", "2"}},
         "{1.2.3.4 2 1}{1.2.3.4 2 2}"},
        {"no value: dropped unchecked",
         {{"documentTitle", "bitstring", ""}, {"1.2.3.4", "integer", "7"}},
         "{1.2.3.4 2 7}"},
        {"generalized time for the signing time",
         {{"1.2.840.113549.1.9.5", "GENERALIZED_TIME", "20240101000000Z"}},
         "{1.2.840.113549.1.9.5 24 20240101000000Z}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(tools::signedAttributes(c.attributes)), c.records) << c.what;
    }
}

TEST(SignedAttributes, FirstFaultRaisesItsCodeWithTheRequestsText) {
    struct Case {
        const char* what;
        std::set<Attribute> attributes;
        int code;
        const char* attached;  // the text set on the error; "" for none
    };
    // The rows also fix the order of the checks: documentTitle with bitstring fails on its type,
    // with 30050 and no text, while with utf8string it gets as far as the name and fails with
    // 30049. In the first row '1' sorts before 'A', so the alias is the second entry met and the
    // one the error names.
    const Case cases[] = {
        {"known attribute twice, the OID sorts first",
         {{"1.2.840.113549.1.9.5", "utctime", "1"}, {"AUTH_ATTRIBUTE_SIGNING_TIME", "utctime", "2"}},
         30051,
         "AUTH_ATTRIBUTE_SIGNING_TIME"},
        {"type not allowed for a known attribute",
         {{"authAttributeDocumentName", "integer", "5"}},
         30050,
         "authAttributeDocumentName"},
        {"time type for another OID", {{"1.2.3.4", "utctime", "5"}}, 30050, "1.2.3.4"},
        {"name that is no OID", {{"documentTitle", "utf8string", "x"}}, 30049, "documentTitle"},
        {"unknown type, before the name is looked at", {{"documentTitle", "bitstring", "x"}}, 30050, ""},
        {"odd number of hexadecimal digits", {{"1.2.3.4", "octetstring", "0A1"}}, 30048, "0A1"},
        {"not hexadecimal", {{"1.2.3.4", "octet_string", "zz"}}, 30048, "zz"},
        // A signing time asked for without a value: dropping it would sign with another time than the one asked.
        {"empty signing time", {{"1.2.840.113549.1.9.5", "utctime", ""}}, 30048, ""},
        {"empty signing time by its alias", {{"authAttributeSigningTime", "GENERALIZED_TIME", ""}}, 30048, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            tools::signedAttributes(c.attributes);
            // Without this a call that raised nothing would let the row pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const CryptoException& e) {
            EXPECT_EQ(e.code().value(), c.code);
            EXPECT_EQ(std::string(e.code().category().name()), "Crypto");
            EXPECT_EQ(e.record().text, c.attached);
            // The same text also travels as Boost error info; get_error_info gives null when none
            // is attached, which the next check reads as empty.
            const auto* attached = boost::get_error_info<korvo::plugin::exception::Message_>(e);
            EXPECT_EQ(attached ? *attached : std::string(), c.attached);
        }
    }
}

}  // namespace
