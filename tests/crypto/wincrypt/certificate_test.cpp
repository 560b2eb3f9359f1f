// CryptoAPI certificates over contexts of the stand-in, for certificates the stand-in issues with Cyrillic names and
// every extension the system reads. Each field is compared with OpenSSL's view of the same DER: the openssl tool
// where it prints the field, and the OpenSSL back end's certificate for the rest.
#include "wincrypt_backend_support.h"

#include "crypto_core/oid.h"
#include "process/crypto_exception.h"
#include "shared/base64.h"
#include "shared/converter.h"
#include "shared/hex.h"
#include "ssl/certificate.h"
#include "ssl/public_key.h"
#include "wincrypt/certificate.h"
#include "wincrypt/public_key.h"
#include "wincrypt/tools.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"

#include <testsupport/log_capture.h>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>

namespace korvo::plugin::wincrypt_test {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using capi_test::controlOk;
using Format = crypto::ICertificate::Format;

// The attributes a name record carries a value for.
const char* const nameAttributes[] = {
    oid::commonName, oid::surname, oid::givenName, oid::eMail,  oid::snils, oid::organizationName,
    oid::inn,        oid::kpp,     oid::ogrn,      oid::ogrnip, oid::title,
};

const std::string fullName =
    "2.5.4.3=Иванов Иван Иванович;2.5.4.4=Иванов;2.5.4.42=Иван Иванович;1.2.840.113549.1.9.1=ivanov@example.ru;"
    "1.2.643.100.3=12345678901;2.5.4.10=ООО \"Ромашка\";1.2.643.3.131.1.1=771234567890;"
    "1.2.643.3.61.502710.1.7=770101001;1.2.643.100.1=1027700000000;1.2.643.100.5=304770000000000;"
    "2.5.4.12=Генеральный директор;2.5.4.6=RU;2.5.4.7=Москва";

// The helpers need the certificate twice: as DER for the two back ends, and as a file with the
// same bytes in the work folder, where the openssl tool opens it by name. A test therefore writes
// the file before it calls expectOpenSslView.
class CertificateTest : public BackendTest {
protected:
    // What the openssl tool prints for one option of `x509 -noout`, the text after "<label>=".
    std::string printed(const std::string& file, const std::vector<std::string>& options, const std::string& label) {
        std::vector<std::string> args{"x509", "-inform", "DER", "-in", file, "-noout"};
        args.insert(args.end(), options.begin(), options.end());
        const capi_test::ToolRun run = openssl(args);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        const std::size_t start = run.out.find(label + "=");
        if (start == std::string::npos) {
            // The failure is recorded and an empty text returned, so the caller's comparison fails
            // too but the remaining fields are still checked.
            ADD_FAILURE() << label << " not printed: " << run.out;
            return std::string();
        }
        const std::size_t end = run.out.find('\n', start);
        // For "serial=8A12" and the label "serial", start is 0 and end is 11, so four characters
        // are taken from position 7. Without a closing newline the count becomes huge and substr
        // cuts it to the rest of the text.
        return run.out.substr(start + label.size() + 1, end - start - label.size() - 1);
    }

    // Every field of the CryptoAPI certificate against OpenSSL's view of its DER.
    void expectOpenSslView(const std::string& der, const std::string& file) {
        const wincrypt::Certificate certificate(der, Format::Der);
        const ssl::Certificate judge(der, Format::Der);
        SCOPED_TRACE(file);

        EXPECT_EQ(certificate.raw(), der);
        EXPECT_EQ(certificate.version(), judge.version());
        // X.509 counts versions from zero, so 2 stands for v3.
        EXPECT_EQ(certificate.version(), 2);
        // These options make the tool write names as the back end does: attribute types as dotted
        // OIDs and "; " between the parts. The tool prints UTF-8 while subject() and issuer()
        // answer in code page 1251, hence the conversion.
        const std::string nameOptions = "oid,sep_semi_plus_space,utf8";
        EXPECT_EQ(certificate.subject(),
                  converter::utf8_to_cp1251(printed(file, {"-subject", "-nameopt", nameOptions}, "subject")));
        EXPECT_EQ(certificate.issuer(),
                  converter::utf8_to_cp1251(printed(file, {"-issuer", "-nameopt", nameOptions}, "issuer")));

        // openssl prints the serial number big-endian without the sign octet the DER integer may carry.
        std::string serial = certificate.serialNumber();
        EXPECT_EQ(serial, judge.serialNumber());
        // The back end keeps the library's order, lowest byte first. For the serial 8A12 the bytes
        // 12 8A 00 turn into 00 8A 12, and dropping the leading "00" leaves the tool's "8A12". The
        // size check keeps a serial that is a single zero byte.
        std::reverse(serial.begin(), serial.end());
        std::string serialHex = hex::encode(serial, "", false);
        if (serialHex.size() > 2 && serialHex.compare(0, 2, "00") == 0) {
            serialHex.erase(0, 2);
        }
        EXPECT_EQ(serialHex, printed(file, {"-serial"}, "serial"));

        const auto thumbprint = certificate.thumbprint();
        // A failed ASSERT leaves only this helper, so the calling test goes on with its next
        // certificate.
        ASSERT_TRUE(thumbprint);
        // A SHA-1 digest has 20 bytes; the tool prints it as hex pairs joined by colons.
        EXPECT_EQ(thumbprint->size(), 20u);
        EXPECT_EQ(hex::encode(*thumbprint, ":", false), printed(file, {"-fingerprint", "-sha1"}, "sha1 Fingerprint"));
        EXPECT_EQ(thumbprint, judge.thumbprint());

        EXPECT_EQ(certificate.notBefore(), judge.notBefore());
        EXPECT_EQ(certificate.notAfter(), judge.notAfter());
        EXPECT_EQ(certificate.signatureAlgorithm(), judge.signatureAlgorithm());
        EXPECT_EQ(certificate.hashAlgorithm(), judge.hashAlgorithm());
        const auto key = certificate.publicKey();
        ASSERT_TRUE(key);
        EXPECT_EQ(key->algObjId(), judge.publicKey()->algObjId());
        EXPECT_EQ(key->algParams(), judge.publicKey()->algParams());
        EXPECT_EQ(key->key(), judge.publicKey()->key());

        for (const bool issuer : {false, true}) {
            const auto names = issuer ? certificate.issuerNameInfo() : certificate.subjectNameInfo();
            const auto expected = issuer ? judge.issuerNameInfo() : judge.subjectNameInfo();
            for (const char* attribute : nameAttributes) {
                const std::wstring key = converter::utf8_to_utf16(attribute);
                // The CryptoAPI record has a value for each of these attributes, an empty one when
                // the name lacks it.
                ASSERT_TRUE(names.get_value(key)) << attribute << ": every attribute read carries a value";
                // The OpenSSL record may leave an absent attribute without a value, so value_or
                // turns that into the empty text expected here.
                EXPECT_EQ(*names.get_value(key), expected.get_value(key).value_or(std::wstring())) << attribute;
            }
        }

        EXPECT_EQ(certificate.keyUsage(), judge.keyUsage());
        EXPECT_EQ(certificate.enhancedKeyUsage(), judge.enhancedKeyUsage());
        EXPECT_EQ(certificate.subjectSignTool(), judge.subjectSignTool());
        EXPECT_EQ(certificate.issuerSignTool(), judge.issuerSignTool());
        EXPECT_EQ(certificate.privateKeyNotBefore(), judge.privateKeyNotBefore());
        EXPECT_EQ(certificate.privateKeyNotAfter(), judge.privateKeyNotAfter());
        // A certificate answers with itself for its own back end and with null for the other two,
        // which is how callers find out what they hold.
        EXPECT_EQ(certificate.asWincrypt(), &certificate);
        EXPECT_EQ(certificate.asSsl(), nullptr);
        EXPECT_EQ(certificate.asCryptoki(), nullptr);
    }
};

TEST_F(CertificateTest, IssuedCertificatesReadAsOpenSslReadsThem) {
    // One container for each key type used below. They have to exist before the issue commands
    // refer to them by type and name.
    makeContainer(PROV_GOST_2012_256, "Issuer");
    makeContainer(PROV_GOST_2012_512, "Strong");
    makeContainer(PROV_GOST_2001_DH, "Old");
    struct Row {
        std::string file;
        std::string command;
    };
    const Row rows[] = {
        // A self-signed authority with every extension the system reads and a serial whose DER needs a sign octet.
        {"full.der",
         "container.issue type=80 name=Issuer self=1 ca=1 store=1 serial=8A12 subject=" + encoded(fullName) +
             " key-usage=c6 eku=1.3.6.1.5.5.7.3.2;1.3.6.1.5.5.7.3.4;1.2.643.2.2.34.6"
             " subject-means=" +
             encoded("СКЗИ \"КриптоПро CSP\" версия 5.0") +
             " issuer-means=" + encoded("ПАК \"Удостоверяющий центр\";СКЗИ \"Сигнал\";Сертификат 1;Сертификат 2") +
             " key-period=20240101000000Z;20250630120000Z"
             " not-before=20240101000000Z not-after=20300101000000Z"},
        // Issued by it: a one-byte serial, decipher-only, no other extension of the system's.
        {"small.der",
         "container.issue type=81 name=Strong issuer-type=80 issuer-name=Issuer serial=01 key-usage=8080"
         " subject=" +
             encoded("CN=Пользователь;O=Тест")},
        // A 16-byte serial on a GOST 2001 key, without any optional extension.
        {"plain.der",
         "container.issue type=75 name=Old self=1 serial=0102030405060708090A0B0C0D0E0F10 subject=CN=Plain"},
    };
    // The rows run in order because small.der is issued by the authority that full.der sets up.
    for (const Row& row : rows) {
        const std::string der = controlOk(row.command);
        // Written first, since the openssl tool reads the certificate from this file.
        writeWork(row.file, capi_test::toBytes(der));
        expectOpenSslView(der, row.file);
    }

    const wincrypt::Certificate full(controlOk("container.issue type=80 name=Issuer self=1 serial=8A12 subject=" +
                                               encoded(fullName) + " key-usage=c6 subject-means=X"));
    // The byte 8A has its top bit set, so the DER integer is 00 8A 12; in the library's order that
    // reads 12 8A 00.
    EXPECT_EQ(full.serialNumber(), std::string("\x12\x8A\x00", 3)) << "the library's order, sign octet included";
    // 0xC6 is 0x80 + 0x40 + 0x04 + 0x02: digital signature, non-repudiation, certificate signing
    // and CRL signing.
    EXPECT_EQ(full.keyUsage(), std::uint16_t(0xC6));
    const auto subject = full.subjectNameInfo();
    EXPECT_EQ(subject.get_value(oid::organizationNameW), std::wstring(L"ООО \"Ромашка\""));
    EXPECT_EQ(subject.get_value(oid::titleW), std::wstring(L"Генеральный директор"));
    EXPECT_EQ(subject.get_value(L"2.5.4.7"), boost::none) << "attributes outside the eleven keep no value";
    // The library's texts end in a null character, which must not become part of the returned
    // string.
    EXPECT_EQ(full.subject().find('\0'), std::string::npos);
    EXPECT_EQ(converter::cp1251_to_utf8(full.subject()).rfind("2.5.4.3=Иванов Иван Иванович; 2.5.4.4=Иванов; ", 0), 0u);

    const wincrypt::Certificate small(capi_test::toString(readWork("small.der")));
    EXPECT_EQ(small.serialNumber(), std::string("\x01", 1)) << "a one-byte serial is a serial";
    // Decipher-only is the ninth usage bit, so it lands in a second byte and the value needs all
    // 16 bits.
    EXPECT_EQ(small.keyUsage(), std::uint16_t(0x8080));
    EXPECT_EQ(small.subjectNameInfo().get_value(oid::eMailW), std::wstring()) << "absent: an empty text";
    // The issuer name of small.der is the subject of full.der, so the e-mail missing from one name
    // record is present in the other.
    EXPECT_EQ(small.issuerNameInfo().get_value(oid::eMailW), std::wstring(L"ivanov@example.ru"));
    // The certificate holds a 512-bit key but is issued from a 256-bit container, so the hash
    // algorithm reported here goes with the certificate's own key and not with its issuer's.
    EXPECT_EQ(small.hashAlgorithm(), oid::cpGostR3411_12_512);

    const wincrypt::Certificate full2(capi_test::toString(readWork("full.der")));
    EXPECT_EQ(full2.subjectSignTool(), std::wstring(L"СКЗИ \"КриптоПро CSP\" версия 5.0"));
    ASSERT_TRUE(full2.issuerSignTool());
    // Only one part of the combined text is looked for here; the whole text has already been
    // compared with the OpenSSL back end.
    EXPECT_NE(full2.issuerSignTool()->find(L"ПАК \"Удостоверяющий центр\""), std::wstring::npos);
    EXPECT_EQ(full2.privateKeyNotBefore(), time_from_string("2024-01-01 00:00:00"));
    EXPECT_EQ(full2.privateKeyNotAfter(), time_from_string("2025-06-30 12:00:00"));
    // A vector comparison, so the order of the issue command has to be kept as well.
    EXPECT_EQ(full2.enhancedKeyUsage(),
              (std::vector<std::string>{"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4", "1.2.643.2.2.34.6"}));

    const wincrypt::Certificate plain(capi_test::toString(readWork("plain.der")));
    // The first byte is 01, whose top bit is clear, so there is no sign octet and 16 bytes stay
    // 16.
    EXPECT_EQ(plain.serialNumber().size(), 16u);
    // Absent single extensions answer none, while the absent usage list answers an empty vector.
    EXPECT_EQ(plain.keyUsage(), boost::none);
    EXPECT_EQ(plain.subjectSignTool(), boost::none);
    EXPECT_EQ(plain.issuerSignTool(), boost::none);
    EXPECT_EQ(plain.privateKeyNotBefore(), boost::none);
    EXPECT_TRUE(plain.enhancedKeyUsage().empty());
    EXPECT_EQ(plain.hashAlgorithm(), oid::cpGostR3411);
}

TEST_F(CertificateTest, DataIsReadAsPemOrDer) {
    makeContainer(PROV_GOST_2012_256, "Data");
    const std::string der = controlOk("container.issue type=80 name=Data self=1 subject=CN=Data");
    const std::string pem =
        "-----BEGIN CERTIFICATE-----\r\n" + base64::encode(der) + "\r\n-----END CERTIFICATE-----\r\n";
    // No format is passed in these first three calls, so the constructor has to find it from the
    // data.
    EXPECT_EQ(wincrypt::Certificate(pem).raw(), der) << "PEM chosen for a PEM text";
    EXPECT_EQ(wincrypt::Certificate(base64::encode(der)).raw(), der) << "and for a bare base64 body";
    EXPECT_EQ(wincrypt::Certificate(der).raw(), der) << "DER for binary data";
    EXPECT_EQ(wincrypt::Certificate(der, Format::Ber).raw(), der) << "every format but PEM is binary";

    // Empty input is refused as an application error in both formats. The failures below are of
    // other kinds: a crypto error for PEM without a body, and the library's own error for bytes it
    // cannot decode.
    for (const Format format : {Format::Pem, Format::Der}) {
        try {
            wincrypt::Certificate(std::string(), format);
            ADD_FAILURE() << "empty data accepted";
        } catch (const exception::ApplicationException& e) {
            EXPECT_EQ(e.code().value(), 20006);
        }
    }
    try {
        wincrypt::Certificate("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", Format::Pem);
        ADD_FAILURE() << "a PEM text without a body accepted";
    } catch (const crypto::exception::CryptoException& e) {
        EXPECT_EQ(e.code().value(), 30040);
    }
    try {
        // A well-formed SEQUENCE holding the INTEGER 5: valid DER, but no certificate. The
        // library's error code must come through unchanged, and the cast brings it to the signed
        // type of value().
        wincrypt::Certificate(std::string("\x30\x03\x02\x01\x05", 5), Format::Der);
        ADD_FAILURE() << "bytes that are no certificate accepted";
    } catch (const crypto::exception::SystemException& e) {
        EXPECT_EQ(e.code().value(), static_cast<int>(CRYPT_E_ASN1_BADTAG));
    }
}

TEST_F(CertificateTest, ACertificateWithoutContextHasEmptyFields) {
    // The cast selects the constructor that takes a context. Every getter below must cope with
    // null by answering its own kind of "nothing" instead of throwing.
    const wincrypt::Certificate none(static_cast<PCCERT_CONTEXT>(nullptr));
    EXPECT_EQ(none.context(), nullptr);
    EXPECT_EQ(none.raw(), "");
    EXPECT_EQ(none.subject(), "");
    EXPECT_EQ(none.issuer(), "");
    EXPECT_EQ(none.serialNumber(), "");
    EXPECT_EQ(none.version(), 0);
    EXPECT_EQ(none.hashAlgorithm(), "");
    EXPECT_EQ(none.signatureAlgorithm(), "");
    EXPECT_EQ(none.friendlyName(), "");
    EXPECT_FALSE(none.publicKey());
    EXPECT_TRUE(none.notBefore().is_not_a_date_time());
    EXPECT_TRUE(none.notAfter().is_not_a_date_time());
    EXPECT_EQ(none.keyUsage(), boost::none);
    EXPECT_EQ(none.subjectSignTool(), boost::none);
    EXPECT_EQ(none.privateKeyNotAfter(), boost::none);
    EXPECT_TRUE(none.enhancedKeyUsage().empty());
    EXPECT_EQ(none.thumbprint(), boost::none);
    EXPECT_EQ(none.container(), boost::none);
    const auto names = none.subjectNameInfo();
    // The record keeps its 18 keys even without a certificate, but none has a value. That differs
    // from a certificate lacking an attribute, where the value is an empty text.
    EXPECT_EQ(names.size(), 18u);
    EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](const auto& entry) { return !entry.second; }));
}

TEST_F(CertificateTest, FriendlyNameAndKeyLinkAreTheContextsProperties) {
    makeContainer(PROV_GOST_2012_256, "Linked");
    const wincrypt::Certificate certificate(controlOk("container.issue type=80 name=Linked self=1 subject=CN=Linked"));
    EXPECT_EQ(certificate.friendlyName(), "");
    // False means that nothing was written, so an existing name cannot be erased by passing an
    // empty one.
    EXPECT_FALSE(wincrypt::tools::setCertificateFriendlyName(certificate.context(), ""));
    EXPECT_EQ(certificate.friendlyName(), "") << "an empty name is never set";
    ASSERT_TRUE(wincrypt::tools::setCertificateFriendlyName(certificate.context(), "Подпись директора"));
    // The Cyrillic text has to survive being stored as a property of the context and read back.
    EXPECT_EQ(certificate.friendlyName(), "Подпись директора");

    EXPECT_EQ(certificate.container(), boost::none);
    const NamedProvider provider(PROV_GOST_2012_256, cryptoPro2012, boost::none);
    // Without a container name the link is refused before any property is set, as the next line
    // confirms.
    EXPECT_FALSE(certificate.link(provider, L""));
    EXPECT_EQ(certificate.container(), boost::none) << "an empty container links nothing";
    ASSERT_TRUE(certificate.link(provider, L"\\\\.\\STANDIN\\Linked"));
    EXPECT_EQ(certificate.container(), std::wstring(L"\\\\.\\STANDIN\\Linked"));
    // Reads the raw property, because container() shows only one of its fields. The record points
    // into this buffer, so property has to live as long as link is used.
    const Buffer property =
        wincrypt::CertGetCertificateContextPropertyEx(certificate.context(), CERT_KEY_PROV_INFO_PROP_ID);
    const auto* link = property.as<CRYPT_KEY_PROV_INFO>();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(std::wstring(link->provider), cryptoPro2012);
    EXPECT_EQ(link->providerType, PROV_GOST_2012_256);
    EXPECT_EQ(link->keySpec, AT_KEYEXCHANGE);
    EXPECT_EQ(link->paramCount, 0u);
}

TEST_F(CertificateTest, FieldsTheLibraryCannotReadAreEmpty) {
    makeContainer(PROV_GOST_2012_256, "Faults");
    const wincrypt::Certificate certificate(controlOk(
        "container.issue type=80 name=Faults self=1 subject=CN=Faults key-period=20240101000000Z;20250101000000Z"));
    testsupport::LogCapture log;
    // An armed fault hits one call and is then spent. The thumbprint takes two calls, one for the
    // size and one for the bytes, and this fault hits the first.
    controlOk("fail CryptHashCertificate error=0x80090020");
    EXPECT_EQ(certificate.thumbprint(), boost::none);
    controlOk("size CryptHashCertificate bytes=1");
    EXPECT_EQ(certificate.thumbprint(), boost::none);
    // skip=1 lets the size query pass, so the fault hits the call that fetches the bytes.
    controlOk("fail CryptHashCertificate error=0x80090020 skip=1");
    EXPECT_EQ(certificate.thumbprint(), boost::none) << "the read failing after the size query";
    // The log shows the error in decimal: 0x80090020 is 2148073504. The middle entry comes from
    // the size fault, where no error code is reported.
    EXPECT_EQ(log.texts("wincrypt: thumbprint: "),
              (std::vector<std::string>{"wincrypt: thumbprint: 2148073504", "wincrypt: thumbprint: size is 0",
                                        "wincrypt: thumbprint: 2148073504"}));
    // With all faults spent the same object gives a thumbprint again, so a failed read is not
    // remembered.
    EXPECT_EQ(certificate.thumbprint()->size(), 20u);

    controlOk("fail CryptDecodeObject error=0x8009310B when=34");
    EXPECT_EQ(certificate.privateKeyNotBefore(), boost::none);
    // An extension that cannot be decoded is reported to the caller as absent; this log entry is
    // the only sign that it was there.
    EXPECT_EQ(log.count(boost::log::trivial::info, "wincrypt: extension 2.5.29.16 can't decode object"), 1);
    EXPECT_EQ(certificate.privateKeyNotBefore(), time_from_string("2024-01-01 00:00:00"));

    // The subject behaves the same way: one failing conversion gives an empty text, and the next
    // call reads the name again.
    controlOk("fail CertNameToStrW error=0x80092004");
    EXPECT_EQ(certificate.subject(), "") << "a name the library cannot write";
    EXPECT_EQ(certificate.subject(), "2.5.4.3=Faults");
    controlOk("fail CertGetEnhancedKeyUsage error=0x8009310B");
    EXPECT_TRUE(certificate.enhancedKeyUsage().empty());
}

TEST_F(CertificateTest, APeriodWithOneEndGivesNeitherEnd) {
    // OpenSSL's own certificate with a period that names only its start, and a subject sign tool in an 8-bit type.
    ASSERT_EQ(openssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", "key.pem"}).exitCode,
              0);
    const capi_test::ToolRun made =
        openssl({"req", "-x509", "-new", "-key", "key.pem", "-subj", "/CN=One end", "-days", "30", "-outform", "DER",
                 "-out", "one.der", "-addext", "2.5.29.16=DER:3011800F32303234303130313030303030305A", "-addext",
                 "1.2.643.100.111=DER:13095072696E7461626C65"});
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::string der = capi_test::toString(readWork("one.der"));
    const wincrypt::Certificate certificate(der);
    const ssl::Certificate judge(der);
    // The start is present in the certificate but is dropped along with the missing end, so
    // callers see a period either whole or not at all.
    EXPECT_EQ(certificate.privateKeyNotBefore(), boost::none);
    EXPECT_EQ(certificate.privateKeyNotAfter(), boost::none);
    // The value is stored in an 8-bit string type and still has to come out as wide text, just as
    // in the OpenSSL back end.
    EXPECT_EQ(certificate.subjectSignTool(), std::wstring(L"Printable"));
    EXPECT_EQ(certificate.subjectSignTool(), judge.subjectSignTool());
    EXPECT_EQ(certificate.subject(), "2.5.4.3=One end");
}

TEST_F(CertificateTest, PublicKeysAreCopiedOutOfTheirRecord) {
    // A null record gives a key with three empty texts and no exception.
    const crypto::PublicKey none = wincrypt::toPublicKey(nullptr);
    EXPECT_EQ(none.algObjId(), "");
    EXPECT_EQ(none.algParams(), "");
    EXPECT_EQ(none.key(), "");

    char oid[] = "1.2.840.113549.1.1.1";
    BYTE key[] = {0x30, 0x03, 0x02, 0x01, 0x03};
    // Zero initialization leaves the algorithm's parameters empty, which is the case checked
    // below.
    CERT_PUBLIC_KEY_INFO info{};
    info.algorithm.oid = oid;
    // Five bytes, of which the last is said to have 3 unused bits. All five bytes are copied and
    // the bit count is not kept.
    info.publicKey = {sizeof key, key, 3};
    const crypto::PublicKey rsa = wincrypt::toPublicKey(&info);
    EXPECT_EQ(rsa.algObjId(), oid);
    EXPECT_EQ(rsa.algParams(), "") << "no parameters";
    EXPECT_EQ(rsa.key(), std::string(reinterpret_cast<const char*>(key), sizeof key)) << "unused bits dropped";

    // A container's exported key reads as the certificate issued for it does.
    makeContainer(PROV_GOST_2012_512, "Keyed");
    const wincrypt::Certificate certificate(controlOk("container.issue type=81 name=Keyed self=1 subject=CN=Keyed"));
    // Opens the container the certificate was issued from, so both sides of the comparison
    // describe one key pair.
    const wincrypt::HCRYPTPROV context(L"Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider", L"Keyed",
                                       PROV_GOST_2012_512, CRYPT_SILENT, nullptr);
    // The exported record lies inside this buffer, while toPublicKey copies the texts out of it,
    // so the resulting key does not depend on the buffer.
    const Buffer exported = wincrypt::tools::exportPublicKeyInfo(context.get());
    const crypto::PublicKey fromContainer = wincrypt::toPublicKey(exported.as<CERT_PUBLIC_KEY_INFO>());
    EXPECT_EQ(fromContainer.algObjId(), oid::cpGostR3410_12_512);
    EXPECT_FALSE(fromContainer.algParams().empty());
    EXPECT_EQ(fromContainer.algParams(), certificate.publicKey()->algParams());
    EXPECT_EQ(fromContainer.key(), certificate.publicKey()->key());
    // Equality of the whole object comes after its parts, so a failure above names the part that
    // differs.
    EXPECT_EQ(fromContainer, *certificate.publicKey());
    EXPECT_EQ(fromContainer, ssl::toPublicKey(ssl::Certificate(certificate.raw()).x509()))
        << "the OpenSSL back end reads the same three texts";
}

TEST_F(CertificateTest, SystemStoresListTheirCertificates) {
    // An empty store name lists nothing and is no error, unlike the unknown name further down.
    EXPECT_TRUE(wincrypt::CertEnumCertificatesInStoreEx("").empty());
    makeContainer(PROV_GOST_2012_256, "Stored");
    // Both certificates come from one container and differ in their subjects, so the listing has
    // to tell apart certificates with the same key.
    const std::string first = controlOk("container.issue type=80 name=Stored self=1 subject=CN=First");
    const std::string second = controlOk("container.issue type=80 name=Stored self=1 subject=CN=Second");
    controlOk("store.add store=my", first);
    controlOk("store.add store=my", second);
    // Collected in a set because the order in which a store lists its certificates does not matter
    // here.
    std::set<std::string> listed;
    for (const auto& certificate : wincrypt::CertEnumCertificatesInStoreEx("my")) {
        ASSERT_NE(certificate->asWincrypt(), nullptr);
        listed.insert(certificate->raw());
    }
    EXPECT_EQ(listed, (std::set<std::string>{first, second}));
    // The certificates went into "my" only, so another store must stay empty.
    EXPECT_TRUE(wincrypt::CertEnumCertificatesInStoreEx("root").empty());
    EXPECT_EQ(wincrypt::CertEnumCertificatesInStoreEx("My").size(), 2u) << "store names are case folded";
    // A name that is no system store never reaches the library; one the library refuses is its error.
    try {
        wincrypt::CertEnumCertificatesInStoreEx("../my");
        ADD_FAILURE() << "an unknown store listed";
    } catch (const crypto::exception::CryptoException& e) {
        EXPECT_EQ(e.code().value(), 30010);
    }
    // "ca" is an accepted name, so this call does reach the library, and its refusal surfaces as a
    // SystemException and not as code 30010.
    controlOk("fail CertOpenSystemStore error=0x80090020");
    EXPECT_THROW(wincrypt::CertEnumCertificatesInStoreEx("ca"), crypto::exception::SystemException);
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
