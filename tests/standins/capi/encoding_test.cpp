// Encoders and decoders: every encoder row equals the DER that OpenSSL generates for the same value and parses
// with asn1parse; decoders give flat results; malformed bytes give CRYPT_E_ASN1_BADTAG.
#include "key_helpers.h"

#include <testsupport/files.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace korvo::plugin::capi_test {
namespace {

// Compares the C API's encoders byte for byte with DER made by the openssl tool, and checks its
// decoders against the same reference or by a round trip. The fixture's helpers run the tool in
// the test's work directory, drive the size query and the fill, and fetch the error code of calls
// that must fail. Input structures merely point at local buffers, so those buffers have to live
// until the encode call returns. Decoded structures in turn point into the byte vector returned by
// the decoder, which must stay alive while they are read. Structure types travel as string
// pointers, so a bare number is cast to one.
const char* type(std::uintptr_t number) {
    return reinterpret_cast<const char*>(number);
}

class CapiEncoding : public CapiTest {
protected:
    // What OpenSSL generates from a -genstr text or a -genconf configuration.
    Bytes openSslDer(const std::string& generator, bool configuration = false) const {
        // Shared by all tests in the process, so each call writes its own file and results never
        // overwrite each other.
        static int counter = 0;
        const std::string out = "generated" + std::to_string(++counter) + ".der";
        std::vector<std::string> args{"asn1parse", "-noout", "-out", out};
        // A configuration goes through a file beside the output, such as generated3.der.cnf, while
        // a generator string is passed as a single argument.
        if (configuration) {
            testsupport::writeFile(work(out + ".cnf"), generator);
            args.insert(args.end(), {"-genconf", out + ".cnf"});
        } else {
            args.insert(args.end(), {"-genstr", generator});
        }
        const ToolRun run = openssl(args);
        // A non-fatal check, because the fatal form needs a function that returns void. Reading
        // the output is therefore attempted even after the tool has failed.
        EXPECT_EQ(run.exitCode, 0) << generator << "\n" << run.err;
        return readWork(out);
    }
    // The encoding, checked to parse with asn1parse.
    Bytes encode(const char* structure, const void* info, DWORD encoding = 0x10001) {
        const Bytes der = sized(
            [&](BYTE* out, DWORD* size) { return capi().CryptEncodeObject(encoding, structure, info, out, size); });
        // The same file name is reused by each call, which works because the tool has finished
        // with it before the next one.
        writeWork("encoded.der", der);
        const ToolRun parsed = openssl({"asn1parse", "-inform", "DER", "-in", "encoded.der"});
        EXPECT_EQ(parsed.exitCode, 0) << parsed.out << parsed.err;
        return der;
    }
    // Makes just the size query, so the encoder has to find bad input before it is given a buffer.
    // The code is read straight after the call; if the call unexpectedly succeeds, the value
    // returned means nothing.
    DWORD encodeError(const char* structure, const void* info, DWORD encoding = 0x10001) {
        DWORD size = 0;
        EXPECT_FALSE(capi().CryptEncodeObject(encoding, structure, info, nullptr, &size));
        return capi().GetLastError();
    }
    // The same lambda serves both passes, and the returned bytes hold the structure together with
    // what it points at.
    static Bytes decode(const char* structure, const Bytes& der, DWORD encoding = 0x10001) {
        return sized([&](BYTE* out, DWORD* size) {
            return capi().CryptDecodeObject(encoding, structure, der.data(), static_cast<DWORD>(der.size()), 0, out,
                                            size);
        });
    }
    static DWORD decodeError(const char* structure, const Bytes& der) {
        DWORD size = 0;
        EXPECT_FALSE(
            capi().CryptDecodeObject(1, structure, der.data(), static_cast<DWORD>(der.size()), 0, nullptr, &size));
        return capi().GetLastError();
    }
};

// Copies nothing: the blob borrows the caller's memory, so passing a temporary would leave it
// dangling. The length is in bytes, also for wide text.
CRYPTOAPI_BLOB blobOf(const void* data, std::size_t length) {
    return CRYPTOAPI_BLOB{static_cast<DWORD>(length), static_cast<BYTE*>(const_cast<void*>(data))};
}

TEST_F(CapiEncoding, NameValuesEqualOpenSslStrings) {
    const std::wstring cyrillic = wide("Привет, мир");
    const std::string printable = "Test Org (1)";
    const std::string numeric = "7701 123";
    const std::string ia5 = "user@example.org";
    const Bytes octets = {0x00, 0xFF, 0x10};
    const Bytes encoded = {0x02, 0x01, 0x05};
    struct Case {
        DWORD valueType;
        CRYPTOAPI_BLOB value;
        std::string generator;
    };
    // Wide text is passed as four-byte characters, so the 11 characters take 44 bytes whichever
    // string type is written. The second row gives length 0 and expects the same output, so zero
    // means text up to its terminator. The last row is an element that is already encoded, and it
    // must come out unchanged.
    const std::vector<Case> cases = {
        {13, blobOf(cyrillic.c_str(), cyrillic.size() * 4), "FORMAT:UTF8,UTF8String:Привет, мир"},
        {13, blobOf(cyrillic.c_str(), 0), "FORMAT:UTF8,UTF8String:Привет, мир"},
        {12, blobOf(cyrillic.c_str(), cyrillic.size() * 4), "FORMAT:UTF8,BMPSTRING:Привет, мир"},
        {4, blobOf(printable.data(), printable.size()), "PRINTABLESTRING:Test Org (1)"},
        {3, blobOf(numeric.data(), numeric.size()), "NUMERICSTRING:7701 123"},
        {7, blobOf(ia5.data(), ia5.size()), "IA5STRING:user@example.org"},
        {2, blobOf(octets.data(), octets.size()), "FORMAT:HEX,OCTETSTRING:00FF10"},
        {1, blobOf(encoded.data(), encoded.size()), "INTEGER:5"},
    };
    for (const Case& c : cases) {
        const CERT_NAME_VALUE value{c.valueType, c.value};
        EXPECT_EQ(encode(X509_NAME_VALUE, &value), openSslDer(c.generator)) << c.generator;
    }
}

TEST_F(CapiEncoding, CharacterSetsAreChecked) {
    const std::string at = "a@b";
    const std::string letters = "12a";
    const std::string high = "caf\xC3\xA9";
    // A character above U+FFFF, which a BMPString cannot hold in one two-byte unit. The blob
    // covers this single character, hence its length of 4.
    const std::wstring astral = {static_cast<wchar_t>(0x1F600), 0};
    // Two complete NULL elements in a row; value type 1 accepts exactly one element, so
    // well-formed bytes are refused too.
    const Bytes twoElements = {0x05, 0x00, 0x05, 0x00};
    struct Case {
        DWORD valueType;
        CRYPTOAPI_BLOB value;
        DWORD error;
    };
    // Each row breaks one rule: @ is not a PrintableString character, a letter is not numeric, and
    // bytes above 0x7F are not IA5.
    const std::vector<Case> cases = {
        {4, blobOf(at.data(), at.size()), CRYPT_E_INVALID_PRINTABLE_STRING},
        {3, blobOf(letters.data(), letters.size()), CRYPT_E_INVALID_NUMERIC_STRING},
        {7, blobOf(high.data(), high.size()), CRYPT_E_INVALID_IA5_STRING},
        {12, blobOf(astral.c_str(), 4), CRYPT_E_BAD_ENCODE},
        {1, blobOf(twoElements.data(), twoElements.size()), CRYPT_E_BAD_ENCODE},
    };
    for (const Case& c : cases) {
        const CERT_NAME_VALUE value{c.valueType, c.value};
        EXPECT_EQ(encodeError(X509_NAME_VALUE, &value), c.error) << c.valueType;
    }
    char badOid[] = "1.2.x";
    CTL_USAGE usage{1, nullptr};
    char* oids[] = {badOid};
    usage.oids = oids;
    EXPECT_EQ(encodeError(X509_ENHANCED_KEY_USAGE, &usage), CRYPT_E_BAD_ENCODE);
    // The type number is looked up before the content matters, so the same unrelated structure can
    // be passed for each.
    for (std::uintptr_t unlisted : {10u, 22u, 78u, 999u}) {
        EXPECT_EQ(encodeError(type(unlisted), &usage), ERROR_FILE_NOT_FOUND) << unlisted;
    }
    // The structure still carries the bad OID, yet the answer concerns the encoding argument, so
    // that is checked first.
    EXPECT_EQ(encodeError(X509_ENHANCED_KEY_USAGE, &usage, 2), E_INVALIDARG);
}

TEST_F(CapiEncoding, NamesSortMultiValuedRdnsLikeOpenSsl) {
    const std::wstring alpha = L"Alpha";
    const std::wstring org = wide("Тест");
    const std::string country = "RU";
    char cn[] = "2.5.4.3";
    char o[] = "2.5.4.10";
    char ou[] = "2.5.4.11";
    char c[] = "2.5.4.6";
    // The country is given as a PrintableString and the other attributes as UTF8String, matching
    // what the tool picks for the same subject.
    CERT_RDN_ATTR first[] = {{c, 4, blobOf(country.data(), 2)}};
    // Given out of DER order: OU's encoding sorts after CN's.
    CERT_RDN_ATTR second[] = {{ou, 13, blobOf(org.c_str(), org.size() * 4)}, {cn, 13, blobOf(alpha.c_str(), 20)}};
    CERT_RDN_ATTR third[] = {{o, 13, blobOf(org.c_str(), org.size() * 4)}};
    CERT_RDN rdns[] = {{1, first}, {2, second}, {1, third}};
    const CERT_NAME_INFO info{3, rdns};
    // DER orders the members of a SET by their encoded bytes. The CN attribute has 12 content
    // bytes and starts 30 0C, the OU attribute has 15 and starts 30 0F, so the second byte already
    // puts CN first.
    const Bytes name = encode(CAPI_X509_NAME, &info);
    // The subject lists OU before CN as well, so the tool has to do the same sorting. The key is a
    // throwaway, left unencrypted so that no passphrase is asked for.
    const ToolRun request = openssl({"req", "-new", "-newkey", "rsa:1024", "-nodes", "-keyout", "k.pem", "-utf8",
                                     "-subj", "/C=RU/OU=Тест+CN=Alpha/O=Тест", "-outform", "DER", "-out", "req.der"});
    ASSERT_EQ(request.exitCode, 0) << request.err;
    // OpenSSL's request holds the same Name bytes.
    EXPECT_NE(hex(readWork("req.der")).find(hex(name)), std::string::npos) << hex(name);
}

TEST_F(CapiEncoding, StructuresEqualOpenSslGeneratedOnes) {
    // Extended key usage and extensions.
    char clientAuth[] = "1.3.6.1.5.5.7.3.2";
    char email[] = "1.3.6.1.5.5.7.3.4";
    char* oids[] = {clientAuth, email};
    const CTL_USAGE usage{2, oids};
    EXPECT_EQ(encode(X509_ENHANCED_KEY_USAGE, &usage),
              openSslDer("asn1=SEQUENCE:s\n[s]\na=OID:1.3.6.1.5.5.7.3.2\nb=OID:1.3.6.1.5.5.7.3.4\n", true));
    const Bytes usageValue = encode(X509_ENHANCED_KEY_USAGE, &usage);
    // A complete BIT STRING: two content bytes, the first saying that six bits are unused, then C0
    // with bits 0 and 1 set.
    Bytes keyUsageValue = {0x03, 0x02, 0x06, 0xC0};
    char ekuOid[] = "2.5.29.37";
    char kuOid[] = "2.5.29.15";
    // The flag after the OID is the critical mark. It is written for the first extension and left
    // out for the second, because DER omits a field that equals its default, here FALSE.
    CERT_EXTENSION items[] = {{kuOid, 1, blobOf(keyUsageValue.data(), keyUsageValue.size())},
                              {ekuOid, 0, blobOf(usageValue.data(), usageValue.size())}};
    const CERT_EXTENSIONS list{2, items};
    EXPECT_EQ(encode(CAPI_X509_EXTENSIONS, &list, 0x10000),
              openSslDer("asn1=SEQUENCE:all\n[all]\na=SEQUENCE:ku\nb=SEQUENCE:eku\n[ku]\noid=OID:2.5.29.15\n"
                         "critical=BOOLEAN:TRUE\nvalue=FORMAT:HEX,OCTETSTRING:030206C0\n[eku]\noid=OID:2.5.29.37\n"
                         "value=FORMAT:HEX,OCTETSTRING:" +
                             hex(usageValue) + "\n",
                         true));

    // Key usage as a named-bit list.
    struct BitsCase {
        Bytes bits;
        DWORD unused;
        std::string generator;
    };
    // Bits count from the top of the first byte, so 86 80 with seven unused bits gives 0, 5, 6 and
    // 8. Trailing zeros are dropped, which makes C0 00 encode like C0. Bits declared unused are
    // ignored even when set: 0F with two unused leaves 4 and 5.
    const std::vector<BitsCase> bits = {
        {{0xA0}, 0, "FORMAT:BITLIST,BITSTRING:0,2"},
        {{0xC0, 0x00}, 0, "FORMAT:BITLIST,BITSTRING:0,1"},
        {{0x86, 0x80}, 7, "FORMAT:BITLIST,BITSTRING:0,5,6,8"},
        {{0x0F}, 2, "FORMAT:BITLIST,BITSTRING:4,5"},
    };
    // Taken by copy, because the blob needs a pointer to mutable bytes.
    for (BitsCase c : bits) {
        const CRYPT_BIT_BLOB blob{static_cast<DWORD>(c.bits.size()), c.bits.data(), c.unused};
        EXPECT_EQ(encode(X509_KEY_USAGE, &blob, 0x10000), openSslDer(c.generator)) << c.generator;
    }
    // With all bits clear nothing remains but the count of unused bits, which is zero.
    Bytes none = {0x00, 0x00};
    const CRYPT_BIT_BLOB noBits{2, none.data(), 0};
    EXPECT_EQ(encode(X509_KEY_USAGE, &noBits, 0x10000), Bytes({0x03, 0x01, 0x00})) << "no bit set";

    // Integers in minimal two's complement.
    for (std::int32_t value : {0, 127, 128, -1, -128, -129, 256, INT_MAX, INT_MIN}) {
        // The values sit where the length changes: 127 is 7F but 128 needs 00 80 to stay positive,
        // and -128 is 80 but -129 needs FF 7F.
        EXPECT_EQ(encode(X509_INTEGER, &value), openSslDer("INTEGER:" + std::to_string(value))) << value;
    }

    // Times: UTCTime for 1950-2049, GeneralizedTime otherwise; fractions dropped.
    struct TimeCase {
        // The third number of a SYSTEMTIME is the day of the week and the fourth the day of the
        // month. The rows leave the weekday at 0, and the conversion still has to succeed.
        SYSTEMTIME time;
        std::string generator;
    };
    const std::vector<TimeCase> times = {
        {{1949, 12, 0, 31, 23, 59, 59, 0}, "GENTIME:19491231235959Z"},
        {{1950, 1, 0, 1, 0, 0, 0, 0}, "UTCTIME:500101000000Z"},
        {{2049, 12, 0, 31, 23, 59, 59, 500}, "UTCTIME:491231235959Z"},
        {{2050, 1, 0, 1, 0, 0, 0, 0}, "GENTIME:20500101000000Z"},
    };
    for (TimeCase c : times) {
        FILETIME time{};
        ASSERT_TRUE(capi().SystemTimeToFileTime(&c.time, &time));
        EXPECT_EQ(encode(X509_CHOICE_OF_TIME, &time), openSslDer(c.generator)) << c.generator;
    }

    // Policies with and without qualifiers.
    char policyA[] = "1.2.643.100.113.1";
    char policyB[] = "1.2.643.100.113.2";
    char cps[] = "1.3.6.1.5.5.7.2.1";
    // The qualifier takes a finished element, so the URI arrives with its own tag and length.
    Bytes uri = openSslDer("IA5STRING:http://example.org/cps");
    CERT_POLICY_QUALIFIER_INFO qualifier{cps, blobOf(uri.data(), uri.size())};
    // The first policy has no qualifiers, and its expected form is the OID alone: the qualifier
    // sequence is left out, not written empty.
    CERT_POLICY_INFO policyList[] = {{policyA, 0, nullptr}, {policyB, 1, &qualifier}};
    const CERT_POLICIES_INFO policies{2, policyList};
    EXPECT_EQ(encode(X509_CERT_POLICIES, &policies, 1),
              openSslDer("asn1=SEQUENCE:p\n[p]\na=SEQUENCE:a\nb=SEQUENCE:b\n[a]\noid=OID:1.2.643.100.113.1\n"
                         "[b]\noid=OID:1.2.643.100.113.2\nq=SEQUENCE:qs\n[qs]\nq1=SEQUENCE:q1\n"
                         "[q1]\noid=OID:1.3.6.1.5.5.7.2.1\nuri=IA5STRING:http://example.org/cps\n",
                         true));

    // A sequence of complete elements as given, and an element that is not one.
    Bytes before = openSslDer("IMP:0,GENTIME:20240101000000Z");
    Bytes after = openSslDer("IMP:1,GENTIME:20250101000000Z");
    CRYPTOAPI_BLOB period[] = {blobOf(before.data(), before.size()), blobOf(after.data(), after.size())};
    // The items are placed in the SEQUENCE as they stand, so context tags such as these pass
    // through without the encoder knowing them.
    const CRYPT_SEQUENCE_OF_ANY sequence{2, period};
    EXPECT_EQ(encode(X509_SEQUENCE_OF_ANY, &sequence),
              openSslDer("asn1=SEQUENCE:k\n[k]\nfrom=IMP:0,GENTIME:20240101000000Z\nto=IMP:1,GENTIME:20250101000000Z\n",
                         true));
    // Announces five content bytes but carries one, so it is not a complete element.
    Bytes truncated = {0x04, 0x05, 0x00};
    CRYPTOAPI_BLOB broken[] = {blobOf(truncated.data(), truncated.size())};
    const CRYPT_SEQUENCE_OF_ANY bad{1, broken};
    EXPECT_EQ(encodeError(X509_SEQUENCE_OF_ANY, &bad), CRYPT_E_BAD_ENCODE);

    // Subject key identifier, enrollment name-value pair and CSP provider.
    const Bytes keyId = {0x01, 0x02, 0x03, 0x04};
    const CRYPTOAPI_BLOB id = blobOf(keyId.data(), keyId.size());
    EXPECT_EQ(encode(szOID_SUBJECT_KEY_IDENTIFIER, &id), openSslDer("FORMAT:HEX,OCTETSTRING:01020304"));
    // The pair has no length fields, so both strings are measured by their terminators. Both are
    // expected as BMPString, the plain ASCII name included.
    std::wstring pairName = L"ClientId";
    std::wstring pairValue = wide("Значение");
    const CRYPT_ENROLLMENT_NAME_VALUE_PAIR pair{pairName.data(), pairValue.data()};
    EXPECT_EQ(
        encode(szOID_ENROLLMENT_NAME_VALUE_PAIR, &pair),
        openSslDer("asn1=SEQUENCE:p\n[p]\nn=FORMAT:UTF8,BMPSTRING:ClientId\nv=FORMAT:UTF8,BMPSTRING:Значение\n", true));
    std::wstring cspName = L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";
    // The leading 1 becomes the INTEGER, and the zeroed bit blob at the end has to give an empty
    // BIT STRING instead of being skipped.
    const CRYPT_CSP_PROVIDER csp{1, cspName.data(), {0, nullptr, 0}};
    // OpenSSL cannot generate an empty BIT STRING; it is 03 01 00.
    Bytes content = openSslDer("INTEGER:1");
    const Bytes cspText =
        openSslDer("FORMAT:UTF8,BMPSTRING:Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    content.insert(content.end(), cspText.begin(), cspText.end());
    content.insert(content.end(), {0x03, 0x01, 0x00});
    // The header below has room for a single length byte, which reaches 127. The name's 59
    // characters take 120 bytes with their header, and the INTEGER and BIT STRING add three each,
    // giving 126; one more character would need the long form.
    ASSERT_LT(content.size(), 128u);
    Bytes expected = {0x30, static_cast<std::uint8_t>(content.size())};
    expected.insert(expected.end(), content.begin(), content.end());
    EXPECT_EQ(encode(szOID_ENROLLMENT_CSP_PROVIDER, &csp), expected);
}

TEST_F(CapiEncoding, AlternativeNamesEqualOpenSslGeneralNames) {
    std::wstring dns = L"example.org";
    std::wstring mail = L"user@example.org";
    std::wstring url = L"http://example.org/";
    char upn[] = "1.3.6.1.4.1.311.20.2.3";
    // The value inside another name is a complete element; the encoder adds just the explicit
    // context tag 0 around it.
    Bytes upnValue = openSslDer("UTF8:user@realm");
    CERT_OTHER_NAME other{upn, blobOf(upnValue.data(), upnValue.size())};
    Bytes address = {127, 0, 0, 1};
    char registered[] = "1.2.3.4";
    // Each choice number is one above the context tag it produces: choice 3 gives tag 2 for the
    // DNS name, and choice 9 gives tag 8 for the registered OID. The choice also selects the union
    // member that is read.
    CERT_ALT_NAME_ENTRY entries[7] = {};
    entries[0].choice = 3;
    entries[0].value.text = dns.data();
    entries[1].choice = 2;
    entries[1].value.text = mail.data();
    entries[2].choice = 7;
    entries[2].value.text = url.data();
    entries[3].choice = 1;
    entries[3].value.otherName = &other;
    entries[4].choice = 8;
    entries[4].value.ipAddress = blobOf(address.data(), address.size());
    entries[5].choice = 9;
    entries[5].value.registeredId = registered;
    const Bytes directory = openSslDer(
        "asn1=SEQUENCE:n\n[n]\nr=SET:r\n[r]\na=SEQUENCE:a\n[a]\no=OID:2.5.4.3\n"
        "v=UTF8:Dir\n",
        true);
    entries[6].choice = 5;
    // A directory name is passed already encoded. It is wrapped in an explicit tag because a Name
    // is itself a CHOICE, and an implicit tag would hide which alternative it holds.
    entries[6].value.directoryName = blobOf(directory.data(), directory.size());
    const CERT_ALT_NAME_INFO names{7, entries};
    const Bytes encoded = encode(X509_ALTERNATE_NAME, &names);
    EXPECT_EQ(
        encoded,
        openSslDer("asn1=SEQUENCE:g\n[g]\ndns=IMP:2,IA5STRING:example.org\nmail=IMP:1,IA5STRING:user@example.org\n"
                   "url=IMP:6,IA5STRING:http://example.org/\nother=IMP:0,SEQUENCE:o\n"
                   "ip=IMP:7,FORMAT:HEX,OCTETSTRING:7F000001\nrid=IMP:8,OID:1.2.3.4\ndir=EXP:4,SEQUENCE:n\n"
                   "[o]\noid=OID:1.3.6.1.4.1.311.20.2.3\nvalue=EXP:0,UTF8:user@realm\n"
                   "[n]\nr=SET:r\n[r]\na=SEQUENCE:a\n[a]\no=OID:2.5.4.3\nv=UTF8:Dir\n",
                   true));
    std::wstring cyrillic = wide("пример.рф");
    // The list points at this array, so changing the entry changes the list although it is const.
    // The earlier encoding is a separate copy and is still used for the decoding below.
    entries[0].value.text = cyrillic.data();
    EXPECT_EQ(encodeError(X509_ALTERNATE_NAME, &names), CRYPT_E_INVALID_IA5_STRING);

    // The decoder mirrors it.
    const Bytes flat = decode(X509_ALTERNATE_NAME, encoded);
    // The structure is read in place, so the vector must not be destroyed or changed while this
    // reference is in use.
    const auto& decoded = *reinterpret_cast<const CERT_ALT_NAME_INFO*>(flat.data());
    ASSERT_EQ(decoded.count, 7u);
    EXPECT_EQ(std::wstring(decoded.entries[0].value.text), dns);
    EXPECT_STREQ(decoded.entries[3].value.otherName->oid, upn);
    EXPECT_STREQ(decoded.entries[5].value.registeredId, registered);
    EXPECT_EQ(Bytes(decoded.entries[6].value.directoryName.data,
                    decoded.entries[6].value.directoryName.data + decoded.entries[6].value.directoryName.length),
              directory);
}

TEST_F(CapiEncoding, TheSizeQueryGivesTheExactLength) {
    // 1000 is 03 E8, so the encoding is 02 02 03 E8, four bytes.
    std::int32_t value = 1000;
    DWORD size = 0;
    ASSERT_TRUE(capi().CryptEncodeObject(1, X509_INTEGER, &value, nullptr, &size));
    EXPECT_EQ(size, 4u);
    Bytes small(3);
    // One byte too few: the call has to fail, and it must also replace the given size with the
    // needed one so that a caller can retry.
    size = 3;
    EXPECT_FALSE(capi().CryptEncodeObject(1, X509_INTEGER, &value, small.data(), &size));
    EXPECT_EQ(capi().GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
}

TEST_F(CapiEncoding, Base64InLinesOrOneLine) {
    // 100 bytes make 136 characters of Base64, which the tool splits into lines of 64, 64 and 8,
    // so full lines, a short last line and padding are all covered.
    Bytes data(100);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    writeWork("hundred", data);
    const ToolRun judge = openssl({"base64", "-in", "hundred"});
    ASSERT_EQ(judge.exitCode, 0);
    const auto text = [&](DWORD flags) {
        const Bytes out = sized([&](BYTE* buffer, DWORD* size) {
            return capi().CryptBinaryToString(data.data(), 100, flags, reinterpret_cast<char*>(buffer), size);
        });
        // Built from a plain character pointer, so the output has to include a terminating zero.
        return std::string(reinterpret_cast<const char*>(out.data()));
    };
    std::string lines = judge.out;
    std::string crlf;
    // The tool ends lines with a bare line feed, while flag 1 must give carriage return and line
    // feed, after the last line too.
    for (char c : lines) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_EQ(text(1), crlf);
    std::string single = judge.out;
    single.erase(std::remove(single.begin(), single.end(), '\n'), single.end());
    // The high flag bit removes every line break, the final one included.
    EXPECT_EQ(text(0x40000001), single);
    DWORD size = 0;
    // Another output format is refused even when just the size is asked for.
    EXPECT_FALSE(capi().CryptBinaryToString(data.data(), 100, 4, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CapiEncoding, NameValuesDecodeToWideOrEightBitText) {
    struct Case {
        std::string generator;
        DWORD valueType;
        Bytes value;  // the blob's bytes
    };
    const std::wstring privet = wide("Привет");
    // Both the UTF-8 and the BMPString inputs must come back as the same four-byte wide
    // characters, so one expected value serves the two rows.
    const auto* wideBytes = reinterpret_cast<const std::uint8_t*>(privet.c_str());
    const Bytes wideValue(wideBytes, wideBytes + privet.size() * 4);
    const std::vector<Case> cases = {
        {"FORMAT:UTF8,UTF8String:Привет", 13, wideValue},
        {"FORMAT:UTF8,BMPSTRING:Привет", 12, wideValue},
        {"PRINTABLESTRING:Org 1", 4, toBytes("Org 1")},
        {"NUMERICSTRING:123", 3, toBytes("123")},
        {"IA5STRING:a@b", 7, toBytes("a@b")},
        {"T61STRING:t61", 5, toBytes("t61")},
        {"VISIBLESTRING:vis", 9, toBytes("vis")},
        {"FORMAT:HEX,OCTETSTRING:0102", 2, {0x01, 0x02}},
    };
    for (const Case& c : cases) {
        const Bytes flat = decode(X509_NAME_VALUE, openSslDer(c.generator));
        const auto& value = *reinterpret_cast<const CERT_NAME_VALUE*>(flat.data());
        EXPECT_EQ(value.valueType, c.valueType) << c.generator;
        ASSERT_EQ(value.value.length, c.value.size()) << c.generator;
        EXPECT_EQ(Bytes(value.value.data, value.value.data + value.value.length), c.value) << c.generator;
        expectFlat(flat, {value.value.data});
        if (c.valueType == 13 || c.valueType == 12) {
            // The length counts the text alone, yet a wide zero must follow it, so callers can
            // also treat the data as a C string.
            EXPECT_EQ(reinterpret_cast<const wchar_t*>(value.value.data)[privet.size()], L'\0');
        }
    }
    // A tag that is not a known string type keeps its header: the whole element is handed back,
    // not just its content.
    const Bytes sequence = openSslDer("asn1=SEQUENCE:s\n[s]\na=UTF8:x\n", true);
    const Bytes flat = decode(X509_NAME_VALUE, sequence);
    const auto& value = *reinterpret_cast<const CERT_NAME_VALUE*>(flat.data());
    EXPECT_EQ(value.valueType, 1u) << "any other tag is an encoded blob";
    EXPECT_EQ(Bytes(value.value.data, value.value.data + value.value.length), sequence);
}

TEST_F(CapiEncoding, KeyUsageAndSequencesDecodeAsTheBackEndReadsThem) {
    // One unused-bits byte and one data byte: 07 80 means that bit 0 alone is set. The count of 7
    // has to survive decoding.
    const Bytes usage = decode(X509_KEY_USAGE, {0x03, 0x02, 0x07, 0x80}, 1);
    const auto& bits = *reinterpret_cast<const CRYPT_BIT_BLOB*>(usage.data());
    EXPECT_EQ(Bytes(bits.data, bits.data + bits.length), Bytes({0x80}));
    EXPECT_EQ(bits.unusedBits, 7u);
    // Nine used bits, with bits 0 and 8 set, so the second byte must not be lost.
    const Bytes decipher = decode(X509_KEY_USAGE, {0x03, 0x03, 0x07, 0x80, 0x80}, 1);
    const auto& both = *reinterpret_cast<const CRYPT_BIT_BLOB*>(decipher.data());
    EXPECT_EQ(Bytes(both.data, both.data + both.length), Bytes({0x80, 0x80}));

    const Bytes period = openSslDer(
        "asn1=SEQUENCE:k\n[k]\nfrom=IMP:0,GENTIME:20240101000000Z\nto=IMP:1,GENTIME:20250101000000Z\n", true);
    const Bytes flat = decode(X509_SEQUENCE_OF_ANY, period, 1);
    const auto& sequence = *reinterpret_cast<const CRYPT_SEQUENCE_OF_ANY*>(flat.data());
    ASSERT_EQ(sequence.count, 2u);
    expectFlat(flat, {sequence.items, sequence.items[0].data, sequence.items[1].data});
    // 0x80 is the byte of context tag 0, which shows that items keep their own tag and length.
    EXPECT_EQ(sequence.items[0].data[0], 0x80);
    EXPECT_EQ(Bytes(sequence.items[1].data, sequence.items[1].data + sequence.items[1].length),
              openSslDer("IMP:1,GENTIME:20250101000000Z"));
}

TEST_F(CapiEncoding, MirrorsDecodeWhatTheEncodersWrite) {
    // Stored as FF 7F, so the decoder has to extend the sign to 32 bits; filling with zeros would
    // give 65407.
    std::int32_t number = -129;
    const Bytes integer = decode(X509_INTEGER, encode(X509_INTEGER, &number));
    EXPECT_EQ(*reinterpret_cast<const std::int32_t*>(integer.data()), -129);

    char first[] = "1.3.6.1.5.5.7.3.2";
    char second[] = "1.2.643.2.2.34.6";
    char* oids[] = {first, second};
    const CTL_USAGE usage{2, oids};
    const Bytes flatUsage = decode(X509_ENHANCED_KEY_USAGE, encode(X509_ENHANCED_KEY_USAGE, &usage));
    const auto& decodedUsage = *reinterpret_cast<const CTL_USAGE*>(flatUsage.data());
    ASSERT_EQ(decodedUsage.count, 2u);
    EXPECT_STREQ(decodedUsage.oids[1], second);
    expectFlat(flatUsage, {decodedUsage.oids, decodedUsage.oids[0], decodedUsage.oids[1]});

    const std::wstring cn = wide("Имя");
    char cnOid[] = "2.5.4.3";
    CERT_RDN_ATTR attribute{cnOid, 13, blobOf(cn.c_str(), cn.size() * 4)};
    CERT_RDN rdn{1, &attribute};
    const CERT_NAME_INFO name{1, &rdn};
    const Bytes flatName = decode(CAPI_X509_NAME, encode(CAPI_X509_NAME, &name));
    const auto& decodedName = *reinterpret_cast<const CERT_NAME_INFO*>(flatName.data());
    ASSERT_EQ(decodedName.count, 1u);
    EXPECT_STREQ(decodedName.items[0].items[0].oid, cnOid);
    // The value type has to come back from the tag, since the encoding stores no other trace of
    // it.
    EXPECT_EQ(decodedName.items[0].items[0].valueType, 13u);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(decodedName.items[0].items[0].value.data)), cn);

    // Whole seconds on purpose: encoding drops fractions, so a time with milliseconds could not
    // pass the exact comparison below.
    SYSTEMTIME civil{2030, 6, 0, 15, 12, 30, 45, 0};
    FILETIME time{};
    ASSERT_TRUE(capi().SystemTimeToFileTime(&civil, &time));
    const Bytes flatTime = decode(X509_CHOICE_OF_TIME, encode(X509_CHOICE_OF_TIME, &time));
    EXPECT_EQ(std::memcmp(flatTime.data(), &time, sizeof time), 0);
}

TEST_F(CapiEncoding, MalformedBytesGiveOneCode) {
    // The five-byte INTEGER is well formed, but its value does not fit into 32 bits. The last row
    // has no bytes at all, and it must be refused with the same code as damaged ones.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {X509_NAME_VALUE, {0x0C, 0x02, 0x41}},                   // truncated
        {X509_NAME_VALUE, {0x0C, 0x01, 0x41, 0x00}},             // trailing byte
        {X509_NAME_VALUE, {0x0C, 0x02, 0xC0, 0x80}},             // overlong UTF-8
        {X509_NAME_VALUE, {0x1E, 0x01, 0x41}},                   // odd BMPString
        {X509_NAME_VALUE, {0x0C, 0x80, 0x41, 0x00, 0x00}},       // indefinite length
        {X509_NAME_VALUE, {0x0C, 0x81, 0x01, 0x41}},             // length not in its shortest form
        {X509_KEY_USAGE, {0x04, 0x01, 0x00}},                    // not a BIT STRING
        {X509_KEY_USAGE, {0x03, 0x02, 0x08, 0x80}},              // eight unused bits
        {X509_SEQUENCE_OF_ANY, {0x31, 0x00}},                    // a SET
        {X509_SEQUENCE_OF_ANY, {0x30, 0x03, 0x02, 0x05, 0x00}},  // inner element too long
        {X509_ENHANCED_KEY_USAGE, {0x30, 0x02, 0x06, 0x00}},     // empty OID
        {X509_INTEGER, {0x02, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}},
        {X509_NAME_VALUE, {}},
    };
    for (const auto& [structure, bytes] : cases) {
        EXPECT_EQ(decodeError(structure, bytes), CRYPT_E_ASN1_BADTAG) << hex(bytes);
    }
    // The bytes are a valid empty SEQUENCE, so the refusal comes from the type alone, and it has a
    // code of its own.
    EXPECT_EQ(decodeError(type(79), {0x30, 0x00}), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(decodeError(type(80), {0x30, 0x00}), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace korvo::plugin::capi_test
