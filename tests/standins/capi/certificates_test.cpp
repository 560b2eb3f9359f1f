// Certificate contexts of issued and OpenSSL-made certificates: fields, names, thumbprints, extensions and
// properties, with `openssl x509` as the judge.
#include "key_helpers.h"

#include <testsupport/files.h>

#include <cstring>

namespace korvo::plugin::capi_test {
namespace {

// Pairs each certificate with a file: issue() returns the DER and also writes it to the work
// folder, create() parses those bytes through the library, and x509() has openssl read the file.
// The text helpers bring the library's wide strings into the UTF-8 that openssl prints.
class CapiCertificates : public CapiTest {
protected:
    // A certificate the stand-in issues, written to the work folder as <file>.
    Bytes issue(const std::string& command, const std::string& file) {
        // The output is the binary DER itself, carried in a string. A failed command marks the
        // test as failed, but its output is still written and returned.
        const ControlResult issued = control(command);
        EXPECT_EQ(issued.code, 0u) << command << ": " << issued.output;
        writeWork(file, toBytes(issued.output));
        return toBytes(issued.output);
    }
    // Runs openssl on a DER file in the work folder and returns the printed text without its final
    // newline, so it can be compared with a one-line literal. Empty output is passed through,
    // because there is no last character to remove.
    std::string x509(const std::string& file, const std::vector<std::string>& options) const {
        std::vector<std::string> args{"x509", "-inform", "DER", "-in", file, "-noout"};
        args.insert(args.end(), options.begin(), options.end());
        const ToolRun run = openssl(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out.empty() ? run.out : run.out.substr(0, run.out.size() - 1);
    }
    // Returns null on failure, with the reason in GetLastError. A context that is returned must be
    // freed by the test.
    static PCCERT_CONTEXT create(const Bytes& der) {
        return capi().CertCreateCertificateContext(0x10001, der.data(), static_cast<DWORD>(der.size()));
    }
    // Takes the blob by value because the API wants a pointer to a non-const blob. The first call
    // returns the length including the terminator, and the second must return the same number.
    static std::string nameText(CERT_NAME_BLOB name) {
        const DWORD count = capi().CertNameToStrW(0x10001, &name, 0x50000002, nullptr, 0);
        std::wstring text(count, L'\0');
        EXPECT_EQ(capi().CertNameToStrW(0x10001, &name, 0x50000002, text.data(), count), count);
        // Going through c_str() cuts the text at the terminator, which is counted in the buffer's
        // size. Without it the result would carry a trailing zero and differ from openssl's text.
        return narrow(std::wstring(text.c_str()));
    }
    // The reverse of wide() for code points up to 0xFFFF; there is no four-byte branch, so test
    // texts have to stay in that range. For 0x418 the two-byte branch gives 0xC0 | 0x10 = D0 and
    // 0x80 | 0x18 = 98.
    static std::string narrow(const std::wstring& text) {
        std::string out;
        for (wchar_t c : text) {
            const auto point = static_cast<char32_t>(c);
            if (point < 0x80) {
                out += static_cast<char>(point);
            } else if (point < 0x800) {
                out += static_cast<char>(0xC0 | (point >> 6));
                out += static_cast<char>(0x80 | (point & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (point >> 12));
                out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (point & 0x3F));
            }
        }
        return out;
    }
    // Reads the attribute with the given OID from the subject, or from the issuer when flags is 1.
    // An attribute that is not there gives the empty text, not an error.
    static std::string attribute(PCCERT_CONTEXT certificate, const char* oid, DWORD flags = 0) {
        // The API's parameter is a non-const pointer, hence the cast.
        char* parameter = const_cast<char*>(oid);
        const DWORD count = capi().CertGetNameStringW(certificate, 3, flags, parameter, nullptr, 0);
        std::wstring text(count, L'\0');
        EXPECT_EQ(capi().CertGetNameStringW(certificate, 3, flags, parameter, text.data(), count), count);
        return narrow(std::wstring(text.c_str()));
    }
};

// Issues one self-signed certificate per provider type and compares every field read here with a
// second source: openssl, the issued bytes or the key in the container.
TEST_F(CapiCertificates, IssuedCertificatesReadAsOpenSslReadsThem) {
    struct Case {
        DWORD type;
        std::string subject;  // percent-encoded for the command line
        std::string serial;
        std::string serialText;  // as openssl prints it
    };
    // The subjects cover different spellings: dotted OIDs, short names with Cyrillic values, two
    // attributes joined by "+" in one name part, and a space. The space is written %20 because
    // spaces separate the fields of the command. Serial 8A12 has its top bit set, which the other
    // two do not.
    const std::vector<Case> cases = {
        {80, "2.5.4.3=Alpha;2.5.4.10=Test", "8A12", "8A12"},
        {81,
         "CN=%D0%98%D0%B2%D0%B0%D0%BD%D0%BE%D0%B2;O=%D0%A2%D0%B5%D1%81%D1%82+OU=%D0%9E%D1%82%D0%B4%D0%B5%D0%BB;C=RU",
         "0102", "0102"},
        {75, "CN=Old%20Key;1.2.643.100.1=1027700132195", "05", "05"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "issued" + std::to_string(++index);
        const std::string file = name + ".der";
        // The container must exist before the issue command, which finds the key by this name and
        // type. Each case has its own name, so the cases do not share keys or files.
        makeContainer(c.type, name);
        const Bytes der = issue("container.issue type=" + std::to_string(c.type) + " name=" + name +
                                    " subject=" + c.subject + " serial=" + c.serial + " self=1",
                                file);
        const PCCERT_CONTEXT certificate = create(der);
        ASSERT_NE(certificate, nullptr) << std::hex << capi().GetLastError();
        const CERT_INFO& info = *certificate->info;
        EXPECT_EQ(Bytes(certificate->encoded, certificate->encoded + certificate->encodedLength), der);
        EXPECT_EQ(certificate->encodingType, 0x10001u);
        EXPECT_EQ(certificate->store, nullptr);
        // X.509 counts versions from zero, so 2 stands for a version 3 certificate.
        EXPECT_EQ(info.version, 2u);

        // The serial is held with its lowest byte first, so it is reversed into reading order. DER
        // puts a zero octet before 8A 12 to keep the number positive; the library stores 12 8A 00,
        // which reverses to 008A12, while openssl prints 8A12.
        std::string serial =
            hex(reversed(Bytes(info.serialNumber.data, info.serialNumber.data + info.serialNumber.length)));
        EXPECT_EQ(x509(file, {"-serial"}), "serial=" + c.serialText);
        if (c.serial == "8A12") {
            EXPECT_EQ(serial, "008A12") << "the sign octet stays, reversed";
        } else {
            EXPECT_EQ(serial, c.serialText);
        }

        // The thumbprint is obtained in two ways, by hashing the DER and by reading the context's
        // property 3. Both must agree with each other and with openssl's SHA-1 fingerprint.
        const Bytes thumbprint = sized([&](BYTE* out, DWORD* size) {
            return capi().CryptHashCertificate(0, 0x8004, 0, der.data(), static_cast<DWORD>(der.size()), out, size);
        });
        const Bytes property = sized([&](BYTE* out, DWORD* size) {
            return capi().CertGetCertificateContextProperty(certificate, 3, out, size);
        });
        EXPECT_EQ(property, thumbprint);
        std::string fingerprint;
        for (std::size_t i = 0; i < thumbprint.size(); ++i) {
            // Builds openssl's form, with colons between the bytes: AB, CD becomes "AB:CD". The
            // braces make a one-byte vector for hex().
            fingerprint += (i > 0 ? ":" : "") + hex({thumbprint[i]});
        }
        EXPECT_EQ(x509(file, {"-fingerprint", "-sha1"}), "sha1 Fingerprint=" + fingerprint);

        const std::string options = "oid,sep_semi_plus_space,utf8";
        EXPECT_EQ("subject=" + nameText(info.subject), x509(file, {"-subject", "-nameopt", options}));
        EXPECT_EQ("issuer=" + nameText(info.issuer), x509(file, {"-issuer", "-nameopt", options}));
        // The certificate is self-signed, so both names must have the same encoding, not just the
        // same printed text.
        EXPECT_EQ(Bytes(info.subject.data, info.subject.data + info.subject.length),
                  Bytes(info.issuer.data, info.issuer.data + info.issuer.length));

        const HCRYPTPROV context = acquire(name, "", c.type, CRYPT_SILENT);
        // The key exported from the container must be the one in the certificate. The buffer stays
        // in a named variable because the structure taken from it is read in the lines below.
        const Bytes flat = exportPublicKey(context, AT_KEYEXCHANGE);
        const CERT_PUBLIC_KEY_INFO& exported = publicKeyInfo(flat);
        EXPECT_STREQ(info.subjectPublicKeyInfo.algorithm.oid, exported.algorithm.oid);
        EXPECT_EQ(Bytes(info.subjectPublicKeyInfo.publicKey.data,
                        info.subjectPublicKeyInfo.publicKey.data + info.subjectPublicKeyInfo.publicKey.length),
                  Bytes(exported.publicKey.data, exported.publicKey.data + exported.publicKey.length));
        EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
        EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));
    }
}

// Checks single attributes, the handling of a short buffer and the validity times. The repeated O
// shows which of two equal attributes is returned.
TEST_F(CapiCertificates, AttributesAndTimesOfAName) {
    makeContainer(80, "Named");
    const Bytes der = issue(
        "container.issue type=80 name=Named subject=CN=%D0%98%D0%BC%D1%8F;O=First;O=Second "
        "not-before=20240102030405Z not-after=20340102030405Z",
        "named.der");
    const PCCERT_CONTEXT certificate = create(der);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(attribute(certificate, "2.5.4.3"), "Имя");
    EXPECT_EQ(attribute(certificate, "2.5.4.10"), "First") << "the first attribute in encoded order";
    EXPECT_EQ(attribute(certificate, "2.5.4.10", 1), "First") << "the issuer: the same self-signed name";
    EXPECT_EQ(attribute(certificate, "2.5.4.6"), "") << "no such attribute: the empty text";
    char cn[] = "2.5.4.3";
    // Three characters and the terminator, counted in characters and not in UTF-8 bytes.
    EXPECT_EQ(capi().CertGetNameStringW(certificate, 3, 0, cn, nullptr, 0), 4u);
    // Room for two characters and the terminator. The text is cut to fit, and the returned count
    // is 3, not the 4 that were needed. The "x" filling makes a missing terminator visible in the
    // next comparison.
    wchar_t small[3] = {L'x', L'x', L'x'};
    EXPECT_EQ(capi().CertGetNameStringW(certificate, 3, 0, cn, small, 3), 3u);
    EXPECT_EQ(std::wstring(small), wide("Им"));
    EXPECT_EQ(capi().CertGetNameStringW(certificate, 4, 0, cn, nullptr, 0), 1u) << "other name types: empty";

    // The third value is the day of the week, left at 0; the 2 after it is the day of the month.
    // The rest is 03:04:05 and no milliseconds, matching the not-before given to the command.
    SYSTEMTIME before{2024, 1, 0, 2, 3, 4, 5, 0};
    SYSTEMTIME after{2034, 1, 0, 2, 3, 4, 5, 0};
    FILETIME expectedBefore{};
    FILETIME expectedAfter{};
    ASSERT_TRUE(capi().SystemTimeToFileTime(&before, &expectedBefore));
    ASSERT_TRUE(capi().SystemTimeToFileTime(&after, &expectedAfter));
    // FILETIME has no comparison operator, so its bytes are compared.
    EXPECT_EQ(std::memcmp(&certificate->info->notBefore, &expectedBefore, sizeof(FILETIME)), 0);
    EXPECT_EQ(std::memcmp(&certificate->info->notAfter, &expectedAfter, sizeof(FILETIME)), 0);
    EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));

    // Values that are not strings read as "#" and their DER in hex.
    const Bytes name = {0x30, 0x0E, 0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03, 0x55, 0x04, 0x05, 0x02, 0x03, 0x01, 0x00, 0x01};
    // The blob only points at the bytes above, so they must outlive it. The cast is needed because
    // its data pointer is not const.
    CERT_NAME_BLOB blob{static_cast<DWORD>(name.size()), const_cast<BYTE*>(name.data())};
    // The text after "#" repeats the last five bytes of the input, 02 03 01 00 01, so the value's
    // tag and length are shown too.
    EXPECT_EQ(nameText(blob), "2.5.4.5=#0203010001");
    const Bytes garbage = {0x30, 0x05, 0x01};
    CERT_NAME_BLOB broken{static_cast<DWORD>(garbage.size()), const_cast<BYTE*>(garbage.data())};
    // The count is 1 for the terminator alone, so a failed decode cannot be told from an empty
    // text by this number.
    EXPECT_EQ(capi().CertNameToStrW(0x10001, &broken, 0x50000002, nullptr, 0), 1u) << "undecodable: the empty text";
}

// Follows the reference count of one context and then the refusals of create(). The count is 1
// after creation and 2 after the duplicate.
TEST_F(CapiCertificates, ContextsAreCountedAndChecked) {
    makeContainer(80, "Counted");
    const Bytes der = issue("container.issue type=80 name=Counted subject=CN=Counted", "counted.der");
    const PCCERT_CONTEXT certificate = create(der);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(capi().CertDuplicateCertificateContext(certificate), certificate);
    EXPECT_EQ(capi().CertDuplicateCertificateContext(nullptr), nullptr);
    // Two references, two frees: both succeed. The third call finds none left and must fail with
    // ERROR_INVALID_HANDLE, and so must a property read through the same pointer.
    EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));
    EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));
    EXPECT_FALSE(capi().CertFreeCertificateContext(certificate));
    EXPECT_EQ(capi().GetLastError(), ERROR_INVALID_HANDLE);
    // Null is accepted and counts as success, so cleanup code needs no check before the call.
    EXPECT_TRUE(capi().CertFreeCertificateContext(nullptr));
    DWORD size = 0;
    EXPECT_FALSE(capi().CertGetCertificateContextProperty(certificate, 3, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), ERROR_INVALID_HANDLE);

    // The DER must fill the input exactly. One byte too many and one byte too few are refused with
    // the same error.
    Bytes trailing = der;
    trailing.push_back(0);
    EXPECT_EQ(create(trailing), nullptr);
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_ASN1_BADTAG);
    EXPECT_EQ(create(Bytes(der.begin(), der.end() - 1)), nullptr);
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_ASN1_BADTAG);
    EXPECT_EQ(capi().CertCreateCertificateContext(0x10001, nullptr, 0), nullptr);
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    // The bytes are valid here, so the refusal can only come from the encoding type 2.
    EXPECT_EQ(capi().CertCreateCertificateContext(2, der.data(), static_cast<DWORD>(der.size())), nullptr);
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
}

// Uses a certificate made by openssl, so the extensions come from an independent encoder. Each one
// is found by its OID and decoded into a structure that is then read in place.
TEST_F(CapiCertificates, ExtensionsOfAnOpenSslCertificateDecodeToFlatResults) {
    // The sections [period] and [means] supply the members of the two SEQUENCE extensions. IMP:0
    // and IMP:1 replace the time's own tag with context tags 0 and 1, which is why the items below
    // begin with 0x80 and 0x81.
    testsupport::writeFile(
        work("extensions.cnf"),
        "[req]\ndistinguished_name=dn\nx509_extensions=ext\n[dn]\n[ext]\n"
        "keyUsage=critical,digitalSignature,decipherOnly\n"
        "extendedKeyUsage=clientAuth,emailProtection,1.2.643.2.2.34.6\n"
        "2.5.29.16=ASN1:SEQUENCE:period\n"
        "1.2.643.100.111=ASN1:FORMAT:UTF8,UTF8String:Средство подписи\n"
        "1.2.643.100.112=ASN1:SEQUENCE:means\n"
        "[period]\nfrom=IMP:0,GENTIME:20240101000000Z\nto=IMP:1,GENTIME:20250101000000Z\n"
        "[means]\na=FORMAT:UTF8,UTF8:Средство 1\nb=FORMAT:UTF8,UTF8:УЦ\nc=FORMAT:UTF8,UTF8:Сертификат 1\n"
        "d=FORMAT:UTF8,UTF8:Сертификат 2\n");
    // The option -nodes leaves the new key unencrypted, so openssl does not stop to ask for a
    // password.
    const ToolRun made =
        openssl({"req",        "-new",    "-x509",          "-newkey",        "gost2012_256", "-pkeyopt",
                 "paramset:A", "-nodes",  "-keyout",        "made.pem",       "-subj",        "/CN=OpenSSL made",
                 "-utf8",      "-config", "extensions.cnf", "-md_gost12_256", "-outform",     "DER",
                 "-out",       "made.der"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Bytes der = readWork("made.der");
    const PCCERT_CONTEXT certificate = create(der);
    ASSERT_NE(certificate, nullptr) << std::hex << capi().GetLastError();
    const CERT_INFO& info = *certificate->info;
    // Searches the extensions of this certificate only; info lives as long as the context, which
    // is freed at the end of the test.
    const auto find = [&](const char* oid) {
        return capi().CertFindExtension(oid, info.extensionCount, info.extensions);
    };
    // Decodes with the size asked first. The result is a structure whose pointers lead into the
    // same buffer, so the returned bytes must be kept in a variable as long as the structure is
    // read.
    const auto decoded = [&](const char* structure, const CERT_EXTENSION* extension) {
        return sized([&](BYTE* out, DWORD* size) {
            return capi().CryptDecodeObject(0x10001, structure, extension->value.data, extension->value.length, 0, out,
                                            size);
        });
    };

    const CERT_EXTENSION* keyUsage = find("2.5.29.15");
    ASSERT_NE(keyUsage, nullptr);
    EXPECT_TRUE(keyUsage->critical);
    const Bytes usage = decoded(X509_KEY_USAGE, keyUsage);
    const auto& bits = *reinterpret_cast<const CRYPT_BIT_BLOB*>(usage.data());
    // Bits are numbered from the top of the first byte. digitalSignature is bit 0 and gives 0x80,
    // decipherOnly is bit 8 and gives 0x80 in the second byte. Nine of sixteen bits are used,
    // which leaves 7 unused.
    EXPECT_EQ(Bytes(bits.data, bits.data + bits.length), Bytes({0x80, 0x80}));
    EXPECT_EQ(bits.unusedBits, 7u);

    const CERT_EXTENSION* means = find("1.2.643.100.111");
    ASSERT_NE(means, nullptr);
    const Bytes value = decoded(X509_NAME_VALUE, means);
    const auto& text = *reinterpret_cast<const CERT_NAME_VALUE*>(value.data());
    EXPECT_EQ(text.valueType, 13u);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(text.value.data)), wide("Средство подписи"));
    // The text has 16 characters of 4 bytes each, 64 in all. The length leaves out the terminator,
    // although the line above relies on one being there.
    EXPECT_EQ(text.value.length, 16u * 4);

    const CERT_EXTENSION* issuerMeans = find("1.2.643.100.112");
    ASSERT_NE(issuerMeans, nullptr);
    const Bytes four = decoded(X509_SEQUENCE_OF_ANY, issuerMeans);
    const auto& sequence = *reinterpret_cast<const CRYPT_SEQUENCE_OF_ANY*>(four.data());
    ASSERT_EQ(sequence.count, 4u);
    // Each item keeps its tag and length, so the first byte is 0x0C, the tag of a UTF8String.
    EXPECT_EQ(sequence.items[1].data[0], 0x0C);
    // The same extension read as a single name value. It is no string, so the decode succeeds but
    // reports type 1 instead of 13.
    const Bytes second = decoded(X509_NAME_VALUE, find("1.2.643.100.112"));
    EXPECT_EQ(reinterpret_cast<const CERT_NAME_VALUE*>(second.data())->valueType, 1u) << "a SEQUENCE stays encoded";

    const CERT_EXTENSION* period = find("2.5.29.16");
    ASSERT_NE(period, nullptr);
    const Bytes periodFlat = decoded(X509_SEQUENCE_OF_ANY, period);
    const auto& times = *reinterpret_cast<const CRYPT_SEQUENCE_OF_ANY*>(periodFlat.data());
    ASSERT_EQ(times.count, 2u);
    EXPECT_EQ(times.items[0].data[0], 0x80);
    EXPECT_EQ(times.items[1].data[0], 0x81);

    // A search without a match returns null and also sets the last error.
    EXPECT_EQ(find("1.2.3.4"), nullptr);
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_NOT_FOUND);

    // The usages come back in the order of the configuration file. The cast is needed because
    // sized() works with byte buffers.
    const Bytes usages = sized([&](BYTE* out, DWORD* size) {
        return capi().CertGetEnhancedKeyUsage(certificate, 0, reinterpret_cast<CERT_ENHKEY_USAGE*>(out), size);
    });
    const auto& list = *reinterpret_cast<const CERT_ENHKEY_USAGE*>(usages.data());
    ASSERT_EQ(list.count, 3u);
    EXPECT_STREQ(list.oids[0], "1.3.6.1.5.5.7.3.2");
    EXPECT_STREQ(list.oids[2], "1.2.643.2.2.34.6");
    // Hands the layout check each pointer of the result: the array of OIDs and the three strings
    // it leads to.
    expectFlat(usages, {list.oids, list.oids[0], list.oids[1], list.oids[2]});
    EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));
}

// Separates two cases that a caller must not mix up: without the extension any usage is allowed
// and the call succeeds, while an extension that cannot be decoded is an error.
TEST_F(CapiCertificates, EnhancedKeyUsageAbsentOrMalformed) {
    makeContainer(80, "Plain");
    const Bytes plain = issue("container.issue type=80 name=Plain subject=CN=Plain", "plain.der");
    const PCCERT_CONTEXT certificate = create(plain);
    // Clears the last error, so the CRYPT_E_NOT_FOUND checked below must have been set after this
    // point and is not left over from an earlier call.
    capi().SetLastError(0);
    CERT_ENHKEY_USAGE usage{};
    DWORD size = sizeof usage;
    // A buffer with room to spare lets one call give the answer, without asking for the size
    // first.
    Bytes buffer(64);
    size = static_cast<DWORD>(buffer.size());
    EXPECT_TRUE(
        capi().CertGetEnhancedKeyUsage(certificate, 0, reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data()), &size));
    EXPECT_EQ(reinterpret_cast<const CERT_ENHKEY_USAGE*>(buffer.data())->count, 0u);
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_NOT_FOUND) << "any usage: the success that sets the last error";
    EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));

    // The extension's value is the raw bytes 05 00, an ASN.1 NULL where a sequence of OIDs
    // belongs.
    testsupport::writeFile(work("broken.cnf"),
                           "[req]\ndistinguished_name=dn\nx509_extensions=ext\n[dn]\n[ext]\n"
                           "2.5.29.37=DER:0500\n");
    const ToolRun made = openssl({"req", "-new", "-x509", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-nodes",
                                  "-keyout", "broken.pem", "-subj", "/CN=Broken", "-config", "broken.cnf",
                                  "-md_gost12_256", "-outform", "DER", "-out", "broken.der"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const PCCERT_CONTEXT broken = create(readWork("broken.der"));
    // The certificate as a whole is still well formed, so it must load; the bad value matters only
    // when this extension is decoded.
    ASSERT_NE(broken, nullptr);
    // Even the question for the size fails, because the size depends on the decoded value.
    EXPECT_FALSE(capi().CertGetEnhancedKeyUsage(broken, 0, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_ASN1_BADTAG);
    EXPECT_TRUE(capi().CertFreeCertificateContext(broken));
}

// Sets, reads, removes and refuses properties on one context, then looks at a second context made
// from the same DER.
TEST_F(CapiCertificates, PropertiesOfAContextAreItsOwn) {
    makeContainer(80, "Props");
    const Bytes der = issue("container.issue type=80 name=Props subject=CN=Props", "props.der");
    const PCCERT_CONTEXT certificate = create(der);
    DWORD size = 0;
    EXPECT_FALSE(capi().CertGetCertificateContextProperty(certificate, 11, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_NOT_FOUND);

    const std::wstring friendly = wide("Моя подпись");
    // The length is in bytes and includes the terminator: 11 characters and one zero, times 4,
    // make 48.
    CRYPTOAPI_BLOB name{static_cast<DWORD>((friendly.size() + 1) * 4),
                        reinterpret_cast<BYTE*>(const_cast<wchar_t*>(friendly.c_str()))};
    ASSERT_TRUE(capi().CertSetCertificateContextProperty(certificate, 11, 0, &name));
    const Bytes read = sized([&](BYTE* out, DWORD* length) {
        return capi().CertGetCertificateContextProperty(certificate, 11, out, length);
    });
    EXPECT_EQ(read, Bytes(name.data, name.data + name.length)) << "the bytes exactly as set";

    std::wstring container = L"\\\\.\\STANDIN\\Props";
    std::wstring provider = wide("Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    BYTE parameterBytes[] = {9, 8, 7};
    CRYPT_KEY_PROV_PARAM parameter{42, parameterBytes, 3, 5};
    // The order is container, provider, type, flags, number of parameters, parameters and key
    // spec. The two 1s therefore differ in meaning: one parameter, and key spec 1.
    const CRYPT_KEY_PROV_INFO link{container.data(), provider.data(), 80, 0, 1, &parameter, 1};
    ASSERT_TRUE(capi().CertSetCertificateContextProperty(certificate, 2, 0, &link));
    const Bytes flat = sized([&](BYTE* out, DWORD* length) {
        return capi().CertGetCertificateContextProperty(certificate, 2, out, length);
    });
    // The structure read back is compared by content, field by field, since its pointers lead to
    // other memory than those in link.
    const auto& info = *reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(flat.data());
    EXPECT_EQ(std::wstring(info.container), container);
    EXPECT_EQ(std::wstring(info.provider), provider);
    EXPECT_EQ(info.providerType, 80u);
    EXPECT_EQ(info.keySpec, 1u);
    ASSERT_EQ(info.paramCount, 1u);
    EXPECT_EQ(info.params[0].param, 42u);
    EXPECT_EQ(info.params[0].flags, 5u);
    EXPECT_EQ(Bytes(info.params[0].data, info.params[0].data + info.params[0].length), Bytes({9, 8, 7}));
    // Both strings, the parameter array and the parameter's bytes are checked against the flat
    // buffer, including the pointer nested inside the array.
    expectFlat(flat, {info.container, info.provider, info.params, info.params[0].data});

    // Setting a property with null data removes it; reading it afterwards gives the same error as
    // before it was first set.
    ASSERT_TRUE(capi().CertSetCertificateContextProperty(certificate, 11, 0, nullptr));
    EXPECT_FALSE(capi().CertGetCertificateContextProperty(certificate, 11, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_NOT_FOUND);
    // A length of 4 with no data contradicts itself and must be refused. That differs from the
    // null blob pointer above, which is a valid request to remove.
    CRYPTOAPI_BLOB broken{4, nullptr};
    EXPECT_FALSE(capi().CertSetCertificateContextProperty(certificate, 11, 0, &broken));
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);

    // Another context of the same bytes has its own set.
    const PCCERT_CONTEXT other = create(der);
    // Property 2 is still set on the first context, so finding nothing here shows that properties
    // belong to the context and not to the certificate's bytes.
    EXPECT_FALSE(capi().CertGetCertificateContextProperty(other, 2, nullptr, &size));
    EXPECT_TRUE(capi().CertFreeCertificateContext(other));
    EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));
}

}  // namespace
}  // namespace korvo::plugin::capi_test
