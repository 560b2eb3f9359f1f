/*
 * Feeds certificate fixtures to ssl::Certificate and compares what it answers with a table of
 * expected values, or with results worked out separately through OpenSSL. The helpers turn a PEM
 * file into DER text, and that DER is the common starting point for the field, parsing,
 * re-encoding and fuzz tests. Two pieces of OpenSSL state outlive a single certificate: the error
 * queue, which several tests require to be empty after a refusal, and the default engine, which
 * GostEngine changes only for its own lifetime. The parsing tests pin error codes exactly, so
 * changing the reader's order of checks can fail them.
 */
#include "ssl/certificate.h"

#include "crypto_core/der_encoders.h"
#include "ssl/public_key.h"

#include "crypto_core/oid.h"
#include "crypto_core/public_key.h"
#include "process/crypto_exception.h"
#include "shared/base64.h"
#include "shared/converter.h"
#include "testsupport/der_edit.h"
#include "testsupport/files.h"

#include "../crypto_core/fake_crypto_objects.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ssl = korvo::plugin::ssl;
namespace crypto = korvo::plugin::crypto;
namespace asn = korvo::plugin::asn;
namespace converter = korvo::plugin::converter;
namespace pt = boost::posix_time;
using Format = crypto::ICertificate::Format;

namespace {

// KORVO_SSL_TEST_DATA is a macro the build has to define as the directory of the fixtures; the
// name is taken relative to it.
std::string fixture(const std::string& name) {
    return korvo::plugin::testsupport::readFile(boost::filesystem::path(KORVO_SSL_TEST_DATA) / name);
}

// The DER inside a PEM fixture, decoded independently of the certificate's own reader.
std::string derOf(const std::string& pem) {
    std::string body;
    for (const auto& line : korvo::plugin::testsupport::splitLines(pem)) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test that drops the BEGIN and END marker lines and keeps the base64 ones.
        if (line.rfind("-----", 0) != 0) {
            body += line;
        }
    }
    return korvo::plugin::base64::decode(body);
}

// Hashes with OpenSSL directly, so the expected thumbprint does not come from the code under test.
// The buffer fits the longest digest EVP knows, and length cuts the result to the 20 bytes SHA-1
// writes.
std::string sha1(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr), 1);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Turns a table entry into the form the date fields are compared in: "20240131T235959" becomes
// 2024-01-31 23:59:59, and nullptr becomes an empty optional, meaning that the certificate must
// answer no date.
std::optional<pt::ptime> moment(const char* iso) {
    return iso == nullptr ? std::nullopt : std::optional<pt::ptime>(pt::from_iso_string(iso));
}

// The certificate answers with boost::optional while the table holds std::optional; converting
// lets one EXPECT_EQ compare both presence and value.
template <class T>
std::optional<T> toStd(const boost::optional<T>& value) {
    return value ? std::optional<T>(*value) : std::nullopt;
}

// What each fixture holds (see data/make_fixtures.sh, which made them with openssl req -x509).
struct CertificateCase {
    const char* file;
    const char* subject;  // UTF-8; the certificate answers it in CP1251
    // The bytes 12 8A 00 are the number 0x8A12: DER stores 00 8A 12, where the leading zero keeps
    // the high bit of 8A from reading as a minus sign, and the reversed form keeps that zero at
    // the end. Such a value needs the std::string constructor with a length, since a plain literal
    // would stop at the zero.
    std::string serial;   // least significant byte first
    std::optional<std::uint16_t> keyUsage;
    const char* keyAlgorithm;
    const char* hashAlgorithm;
    const char* signatureAlgorithm;
    // Size of the bit string's content, not of the bare key. A GOST key sits in an OCTET STRING
    // whose header is 2 bytes for 64 key bytes (04 40), but 3 bytes for 128 (04 81 80), because a
    // DER length above 127 needs the long form.
    std::size_t keySize;
    std::vector<std::string> enhancedKeyUsage;
    const char* privateKeyNotBefore;  // ISO, or nullptr for none
    const char* privateKeyNotAfter;
    std::optional<std::wstring> subjectSignTool;
    // An empty list means issuerSignTool() must answer no value at all.
    std::vector<std::wstring> issuerSignToolParts;  // texts inside the issuer sign tool value, in order
    std::vector<std::pair<const wchar_t*, const wchar_t*>> nameInfo;  // keys with a value in subjectNameInfo
};

// The rows differ on purpose in which optional fields are present: the first has a subject sign
// tool and only an end date for the private key, the second an issuer sign tool and both dates,
// and the RSA row none of these. A new row needs a file name whose part before the dot is unique,
// as it becomes the test name.
const CertificateCase certificateCases[] = {
    {"gost2012_256.pem",
     "2.5.4.6=RU; 2.5.4.3=Тест 256; 2.5.4.9=ул. Ленина, 1; 1.2.643.100.3=12345678901; 2.5.4.11=A; 2.5.4.11=A",
     std::string("\x12\x8A\x00", 3),
     0x80C0,
     "1.2.643.7.1.1.1.1",
     "1.2.643.7.1.1.2.2",
     "1.2.643.7.1.1.3.2",
     2 + 64,
     {"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4"},
     nullptr,
     "20240131T235959",
     std::wstring(L"КриптоПро CSP"),
     {},
     {{L"2.5.4.6", L"RU"},
      {L"2.5.4.3", L"Тест 256"},
      {L"2.5.4.9", L"ул. Ленина, 1"},
      {L"1.2.643.100.3", L"12345678901"},
      {L"2.5.4.11", L"A"}}},
    {"gost2012_512.pem",
     "2.5.4.6=RU; 2.5.4.10=Организация; 2.5.4.3=Тест 512",
     std::string("\x02\x01", 2),
     0x00C0,
     "1.2.643.7.1.1.1.2",
     "1.2.643.7.1.1.2.3",
     "1.2.643.7.1.1.3.3",
     3 + 128,
     {},
     "20230101T000000",
     "20240131T235959",
     std::nullopt,
     {L"Tool", L"CA Tool", L"No 1", L"No 2"},
     {{L"2.5.4.6", L"RU"}, {L"2.5.4.10", L"Организация"}, {L"2.5.4.3", L"Тест 512"}}},
    {"rsa.pem",
     "2.5.4.3=RSA; 2.5.4.3=Second; serialNumber=42; 1.2.643.3.61.502710.1.7=770101001; postalCode=101000",
     std::string("\x05", 1),
     std::nullopt,
     "1.2.840.113549.1.1.1",
     "1.2.643.7.1.1.2.3",
     "1.2.840.113549.1.1.11",
     140,
     {},
     nullptr,
     nullptr,
     std::nullopt,
     {},
     {{L"2.5.4.3", L"Second"}, {L"1.2.643.3.61.502710.1.7", L"770101001"}, {L"2.5.4.17", L"101000"}}},
};

class SslCertificateFields : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(SslCertificateFields, AnswersEveryFieldOfTheCertificate) {
    const auto& c = GetParam();
    const std::string pem = fixture(c.file);
    // The constructor throws on empty data, so this stops first and names the fixture at fault.
    ASSERT_FALSE(pem.empty()) << c.file;
    const auto certificate = boost::make_shared<ssl::Certificate>(pem);

    // X.509 numbers versions from zero, so 2 is a version 3 certificate, the version that may
    // carry extensions.
    EXPECT_EQ(certificate->version(), 2);
    EXPECT_EQ(certificate->raw(), derOf(pem));
    EXPECT_EQ(certificate->subject(), converter::utf8_to_cp1251(c.subject));
    EXPECT_EQ(certificate->issuer(), certificate->subject());  // self-signed
    EXPECT_EQ(certificate->serialNumber(), c.serial);
    EXPECT_EQ(toStd(certificate->keyUsage()), c.keyUsage);
    EXPECT_EQ(certificate->hashAlgorithm(), c.hashAlgorithm);
    EXPECT_EQ(certificate->signatureAlgorithm(), c.signatureAlgorithm);
    EXPECT_EQ(certificate->enhancedKeyUsage(), c.enhancedKeyUsage);
    EXPECT_EQ(toStd(certificate->privateKeyNotBefore()), moment(c.privateKeyNotBefore));
    EXPECT_EQ(toStd(certificate->privateKeyNotAfter()), moment(c.privateKeyNotAfter));
    EXPECT_EQ(toStd(certificate->subjectSignTool()), c.subjectSignTool);

    const auto issuerTool = certificate->issuerSignTool();
    // Fatal on purpose: the loop below dereferences issuerTool whenever parts are expected.
    ASSERT_EQ(issuerTool.has_value(), !c.issuerSignToolParts.empty());
    std::size_t at = 0;
    for (const auto& part : c.issuerSignToolParts) {
        // Each search starts where the previous part was found, which enforces the order while
        // still letting neighbours overlap. Once a part is missing, at is npos and the searches
        // after it fail too.
        at = issuerTool->find(part, at);
        EXPECT_NE(at, std::wstring::npos) << converter::utf16_to_utf8(part);
    }

    const auto thumbprint = certificate->thumbprint();
    ASSERT_TRUE(thumbprint.has_value());
    EXPECT_EQ(thumbprint->size(), 20U);
    EXPECT_EQ(*thumbprint, sha1(derOf(pem)));

    // Only the length of the validity period is compared, 3650 days or 87600 hours, so the result
    // does not rest on the day a fixture was issued.
    EXPECT_EQ(certificate->notAfter() - certificate->notBefore(), pt::hours(24 * 3650));

    const auto key = certificate->publicKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(key, certificate->publicKey());
    EXPECT_EQ(key->algObjId(), c.keyAlgorithm);
    EXPECT_EQ(key->key().size(), c.keySize);
    EXPECT_FALSE(key->algParams().empty());

    for (const auto* info : {&c.nameInfo}) {
        const auto subject = certificate->subjectNameInfo();
        const auto issuer = certificate->issuerNameInfo();
        std::size_t withValue = 0;
        for (const auto& entry : subject) {
            // The name info can list keys that have no value, so only filled entries are counted.
            // The count together with the lookups below means that the subject has the expected
            // values and no extra ones.
            withValue += entry.second ? 1 : 0;
        }
        EXPECT_EQ(withValue, info->size());
        for (const auto& [k, v] : *info) {
            EXPECT_EQ(toStd(subject.get_value(k)), std::optional<std::wstring>(v)) << converter::utf16_to_utf8(k);
            // The fixtures are self-signed, so the issuer must answer the same values as the
            // subject.
            EXPECT_EQ(toStd(issuer.get_value(k)), std::optional<std::wstring>(v)) << converter::utf16_to_utf8(k);
        }
    }
}

// A certificate built from bytes alone has no private key, provider or container behind it. Those
// questions must get empty answers rather than errors, and of the three as... conversions only
// asSsl() may give back the object.
TEST_P(SslCertificateFields, HoldsNoKeyMaterial) {
    const ssl::Certificate certificate(fixture(GetParam().file));
    EXPECT_EQ(certificate.asSsl(), &certificate);
    EXPECT_EQ(certificate.asWincrypt(), nullptr);
    EXPECT_EQ(certificate.asCryptoki(), nullptr);
    EXPECT_FALSE(certificate.privateKey());
    EXPECT_FALSE(certificate.provider(true));
    EXPECT_FALSE(certificate.provider(false));
    EXPECT_TRUE(certificate.providers({}).empty());
    EXPECT_FALSE(certificate.container());
    EXPECT_EQ(certificate.friendlyName(), "");
    const crypto::testing::FakeProvider provider(80, L"Provider");
    // Installing is turned down with false, not with an exception.
    EXPECT_FALSE(certificate.install(provider, L"container"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SslCertificateFields, ::testing::ValuesIn(certificateCases), [](const auto& info) {
    // GoogleTest allows only letters, digits and underscores in these names, so the text is cut at
    // the dot: "gost2012_256.pem" gives "gost2012_256".
    std::string name = info.param.file;
    return name.substr(0, name.find('.'));
});

// The key read from a certificate and from its public-key info is one value; a null record reads as empty texts, and
// a GOST key is the DER OCTET STRING inside the bit string.
TEST(SslPublicKey, ReadFromACertificateOrItsKeyInfo) {
    // The casts pick the overload; a bare nullptr would fit both pointer types and not compile.
    EXPECT_EQ(ssl::toPublicKey(static_cast<const x509_st*>(nullptr)), crypto::PublicKey());
    EXPECT_EQ(ssl::toPublicKey(static_cast<const X509_pubkey_st*>(nullptr)), crypto::PublicKey());
    EXPECT_TRUE(crypto::PublicKey().algObjId().empty());

    const ssl::Certificate certificate(fixture("gost2012_256.pem"));
    const crypto::PublicKey key = ssl::toPublicKey(certificate.x509());
    // X509_get_X509_PUBKEY lends a pointer into the certificate, so nothing is freed here and the
    // certificate has to stay alive during the call.
    EXPECT_EQ(key, ssl::toPublicKey(X509_get_X509_PUBKEY(certificate.x509())));
    EXPECT_EQ(key, *certificate.publicKey());
    EXPECT_EQ(key.algObjId(), korvo::plugin::oid::cpGostR3410_12_256);
    ASSERT_EQ(key.key().size(), 2u + 64u);
    EXPECT_EQ(key.key().substr(0, 2), std::string("\x04\x40", 2)) << "an OCTET STRING of the 64 key bytes";
    EXPECT_EQ(key.algParams().front(), '\x30') << "the parameter sets, a DER SEQUENCE";
}

TEST(SslCertificate, SignToolThatIsTheFirstExtensionIsFound) {
    const ssl::Certificate certificate(fixture("gost2012_256.pem"));
    // Index 0 is the edge case. OpenSSL's extension lookups answer -1 for "not found", so a
    // position of 0 must count as a hit. The assertion below confirms that the fixture really has
    // the sign tool in first place.
    const ::ASN1_OBJECT* first = X509_EXTENSION_get_object(X509_get_ext(certificate.x509(), 0));
    ASSERT_EQ(OBJ_obj2nid(first), OBJ_txt2nid(korvo::plugin::oid::subjectSignTool));
    EXPECT_EQ(toStd(certificate.subjectSignTool()), std::optional<std::wstring>(L"КриптоПро CSP"));
}

// The accepted forms of the same certificate.
TEST(SslCertificateParsing, PemBase64BodyAndDerAllReadTheSameCertificate) {
    const std::string pem = fixture("gost2012_256.pem");
    const std::string der = derOf(pem);
    const std::string body = korvo::plugin::base64::encode(der);
    std::string crlf;
    for (const auto& line : korvo::plugin::testsupport::splitLines(pem)) {
        crlf += line + "\r\n";
    }
    const struct {
        const char* name;
        // Without a format the one-argument constructor is used, which has to recognise the form
        // of the data by itself.
        std::optional<Format> format;
        std::string data;
    } cases[] = {
        {"pem", std::nullopt, pem},
        {"pem with CR LF", std::nullopt, crlf},
        {"base64 body without markers", std::nullopt, body},
        {"der", std::nullopt, der},
        {"pem as pem", Format::Pem, pem},
        {"der as der", Format::Der, der},
        {"der followed by other bytes", Format::Der, der + "trailing bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two branches call different constructors, and the optional lets the certificate
        // outlive the branch that builds it.
        std::optional<ssl::Certificate> certificate;
        if (c.format) {
            certificate.emplace(c.data, *c.format);
        } else {
            certificate.emplace(c.data);
        }
        // raw() must be the bare DER whatever the input form was. For the case with trailing bytes
        // this also shows that they are accepted but not kept as part of the certificate.
        EXPECT_EQ(certificate->raw(), der);
    }
}

// Empty data is refused before the format is looked at: Ber with no bytes gives 20006, while Ber
// with a real certificate gives 20013. Data that does not parse as a certificate gives 30045.
TEST(SslCertificateParsing, BadDataGivesItsCodedError) {
    const std::string der = derOf(fixture("rsa.pem"));
    const struct {
        const char* name;
        std::optional<Format> format;
        std::string data;
        int code;  // 0: base64 decoding error
        // Full text of the error, or nullptr where a base64 DecodeError is expected, which has no
        // code to compare.
        const char* composed;
    } cases[] = {
        {"empty", std::nullopt, "", 20006, "20006 Application 'Данные не найдены'"},
        {"empty as der", Format::Der, "", 20006, "20006 Application 'Данные не найдены'"},
        {"empty as ber", Format::Ber, "", 20006, "20006 Application 'Данные не найдены'"},
        {"ber", Format::Ber, der, 20013, "20013 Application 'Отсутствует реализация'"},
        {"unknown format", static_cast<Format>(7), der, 20013, "20013 Application 'Отсутствует реализация'"},
        {"random bytes", Format::Der, "\x01\x9f\xee random", 30045, "30045 Crypto 'unknown crypto error'"},
        {"truncated der", Format::Der, der.substr(0, der.size() - 1), 30045, "30045 Crypto 'unknown crypto error'"},
        {"pem of no certificate", std::nullopt,
         "-----BEGIN CERTIFICATE-----\nAAECAwQFBgcICQ==\n-----END CERTIFICATE-----\n", 30045,
         "30045 Crypto 'unknown crypto error'"},
        {"pem body outside base64", std::nullopt, "-----BEGIN CERTIFICATE-----\nMIIB*AAA\n-----END CERTIFICATE-----\n",
         0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Errors left by earlier calls would otherwise be taken for this case's at the final
        // check.
        ERR_clear_error();
        try {
            if (c.format) {
                ssl::Certificate certificate(c.data, *c.format);
            } else {
                ssl::Certificate certificate(c.data);
            }
            ADD_FAILURE() << "no error";
        } catch (const korvo::plugin::exception::Exception& e) {
            EXPECT_EQ(e.code().value(), c.code);
            ASSERT_NE(c.composed, nullptr);
            EXPECT_EQ(e.composed(), c.composed);
        } catch (const korvo::plugin::base64::DecodeError&) {
            // Code 0 marks the cases that may end here; a case with a real code fails if decoding
            // is what stopped it.
            EXPECT_EQ(c.code, 0);
        }
        // A refused certificate leaves no OpenSSL lines behind for a later failure to report.
        EXPECT_EQ(ERR_peek_error(), 0UL);
    }
}

// OpenSSL reads signature parameters tagged end-of-contents and writes them as a bare 00 00 that nothing reads; such
// a certificate is refused, while loose but sound encodings still read and their encoding reads back as itself.
TEST(SslCertificateParsing, OnlyCertificatesWhoseEncodingReadsBackAreTaken) {
    const std::string der = derOf(fixture("rsa.pem"));
    for (const auto& c : korvo::plugin::testsupport::signatureParameterCases()) {
        SCOPED_TRACE(c.name);
        const std::string mutant = korvo::plugin::testsupport::withSignatureParameters(der, c.encoding);
        ERR_clear_error();
        try {
            const ssl::Certificate certificate(mutant, Format::Der);
            // Reaching this line means the constructor accepted the bytes, which is right only for
            // cases marked writtenBack; the catch below expects the opposite.
            EXPECT_TRUE(c.writtenBack);
            const std::string raw = certificate.raw();
            // d2i_X509 moves the pointer it is given past what it read, so it gets this separate
            // one. The X509 it returns belongs to the test and is freed below.
            const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
            X509* again = d2i_X509(nullptr, &p, static_cast<long>(raw.size()));
            ASSERT_NE(again, nullptr);
            unsigned char* written = nullptr;
            // With written null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free. A
            // failure gives a negative length, which the std::max turns into an empty string
            // instead of a huge size.
            const int length = i2d_X509(again, &written);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(written), std::max(length, 0)), raw);
            OPENSSL_free(written);
            X509_free(again);
        } catch (const crypto::exception::CryptoException& e) {
            EXPECT_FALSE(c.writtenBack);
            EXPECT_EQ(e.code().value(), 30045);
        }
        EXPECT_EQ(ERR_peek_error(), 0UL);
    }
}

// Debian's gost engine registered as OpenSSL's default for everything but random numbers, as the token engine is.
class GostEngine {
public:
    // Takes two references in turn: ENGINE_by_id gives a structural one and ENGINE_init a
    // functional one. A failure at any step does not throw; the flags record how far it got, and
    // callers have to ask registered().
    GostEngine() : engine_(ENGINE_by_id("gost")) {
        if (engine_ == nullptr || ENGINE_init(engine_) != 1) {
            return;
        }
        initialised_ = true;
        registered_ = ENGINE_set_default(engine_, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND) == 1;
    }
    // Undoes the constructor in reverse, each step only if its counterpart succeeded.
    // Unregistering comes first so that OpenSSL stops choosing the engine before its references
    // are given up.
    ~GostEngine() {
        if (registered_) {
            ENGINE_unregister_pkey_asn1_meths(engine_);
            ENGINE_unregister_pkey_meths(engine_);
            ENGINE_unregister_digests(engine_);
            ENGINE_unregister_ciphers(engine_);
        }
        if (initialised_) {
            ENGINE_finish(engine_);
        }
        if (engine_ != nullptr) {
            ENGINE_free(engine_);
        }
    }
    // A copy would release the same engine references a second time.
    GostEngine(const GostEngine&) = delete;
    GostEngine& operator=(const GostEngine&) = delete;
    bool registered() const { return registered_; }

private:
    // Null when OpenSSL knows no engine of that name.
    ENGINE* engine_;
    bool initialised_ = false;
    bool registered_ = false;
};

// The reader never decodes the key, so GOST certificates read the same with or without the engine; with it, OpenSSL
// decodes the key to the SubjectPublicKeyInfo that the read algorithm, parameters and key bytes make up.
TEST(SslCertificateGost, FieldsDoNotDependOnTheEngineAndTheKeyIsTheOneTheEngineDecodes) {
    for (const char* file : {"gost2012_256.pem", "gost2012_512.pem"}) {
        SCOPED_TRACE(file);
        const std::string pem = fixture(file);
        const ssl::Certificate plain(pem);
        // The order of declaration matters: plain is read before the engine is registered and
        // withEngine after. Destruction runs backwards, so withEngine and the key OpenSSL decoded
        // for it are gone before the engine is released.
        GostEngine engine;
        ASSERT_TRUE(engine.registered()) << "Debian's gost engine (libengine-gost-openssl) is not installed";
        const ssl::Certificate withEngine(pem);
        EXPECT_EQ(withEngine.subject(), plain.subject());
        EXPECT_EQ(withEngine.serialNumber(), plain.serialNumber());
        EXPECT_EQ(withEngine.hashAlgorithm(), plain.hashAlgorithm());
        EXPECT_EQ(toStd(withEngine.thumbprint()), toStd(plain.thumbprint()));
        const auto key = withEngine.publicKey();
        EXPECT_EQ(key->key(), plain.publicKey()->key());
        EXPECT_EQ(key->algParams(), plain.publicKey()->algParams());

        // The key is borrowed from the certificate and must not be freed. It is null if OpenSSL
        // has no method to decode the algorithm, which is why the engine has to be registered by
        // now.
        EVP_PKEY* decoded = X509_get0_pubkey(withEngine.x509());
        ASSERT_NE(decoded, nullptr) << "the engine's ASN.1 methods decode GOST keys";
        unsigned char* info = nullptr;
        const int length = i2d_PUBKEY(decoded, &info);
        ASSERT_GT(length, 0);
        const std::string expected(reinterpret_cast<const char*>(info), static_cast<std::size_t>(length));
        OPENSSL_free(info);
        // Rebuilds SEQUENCE { SEQUENCE { algorithm, parameters }, BIT STRING }. The parameters are
        // already DER and go in as they are, while the key bytes are the bit string's content and
        // need wrapping again.
        EXPECT_EQ(
            asn::toAsnSequence({asn::toAsnSequence({asn::toAsnObjectIdentifier(key->algObjId()), key->algParams()}),
                                asn::toAsnBitString(key->key())}),
            expected);
    }
}

// Reads every field; a field may refuse bytes with a coded error, or a date beyond the calendar with a range error.
void readEveryField(const ssl::Certificate& certificate) {
    // Each read gets its own guard, so a refusal in one field does not keep the later ones from
    // being read.
    const auto guarded = [](const auto& read) {
        try {
            read();
        } catch (const korvo::plugin::exception::Exception&) {
        } catch (const std::out_of_range&) {
        }
    };
    guarded([&] { certificate.subject(); });
    guarded([&] { certificate.issuer(); });
    guarded([&] { certificate.subjectNameInfo(); });
    guarded([&] { certificate.issuerNameInfo(); });
    guarded([&] { certificate.notBefore(); });
    guarded([&] { certificate.notAfter(); });
    // From here on the calls are unguarded: an exception from one of these fields leaves the
    // function and reaches the caller.
    certificate.version();
    certificate.raw();
    certificate.serialNumber();
    certificate.hashAlgorithm();
    certificate.signatureAlgorithm();
    certificate.keyUsage();
    certificate.subjectSignTool();
    certificate.issuerSignTool();
    certificate.privateKeyNotBefore();
    certificate.privateKeyNotAfter();
    certificate.enhancedKeyUsage();
    certificate.thumbprint();
    certificate.publicKey()->key();
}

// A short deterministic fuzz run: every truncation and a fixed series of byte mutations of each fixture either
// reads or is refused with 30045, and a certificate that reads answers every field without a crash (the
// sanitizer build reports any bad memory access).
TEST(SslCertificateFuzz, MutatedAndTruncatedDerIsReadOrRefusedWith30045) {
    // The fixed seed makes a failing mutation come back on the next run with the same standard
    // library; the distributions below may draw differently in another one.
    std::mt19937 random(20240131);
    int read = 0;
    int refused = 0;
    const auto attempt = [&](const std::string& bytes) {
        try {
            const ssl::Certificate certificate(bytes, Format::Der);
            ++read;
            readEveryField(certificate);
        } catch (const crypto::exception::CryptoException& e) {
            // An ASSERT inside a lambda returns from the lambda only, so a wrong code fails the
            // test but the run goes on, without counting this input as refused. Exceptions of
            // other types are not caught here.
            ASSERT_EQ(e.code().value(), 30045);
            ++refused;
        }
    };
    for (const char* file : {"gost2012_256.pem", "gost2012_512.pem", "rsa.pem"}) {
        const std::string der = derOf(fixture(file));
        // Starts at 1 because empty data is refused with 20006, not 30045, and stops one byte
        // short of the whole certificate.
        for (std::size_t length = 1; length < der.size(); ++length) {
            attempt(der.substr(0, length));
        }
        std::uniform_int_distribution<std::size_t> position(0, der.size() - 1);
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_int_distribution<int> changes(1, 4);
        for (int round = 0; round < 1500; ++round) {
            std::string mutant = der;
            for (int n = changes(random); n > 0; --n) {
                // C++17 evaluates the right side of an assignment first, so the new byte is drawn
                // before its position; splitting this line the other way round would change the
                // whole series. A draw may repeat a position or the old value, so a mutant can
                // equal the original.
                mutant[position(random)] = static_cast<char>(byte(random));
            }
            attempt(mutant);
        }
    }
    // Lower bounds that keep the test from passing when nearly all inputs go one way, for example
    // if the reader refused everything and readEveryField hardly ran.
    EXPECT_GT(read, 100);
    EXPECT_GT(refused, 1000);
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

}  // namespace
