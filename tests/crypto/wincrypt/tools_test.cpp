// The back end's encoders and parameter readers against the CryptoAPI stand-in: every encoder's DER is one complete
// value that `openssl asn1parse` reads as expected; the provider, container and algorithm readers and the one-shot
// hash, with their answers for what the library cannot give.
#include "wincrypt_backend_support.h"

#include "process/crypto_exception.h"
#include "shared/converter.h"
#include "shared/hex.h"
#include "shared/user_agent.h"
#include "shared/version_registry.h"
#include "wincrypt/filetime_converter.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/tools.h"
#include "wincrypt/wincrypt_api.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::controlOk;
using crypto::exception::SystemException;
using wincrypt::HCRYPTPROV;
namespace tools = wincrypt::tools;

// Carries the two halves of an encoder check: parsed() has OpenSSL list the DER, and
// expectInOrder() looks through that listing.
class ToolsTest : public BackendTest {
protected:
    // The asn1parse listing of the DER; fails the test unless OpenSSL reads it as exactly one value of its length.
    std::string parsed(const std::string& name, const std::string& der) {
        // OpenSSL reads the DER from a file in the work folder, so two values under one name would
        // overwrite each other.
        writeWork(name, capi_test::toBytes(der));
        const capi_test::ToolRun run = openssl({"asn1parse", "-inform", "DER", "-in", name});
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.out;
        // The first line reads "0:d=0  hl=<header> l=<length> ...".
        const std::size_t header = run.out.find("hl=");
        // If "hl=" was not found, this search starts at npos and gives npos too, so the test below
        // catches both cases.
        const std::size_t length = run.out.find(" l=", header);
        // The top value has to be listed on the first line. A "0:d=0" found only later, or not at
        // all, has a position beyond the first line break and is reported here, before the numbers
        // are read.
        if (run.out.find("0:d=0") > run.out.find('\n') || header == std::string::npos || length == std::string::npos) {
            ADD_FAILURE() << name << ": " << run.out;
            return run.out;
        }
        // Header length plus content length must equal the size of the DER. The text "Привет, мир"
        // is 20 bytes in UTF-8, so its listing gives hl=2 and l=20, and the DER must be 22 bytes.
        // Each +3 steps over the label, and stoul skips the padding spaces and stops at the first
        // character that is not a digit.
        EXPECT_EQ(std::stoul(run.out.substr(header + 3)) + std::stoul(run.out.substr(length + 3)), der.size())
            << name << ": one value, nothing after it";
        return run.out;
    }

    // The texts appear in the listing in this order.
    static void expectInOrder(const std::string& listing, const std::vector<std::string>& texts) {
        // The search position only moves forward, so a text named twice, such as "BMPSTRING" in
        // the pair row, needs two separate occurrences in the listing.
        std::size_t at = 0;
        for (const std::string& text : texts) {
            const std::size_t found = listing.find(text, at);
            // A failed ASSERT leaves only this function. The caller's loop goes on to its next
            // row.
            ASSERT_NE(found, std::string::npos) << "'" << text << "' after offset " << at << " in:\n" << listing;
            at = found + text.size();
        }
    }
};

// Builds the expected big-endian bytes by hand, independent of the encoder: К is U+041A and
// becomes 04 1A. Only the low 16 bits of a character are kept, so this suits texts within the
// Basic Multilingual Plane.
std::string bmp(const std::wstring& text) {
    std::string bytes;
    for (const wchar_t character : text) {
        bytes += static_cast<char>((character >> 8) & 0xFF);
        bytes += static_cast<char>(character & 0xFF);
    }
    return bytes;
}

// Takes a moment written as "2024-01-01 12:30:00", the form that time_from_string parses.
FILETIME filetime(const char* moment) {
    return wincrypt::filetime::to_filetime(boost::posix_time::time_from_string(moment));
}

// The structures hold plain pointers into the local strings and arrays declared here, so those
// must stay alive and unmoved until the rows are built. They are not const because the structures'
// fields point to writable data.
TEST_F(ToolsTest, EncodersWriteWhatOpenSslReads) {
    std::wstring dns = L"example.ru";
    std::wstring mail = L"user@example.ru";
    CERT_ALT_NAME_ENTRY names[2] = {};
    names[0].choice = CERT_ALT_NAME_DNS_NAME;
    names[0].value.text = dns.data();
    names[1].choice = CERT_ALT_NAME_RFC822_NAME;
    names[1].value.text = mail.data();

    char policyOid[] = "1.2.643.100.113.1";
    CERT_POLICY_INFO policy{policyOid, 0, nullptr};

    char usage1[] = "1.3.6.1.5.5.7.3.2";
    char usage2[] = "1.2.643.2.2.34.6";
    char* usages[] = {usage1, usage2};

    std::wstring commonName = L"Иванов";
    char cnOid[] = "2.5.4.3";
    // The length counts bytes and not characters: six letters make 24 bytes where wchar_t has
    // four. The bytes are wide characters although the value type says UTF-8, and the listing must
    // still show the name as a UTF8STRING.
    CERT_RDN_ATTR attribute{
        cnOid,
        CERT_RDN_UTF8_STRING,
        {static_cast<DWORD>(commonName.size() * sizeof(wchar_t)), reinterpret_cast<BYTE*>(commonName.data())}};
    CERT_RDN rdn{1, &attribute};

    BYTE keyUsageBits[] = {0xC0};
    BYTE identifier[] = {0x01, 0x02, 0x03, 0x04};
    std::wstring pairName = L"KeyName";
    std::wstring pairValue = L"Ключ";
    std::wstring providerName = cryptoPro2012;
    char extensionOid[] = "2.5.29.19";
    BYTE basic[] = {0x30, 0x00};
    // The 1 marks the extension critical, which the listing must show as BOOLEAN with the value
    // 255.
    CERT_EXTENSION extension{extensionOid, 1, {sizeof basic, basic}};

    // The client-info row takes its expected texts from this object, so the test does not depend
    // on one machine or user name.
    const UserAgent agent;
    struct Row {
        std::string name;
        std::string der;
        std::vector<std::string> listing;
    };
    // The two checks after the loop reach rows 3 and 10 by index, so a row added before
    // "csp-provider" shifts them. The two time rows stand on either side of the year 2050, where
    // X.509 goes over from UTCTime to GeneralizedTime. The value 0x80 needs a leading zero byte in
    // DER to stay positive, while 5 does not.
    const Row rows[] = {
        {"string", tools::encodeString(L"Привет, мир"), {"UTF8STRING", ":Привет, мир"}},
        {"empty-string", tools::encodeString(L""), {"UTF8STRING"}},
        {"octets", tools::encodeOctetString(std::string("\x00\xFF\x10", 3)), {"OCTET STRING", "[HEX DUMP]:00FF10"}},
        {"pair",
         tools::encodeNamValuePair({pairName.data(), pairValue.data()}),
         {"SEQUENCE", "BMPSTRING", "BMPSTRING"}},
        {"name",
         tools::encodeCertNameInfo({1, &rdn}),
         {"SEQUENCE", "SET", "SEQUENCE", ":commonName", "UTF8STRING", ":Иванов"}},
        {"key-usage", tools::encodeKeyUsage({sizeof keyUsageBits, keyUsageBits, 0}), {"BIT STRING"}},
        {"enhanced-key-usage",
         tools::encodeEnhKeyUsage({2, usages}),
         {"SEQUENCE", ":TLS Web Client Authentication", "OBJECT", ":1.2.643.2.2.34.6"}},
        {"alternative-names", tools::encodeAltNameInfo({2, names}), {"SEQUENCE", "cont [ 2 ]", "cont [ 1 ]"}},
        {"policies",
         tools::encodeCertPoliciesInfo({1, &policy}),
         {"SEQUENCE", "SEQUENCE", "OBJECT", ":Class of Signing Tool KC1"}},
        {"subject-key-identifier",
         tools::encodeSubjectNameIdentifier({sizeof identifier, identifier}),
         {"OCTET STRING", "[HEX DUMP]:01020304"}},
        {"csp-provider",
         tools::encodeCspProvider({AT_KEYEXCHANGE, providerName.data(), {0, nullptr, 0}}),
         {"SEQUENCE", "INTEGER", ":01", "BMPSTRING", "BIT STRING"}},
        {"utc-time", tools::encodeTime(filetime("2024-01-01 12:30:00")), {"UTCTIME", ":240101123000Z"}},
        {"generalized-time",
         tools::encodeTime(filetime("2050-06-01 00:00:00")),
         {"GENERALIZEDTIME", ":20500601000000Z"}},
        {"integer", tools::encodeInteger(5), {"INTEGER", ":05"}},
        {"big-integer", tools::encodeInteger(0x80), {"INTEGER", ":80"}},
        {"extensions",
         tools::encodeCertExtensions({1, &extension}),
         {"SEQUENCE", "SEQUENCE", ":X509v3 Basic Constraints", "BOOLEAN", ":255", "OCTET STRING"}},
        {"os-version", tools::encodeOsVersion(), {"UTF8STRING", ":" + VersionRegistry::os()}},
        {"client-info",
         tools::encodeClientInfo(),
         {"SEQUENCE", "INTEGER", ":05", "UTF8STRING", ":" + agent.pc, "UTF8STRING", ":" + agent.user, "UTF8STRING",
          ":" + agent.process}},
        {"private-key-usage-period",
         tools::encodePrivateKeyUsagePeriod({filetime("2024-01-01 00:00:00"), filetime("2025-01-01 00:00:00")}),
         {"SEQUENCE", "UTCTIME", ":240101000000Z", "UTCTIME", ":250101000000Z"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectInOrder(parsed(row.name + ".der", row.der), row.listing);
    }
    // The pair holds its texts as BMP strings, two bytes a character, high byte first.
    EXPECT_NE(rows[3].der.find(bmp(L"Ключ")), std::string::npos);
    // Row 10 is the provider row. Its listing only shows that a BMPSTRING is there, so the name's
    // bytes are looked for in the DER itself.
    EXPECT_NE(rows[10].der.find(bmp(cryptoPro2012)), std::string::npos);
}

TEST_F(ToolsTest, RefusedValuesRaiseTheLibrarysError) {
    char policyOid[] = "1.2.643.100.113.1";
    CERT_POLICY_INFO policy{policyOid, 0, nullptr};
    // What the certificate-request creator's own DER stands in for: the library refusing the policies.
    controlOk("fail CryptEncodeObject error=0x80092002 when=16");
    try {
        tools::encodeCertPoliciesInfo({1, &policy});
        // Reached only when nothing was thrown. Without it, an encoder that swallowed the refusal
        // would pass.
        FAIL() << "a refused value encoded";
    } catch (const SystemException& e) {
        // The error code holds a signed int, in which 0x80092002 is negative. The cast brings it
        // back to the unsigned form of the constant.
        EXPECT_EQ(static_cast<std::uint32_t>(e.code().value()), CRYPT_E_BAD_ENCODE);
    }
    EXPECT_FALSE(tools::encodeCertPoliciesInfo({1, &policy}).empty()) << "one failure, then the library again";

    char badOid[] = "not an oid";
    CERT_POLICY_INFO bad{badOid, 0, nullptr};
    // Here no failure is planned: the identifier itself cannot be encoded, and the refusal must
    // come out as the same exception type.
    EXPECT_THROW(tools::encodeCertPoliciesInfo({1, &bad}), SystemException);
    CERT_KEY_ATTRIBUTES_INFO attributes{};
    EXPECT_THROW(tools::encodeCertKeyAttributesInfo(attributes), SystemException) << "a structure the library lacks";
}

TEST_F(ToolsTest, ProviderParametersAndContainerNames) {
    makeContainer(PROV_GOST_2012_256, "Названный");
    // Acquired under the name the library reports as an alias: the system's name comes back.
    HCRYPTPROV context(L"Crypto-Pro GOST R 34.10-2012 KC1 CSP", L"Названный", PROV_GOST_2012_256, CRYPT_SILENT,
                       nullptr);
    // The checks below all use this context, so the test stops here if it could not be acquired.
    ASSERT_FALSE(context.empty());
    // The provider's name comes back in CP1251, so the expected wide text is converted first.
    EXPECT_EQ(tools::exportProviderName(context.get()), converter::utf16_to_cp1251(cryptoPro2012));
    EXPECT_EQ(tools::exportProviderType(context.get()), PROV_GOST_2012_256);
    EXPECT_EQ(tools::exportContainerName(context.get()), "\\\\.\\STANDIN\\Названный") << "the unique name, UTF-8";
    // Makes the query for the unique name fail, so that the next call has to fall back to the
    // plain name. The two answers differ in encoding: UTF-8 for the first, CP1251 for the second.
    controlOk("fail CryptGetProvParam error=0x80090016 when=36");
    EXPECT_EQ(tools::exportContainerName(context.get()), converter::utf8_to_cp1251("Названный"))
        << "without a unique name, the plain one in CP1251";

    EXPECT_EQ(tools::param(context.get(), PP_VERSION), 0x0500u);
    EXPECT_EQ(tools::param(context.get(), PP_PROVTYPE), PROV_GOST_2012_256);
    // The library now reports 8 bytes for a number that takes 4. The reader must answer 0 and not
    // use part of such a value.
    controlOk("size CryptGetProvParam bytes=8 when=5");
    EXPECT_EQ(tools::param(context.get(), PP_VERSION), 0u) << "only exactly 4 bytes";
    // With skip=1 the first matching call still succeeds and the failure falls on a later one,
    // which tests a different path from a query refused at once.
    controlOk("fail CryptGetProvParam error=0x80090016 when=5 skip=1");
    EXPECT_EQ(tools::param(context.get(), PP_VERSION), 0u) << "a read that fails";
    // A provider type that cannot be read gives 0, not an exception. The public key export below
    // does throw.
    controlOk("fail CryptGetProvParam error=0x8009000A when=16");
    EXPECT_EQ(tools::exportProviderType(context.get()), 0u);

    const Buffer key = tools::exportPublicKeyInfo(context.get());
    // The next line reads through this pointer, so a null one has to end the test here.
    ASSERT_NE(key.as<CERT_PUBLIC_KEY_INFO>(), nullptr);
    EXPECT_STREQ(key.as<CERT_PUBLIC_KEY_INFO>()->algorithm.oid, "1.2.643.7.1.1.1.1");
    // CRYPT_VERIFYCONTEXT opens a context without a key container, so there is no public key to
    // export.
    HCRYPTPROV empty(cryptoPro2012, L"", PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT | CRYPT_SILENT, nullptr);
    EXPECT_THROW(tools::exportPublicKeyInfo(empty.get()), SystemException) << "a context without keys";
}

TEST_F(ToolsTest, AlgorithmNumbersAndOids) {
    // One failure is planned before the empty OID is tried. If that OID reached the library it
    // would use the failure up, and the next lookup would succeed. The lookup therefore has to
    // fail once and then give the algorithm when repeated.
    controlOk("fail CryptFindOIDInfo error=0x80092004");
    EXPECT_EQ(tools::oid_to_alg_id(""), boost::none);
    EXPECT_EQ(tools::oid_to_alg_id("1.2.643.7.1.1.2.2"), boost::none) << "the empty OID left the library alone";
    EXPECT_EQ(tools::oid_to_alg_id("1.2.643.7.1.1.2.2"), ALG_ID(CALG_GR3411_2012_256));
    EXPECT_EQ(tools::oid_to_alg_id("1.2.643.7.1.1.2.3"), ALG_ID(CALG_GR3411_2012_512));
    EXPECT_EQ(tools::oid_to_alg_id("1.3.14.3.2.26"), ALG_ID(CALG_SHA1));
    EXPECT_EQ(tools::oid_to_alg_id("1.2.3.4"), boost::none);

    EXPECT_EQ(tools::alg_id_to_oid(CALG_GR3411_2012_256), std::string("1.2.643.7.1.1.2.2"));
    EXPECT_EQ(tools::alg_id_to_oid(CALG_GR3410EL), std::string("1.2.643.2.2.19"));
    // An algorithm for which no OID is found gives an empty optional, as an unknown OID does in
    // the other direction.
    EXPECT_EQ(tools::alg_id_to_oid(CALG_GR3411_HMAC), boost::none);

    BYTE byte = 1;
    // A blob counts as filled only with both a length and a pointer: the first lacks a length, the
    // second a pointer, the third has both.
    const CRYPTOAPI_BLOB blobs[] = {{0, &byte}, {1, nullptr}, {1, &byte}};
    EXPECT_FALSE(tools::check_blob(&blobs[0]));
    EXPECT_FALSE(tools::check_blob(&blobs[1]));
    EXPECT_TRUE(tools::check_blob(&blobs[2]));
    // The cast states the blob type, since check_blob also takes a CRYPT_BIT_BLOB and a bare
    // nullptr would not say which is meant.
    EXPECT_FALSE(tools::check_blob(static_cast<const CRYPTOAPI_BLOB*>(nullptr)));
    const CRYPT_BIT_BLOB bits{1, &byte, 0};
    EXPECT_TRUE(tools::check_blob(&bits));
}

TEST_F(ToolsTest, OneShotHashIsOpenSslsDigest) {
    HCRYPTPROV context(cryptoPro2012, L"", PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT | CRYPT_SILENT, nullptr);
    ASSERT_FALSE(context.empty());
    const std::string data = "Документ для подписи";
    writeWork("data.txt", capi_test::toBytes(data));
    // With -r OpenSSL prints the digest first and the file name after it, so the hex digits start
    // at offset 0.
    const capi_test::ToolRun digest = openssl({"dgst", "-md_gost12_256", "-r", "data.txt"});
    ASSERT_EQ(digest.exitCode, 0) << digest.out;
    const std::string value = tools::hash(context.get(), "1.2.643.7.1.1.2.2", data);
    // A 256-bit digest is 32 bytes, or 64 hex digits. The rest of the line is cut off before the
    // comparison.
    EXPECT_EQ(hex::encode(value), digest.out.substr(0, 64));
    // Both an empty OID and an unknown one must throw, so a caller never takes an empty string for
    // a digest.
    EXPECT_THROW(tools::hash(context.get(), "", data), SystemException);
    EXPECT_THROW(tools::hash(context.get(), "1.2.3.4", data), SystemException);
    // The refusal comes while the data is being fed in, after the algorithm was accepted. It too
    // must surface as an exception and not as the digest of no data.
    controlOk("fail CryptHashData error=0x80090020");
    EXPECT_THROW(tools::hash(context.get(), "1.2.643.7.1.1.2.2", data), SystemException);
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
