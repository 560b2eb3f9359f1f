/*
 * Builds certificate requests with ssl::createCsr and takes them apart again to compare each piece
 * with DER written by hand. The fixture supplies a key and a minimal set of parameters; a test
 * changes some fields, and accepted turns the returned base64 into DER once the openssl tool has
 * confirmed the self-signature. parsed then gives an X509_REQ, from which attributeValues, decoded
 * and extension pull out single parts. Those helpers partly return pointers into the request, so
 * it has to stay alive while they are used. The remaining cases cover refused texts, the choice of
 * signature algorithm and absent arguments.
 */
#include "ssl/csr.h"
#include "crypto_core/ssl_exception.h"
#include "ssl/csr_records.h"
#include "ssl/engine.h"

#include "support/signer.h"

#include "crypto_core/csr_creator_params.h"
#include "process/crypto_exception.h"
#include "shared/base64.h"
#include "shared/converter.h"
#include "shared/user_agent.h"
#include "shared/version_registry.h"
#include "testsupport/files.h"
#include "testsupport/log_capture.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/temp_dir.h"

#include "../crypto_core/fake_crypto_objects.h"

#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/make_shared.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ssl = korvo::plugin::ssl;
namespace crypto = korvo::plugin::crypto;
namespace converter = korvo::plugin::converter;
namespace testsupport = korvo::plugin::testsupport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Params = crypto::CsrCreatorParams;

namespace {

using Request = std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)>;

// The token engine is loaded for the whole case, as the token back end keeps it for a request.
class CsrTest : public ::testing::Test {
protected:
    // A fatal failure here keeps googletest from running the test body, so the tests can use
    // signer.key without checking it again.
    void SetUp() override {
        signer = ssl_test::makeSigner(ssl_test::keyKind("gost2012_256"), folder.path());
        ASSERT_TRUE(signer.key);
    }

    // The smallest set of parameters that yields a request. Each call makes a new object, so a
    // test may change the result freely.
    static boost::shared_ptr<Params> params(const std::string& subjectUtf8 = "CN=Test") {
        auto made = boost::make_shared<Params>();
        made->provider = boost::make_shared<crypto::testing::FakeProvider>(80, L"Test CSP");
        // The user, host and program names come back in the client-info attribute, where the first
        // test looks for them.
        made->userAgent = boost::make_shared<korvo::plugin::UserAgent>("", "alice", "pc1", "signer.exe");
        // The subject is handed over in CP1251, unlike the other texts here, which are set as
        // UTF-8. createCsr has to convert it back, as the UTF-8 entries in the first test show.
        made->subject = converter::utf8_to_cp1251(subjectUtf8);
        return made;
    }

    // The request's DER, and the openssl tool's verdict on its self-signature.
    std::string accepted(const std::string& text) {
        // The result must be bare base64: no PEM header or footer and no line breaks, which the
        // next two checks establish before decoding.
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("-----"), std::string::npos);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        const std::string der = korvo::plugin::base64::decode(text);
        const auto file = folder.path() / "request.der";
        testsupport::writeFile(file, der);
        // With -verify the tool checks the signature against the public key inside the request, so
        // no certificate or key file is needed.
        const auto run = testsupport::runOpenssl({"req", "-verify", "-inform", "DER", "-in", file.string(), "-noout"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_THAT(run.output, HasSubstr("verify OK"));
        return der;
    }

    // Members are destroyed in reverse order, so the signer's key goes first and the engine last.
    // Moving the engine below the signer would turn that round.
    ssl::ENGINE engine;
    testsupport::TempDir folder;
    ssl_test::Signer signer;
};

Request parsed(const std::string& der) {
    // d2i_X509_REQ advances the pointer it is given, so it works on a local copy. Bytes that do
    // not parse give a null Request, which the callers assert against.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return Request(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())), X509_REQ_free);
}

// Copies by length and not up to a terminator, because the two-byte strings compared below contain
// zero bytes.
std::string text(const ASN1_STRING* string) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
                       static_cast<std::size_t>(ASN1_STRING_length(string)));
}

std::string oidOf(const ASN1_OBJECT* object) {
    char buffer[128] = {};
    // The final 1 asks for the dotted form even when OpenSSL knows a name for the OID, so
    // comparisons do not depend on its name table.
    OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return buffer;
}

// The values of the request attribute with that OID, as the item type decodes them.
std::vector<const ASN1_TYPE*> attributeValues(X509_REQ* request, const char* oid) {
    std::vector<const ASN1_TYPE*> values;
    // Just the first attribute with this OID is looked at. Values spread over two attributes would
    // therefore come up short, which is how the tests notice that the pairs share one attribute.
    const int at = X509_REQ_get_attr_by_OBJ(request, OBJ_txt2obj(oid, 1), -1);
    if (at < 0) {
        return values;
    }
    X509_ATTRIBUTE* attribute = X509_REQ_get_attr(request, at);
    for (int index = 0; index < X509_ATTRIBUTE_count(attribute); ++index) {
        // The values are borrowed from the request and must not be freed or used after it.
        values.push_back(X509_ATTRIBUTE_get0_type(attribute, index));
    }
    return values;
}

// Decodes a value with the type's own d2i function and ties the result to the matching free
// function. The value has to be a SEQUENCE, because that member of the union is read.
template <class T>
std::unique_ptr<T, void (*)(T*)> decoded(const ASN1_TYPE* value, T* (*decode)(T**, const unsigned char**, long),
                                         void (*release)(T*)) {
    // For a SEQUENCE, ASN1_TYPE keeps the whole encoding with tag and length, which is just what a
    // d2i function expects.
    const unsigned char* p = value->value.sequence->data;
    return {decode(nullptr, &p, value->value.sequence->length), release};
}

// The extension's value bytes in hex, and whether it is critical; empty when the request has none.
struct Extension {
    std::string value;
    bool critical = false;
};
Extension extension(X509_REQ* request, const char* oid) {
    // X509_REQ_get_extensions returns a new stack, so both the stack and its elements are freed
    // here. Without an extension request it is null; sk_X509_EXTENSION_num then gives -1 and the
    // loop is skipped.
    std::unique_ptr<STACK_OF(X509_EXTENSION), void (*)(STACK_OF(X509_EXTENSION)*)> extensions(
        X509_REQ_get_extensions(request),
        [](STACK_OF(X509_EXTENSION) * stack) { sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free); });
    for (int index = 0; index < sk_X509_EXTENSION_num(extensions.get()); ++index) {
        X509_EXTENSION* found = sk_X509_EXTENSION_value(extensions.get(), index);
        if (oidOf(X509_EXTENSION_get_object(found)) == oid) {
            // The bytes are the content of the extension's OCTET STRING, that is the inner DER
            // without the 04 wrapper.
            return {rtengine_test::hex(text(X509_EXTENSION_get_data(found))), X509_EXTENSION_get_critical(found) != 0};
        }
    }
    return {};
}

// Two-byte big-endian text, as a BMPString stores it: "2" becomes 00 32. Prepending a zero byte is
// right for ASCII only.
std::string widened(const std::string& ascii) {
    std::string wide;
    for (const char c : ascii) {
        wide += '\0';
        wide += c;
    }
    return wide;
}

TEST_F(CsrTest, ARequestWithEveryPartVerifiesAndCarriesTheAttributesAndExtensions) {
    // Key forms are mixed on purpose of coverage: dotted OIDs, a registered name, a repeated
    // common name, and a space after a semicolon that must not become part of the key.
    auto p = params("2.5.4.3=Иванов Иван;1.2.643.100.4=1234567890;innle=0987654321; CN=Second");
    p->attributeOids = {"1.3.6.1.4.1.311.13.2.3", "1.3.6.1.4.1.311.21.20", "1.3.6.1.4.1.311.13.2.2"};
    p->nameValuePairs = {{"ValidityPeriod", "Years"}, {"ValidityPeriodUnits", "2"}};
    // Together 0x80C0. In the DER below the low byte comes first, giving c0 for digitalSignature
    // and nonRepudiation, then 80 for decipherOnly.
    p->keyUsage = 0x80 | 0x40 | 0x8000;
    p->extendedKeyUsageOids = {"1.3.6.1.5.5.7.3.2", "emailProtection"};
    p->certificatePolicies = {"1.2.643.100.113.1", "1.2.643.100.113.2"};
    p->subjectSignTool = "Рутокен ЭЦП 2.0";
    p->subjectAlternativeNames = {"example.org", "www.example.org"};
    p->userPrincipalName = "иван@example.org";
    p->identificationKind = "remotecert";
    const Request request = parsed(accepted(ssl::createCsr(signer.key.get(), p)));
    ASSERT_TRUE(request);

    // Subject entries in their order; only the key written as the dotted OID 1.2.643.100.4 is a NumericString.
    X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    struct Entry {
        std::string oid;
        int type;
        std::string value;
    };
    std::vector<Entry> entries;
    for (int index = 0; index < X509_NAME_entry_count(subject); ++index) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
        // Object and data belong to the entry, so their contents are copied into plain strings.
        entries.push_back({oidOf(X509_NAME_ENTRY_get_object(entry)), ASN1_STRING_type(X509_NAME_ENTRY_get_data(entry)),
                           text(X509_NAME_ENTRY_get_data(entry))});
    }
    // Fatal, since the checks below index the first four entries directly.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].oid, "2.5.4.3");
    EXPECT_EQ(entries[0].type, V_ASN1_UTF8STRING);
    EXPECT_EQ(entries[0].value, "Иванов Иван");
    EXPECT_EQ(entries[1].oid, "1.2.643.100.4");
    EXPECT_EQ(entries[1].type, V_ASN1_NUMERICSTRING);
    EXPECT_EQ(entries[1].value, "1234567890");
    EXPECT_EQ(entries[2].oid, "1.2.643.100.4");
    EXPECT_EQ(entries[2].type, V_ASN1_UTF8STRING);
    EXPECT_EQ(entries[3].oid, "2.5.4.3");
    EXPECT_EQ(entries[3].value, "Second");

    const auto os = attributeValues(request.get(), "1.3.6.1.4.1.311.13.2.3");
    ASSERT_EQ(os.size(), 1u);
    // The expected text comes from the same registry on the same machine, so the test does not fix
    // one operating system version.
    EXPECT_EQ(text(os[0]->value.asn1_string), korvo::plugin::VersionRegistry::os());

    const auto client = attributeValues(request.get(), "1.3.6.1.4.1.311.21.20");
    ASSERT_EQ(client.size(), 1u);
    // Checked before decoding, because decoded reads the union as a SEQUENCE without looking at
    // the type.
    ASSERT_EQ(client[0]->type, V_ASN1_SEQUENCE);
    const auto info = decoded(client[0], ssl::d2i_ClientInfo, ssl::ClientInfo_free);
    ASSERT_TRUE(info);
    EXPECT_EQ(ASN1_INTEGER_get(info->domain), 5);
    EXPECT_EQ(text(info->hostname), "pc1");
    EXPECT_EQ(text(info->username), "alice");
    EXPECT_EQ(text(info->process), "signer.exe");

    const auto csp = attributeValues(request.get(), "1.3.6.1.4.1.311.13.2.2");
    ASSERT_EQ(csp.size(), 1u);
    const auto provider = decoded(csp[0], ssl::d2i_EnrolmentCSP, ssl::EnrolmentCSP_free);
    ASSERT_TRUE(provider);
    EXPECT_EQ(ASN1_INTEGER_get(provider->type), 1);
    // The eight characters of the name become 16 bytes.
    EXPECT_EQ(text(provider->name), widened("Test CSP"));
    // The field is present in the record but holds an empty string.
    EXPECT_EQ(ASN1_STRING_length(provider->id), 0);

    // Both pairs are values of one attribute, in their order.
    const auto pairs = attributeValues(request.get(), "1.3.6.1.4.1.311.13.2.1");
    ASSERT_EQ(pairs.size(), 2u);
    const auto first = decoded(pairs[0], ssl::d2i_NamedPair, ssl::NamedPair_free);
    const auto second = decoded(pairs[1], ssl::d2i_NamedPair, ssl::NamedPair_free);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(text(first->name), widened("ValidityPeriod"));
    EXPECT_EQ(text(first->value), widened("Years"));
    EXPECT_EQ(text(second->name), widened("ValidityPeriodUnits"));
    EXPECT_EQ(text(second->value), widened("2"));

    // Extension values written out by hand from X.509 and the OIDs; none is critical.
    const struct {
        const char* oid;
        std::string value;
    } extensions[] = {
        // digitalSignature (bit 0), nonRepudiation (1), decipherOnly (8): 7 unused bits.
        {"2.5.29.15", "030307c080"},
        // clientAuth, emailProtection.
        {"2.5.29.37",
         "3014"
         "06082b06010505070302"
         "06082b06010505070304"},
        {"2.5.29.32",
         "3014"
         "3008"
         "06062a8503647101"
         "3008"
         "06062a8503647102"},
        {"1.2.643.100.111", "0c19" + rtengine_test::hex("Рутокен ЭЦП 2.0")},
        // Two DNS names, then the user principal name as otherName 1.3.6.1.4.1.311.20.2.3 [0] { UTF8String }.
        {"2.5.29.17",
         "3044"
         "820b" +
             rtengine_test::hex("example.org") + "820f" + rtengine_test::hex("www.example.org") +
             "a024"
             "060a2b060104018237140203"
             "a016"
             "0c14" +
             rtengine_test::hex("иван@example.org")},
        {"1.2.643.100.114", "020101"},
    };
    for (const auto& expected : extensions) {
        SCOPED_TRACE(expected.oid);
        // An absent extension gives an empty value, so the value comparison also catches one that
        // was left out.
        const Extension found = extension(request.get(), expected.oid);
        EXPECT_EQ(found.value, expected.value);
        EXPECT_FALSE(found.critical);
    }
}

TEST_F(CsrTest, AttributesFollowTheListAndNameValuePairsAreAlwaysAdded) {
    auto p = params();
    p->attributeOids = {"1.3.6.1.4.1.311.21.20"};
    // A pair with an empty value is still written, so two values are expected below.
    p->nameValuePairs = {{"ValidityPeriod", "Days"}, {"ValidityPeriodUnits", ""}};
    Request request = parsed(accepted(ssl::createCsr(signer.key.get(), p)));
    ASSERT_TRUE(request);
    EXPECT_EQ(attributeValues(request.get(), "1.3.6.1.4.1.311.21.20").size(), 1u);
    EXPECT_TRUE(attributeValues(request.get(), "1.3.6.1.4.1.311.13.2.3").empty());
    EXPECT_TRUE(attributeValues(request.get(), "1.3.6.1.4.1.311.13.2.2").empty());
    EXPECT_EQ(attributeValues(request.get(), "1.3.6.1.4.1.311.13.2.1").size(), 2u);
    // Nothing asked for: no extension request at all.
    EXPECT_EQ(X509_REQ_get_attr_by_NID(request.get(), NID_ext_req, -1), -1);

    // The same parameter object is reused: with the list emptied, the one attribute left is the
    // name-value one, still holding both pairs.
    p->attributeOids.clear();
    request = parsed(accepted(ssl::createCsr(signer.key.get(), p)));
    ASSERT_TRUE(request);
    EXPECT_EQ(X509_REQ_get_attr_count(request.get()), 1);
    EXPECT_EQ(attributeValues(request.get(), "1.3.6.1.4.1.311.13.2.1").size(), 2u);

    // A user principal name alone still makes an alternative-name extension, holding only the other-name.
    p->nameValuePairs.clear();
    p->userPrincipalName = "user@example.org";
    request = parsed(accepted(ssl::createCsr(signer.key.get(), p)));
    ASSERT_TRUE(request);
    // With the pairs gone too, the single attribute counted here is the extension request.
    EXPECT_EQ(X509_REQ_get_attr_count(request.get()), 1);
    // From the inside out: 16 bytes of text make 0c10, its wrapper is 0x12 long, the 12 bytes of
    // the OID bring the other-name to 0x20, and its own header gives 0x22.
    EXPECT_EQ(extension(request.get(), "2.5.29.17").value,
              "3022"
              "a020"
              "060a2b060104018237140203"
              "a012"
              "0c10" +
                  rtengine_test::hex("user@example.org"));
}

TEST(CsrKeyUsage, NamesComeInAscendingBitOrder) {
    // 0x40 comes before 0x80, so nonRepudiation is named first whatever order the flags were
    // combined in.
    EXPECT_EQ(ssl::keyUsageExtension(0x80 | 0x40), "nonRepudiation,digitalSignature");
    EXPECT_EQ(ssl::keyUsageExtension(0x8000 | 0x01), "encipherOnly,decipherOnly");
    // All nine known flags: 0x01 to 0x80 in the low byte, then 0x8000, which explains why
    // decipherOnly stands last and apart from encipherOnly.
    EXPECT_EQ(ssl::keyUsageExtension(0xFF | 0x8000),
              "encipherOnly,cRLSign,keyCertSign,keyAgreement,dataEncipherment,keyEncipherment,nonRepudiation,"
              "digitalSignature,decipherOnly");
    EXPECT_EQ(ssl::keyUsageExtension(0), "");
    // A bit without a name adds nothing, so it gives the same empty text as no bits.
    EXPECT_EQ(ssl::keyUsageExtension(0x100), "");
}

TEST_F(CsrTest, EachKeySignsWithTheDigestOfItsOwnSize) {
    // The OIDs name the combination of key and digest: GOST R 34.10-2012 with a 256-bit or 512-bit
    // digest, and the 2001 algorithm with its older digest.
    const struct {
        const char* algorithm;
        const char* signatureOid;
    } rows[] = {
        {"gost2012_256", "1.2.643.7.1.1.3.2"},
        {"gost2012_512", "1.2.643.7.1.1.3.3"},
        {"gost2001", "1.2.643.2.2.3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.algorithm);
        const ssl_test::Signer own = ssl_test::makeSigner(ssl_test::keyKind(row.algorithm), folder.path());
        ASSERT_TRUE(own.key);
        // Signed with the row's own key and not the fixture's, which is always a 256-bit one.
        const Request request = parsed(accepted(ssl::createCsr(own.key.get(), params())));
        ASSERT_TRUE(request);
        const X509_ALGOR* algorithm = nullptr;
        // Asks for the algorithm alone. Both it and the OID taken from it belong to the request
        // and are not freed.
        X509_REQ_get0_signature(request.get(), nullptr, &algorithm);
        const ASN1_OBJECT* object = nullptr;
        X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
        EXPECT_EQ(oidOf(object), row.signatureOid);
    }
}

TEST_F(CsrTest, TextsThatWouldChangeAnExtensionOrCannotBuildOneAreRefused) {
    struct Row {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing. Each one
        // spoils a single field of otherwise valid parameters.
        void (*set)(Params&);
        int code;
        std::string attached;  // empty: OpenSSL's text, not looked at
    };
    // In OpenSSL's extension syntax a comma starts another item and a leading @ names a
    // configuration section, so such texts could alter the extension instead of naming one usage
    // or policy. They are refused whole, with the offending element attached. An unknown
    // identification kind has a code of its own, 30024.
    const Row rows[] = {
        {"usage name",
         [](Params& p) {
             p.extendedKeyUsageOids = {"1.3.6.1.5.5.7.3.2", "notAnOid"};
         },
         50014, "notAnOid"},
        {"usage list", [](Params& p) { p.extendedKeyUsageOids = {"1.2.3,2.5.29.37.0"}; }, 50014, "1.2.3,2.5.29.37.0"},
        {"usage section", [](Params& p) { p.extendedKeyUsageOids = {"@usages"}; }, 50014, "@usages"},
        {"policy name", [](Params& p) { p.certificatePolicies = {"anyPolicy"}; }, 50014, "anyPolicy"},
        {"policy section", [](Params& p) { p.certificatePolicies = {"@policy"}; }, 50014, "@policy"},
        {"policy option", [](Params& p) { p.certificatePolicies = {"1.2.3, ia5org"}; }, 50014, "1.2.3, ia5org"},
        {"alternative name",
         [](Params& p) {
             p.subjectAlternativeNames = {"a.org", "пример.рф"};
         },
         50014, "пример.рф"},
        {"sign tool", [](Params& p) { p.subjectSignTool = "\xff\xfe"; }, 50014, ""},
        {"principal name", [](Params& p) { p.userPrincipalName = "\xff@example.org"; }, 50014, ""},
        {"subject key", [](Params& p) { p.subject = "nosuchattribute=x"; }, 50014, ""},
        {"identification kind", [](Params& p) { p.identificationKind = "Personal"; }, 30024, "Personal"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Fresh parameters for each row, so that one bad field cannot cause the next row's
        // refusal.
        auto p = params();
        row.set(*p);
        try {
            ssl::createCsr(signer.key.get(), p);
            ADD_FAILURE() << "made a request";
        } catch (const korvo::plugin::exception::Exception& e) {
            EXPECT_EQ(e.code().value(), row.code) << e.what();
            if (!row.attached.empty()) {
                EXPECT_EQ(e.record().text, row.attached);
            }
        }
    }
    // Known names of extended key usages pass.
    auto p = params();
    // The empty element is skipped and not refused: four texts go in and three OIDs come out.
    p->extendedKeyUsageOids = {"serverAuth", "timeStamping", "", "1.2.643.2.2.34.6"};
    const Request request = parsed(accepted(ssl::createCsr(signer.key.get(), p)));
    ASSERT_TRUE(request);
    // Two OIDs of 2 + 8 bytes and one of 2 + 7 make 29, or 0x1d.
    EXPECT_EQ(extension(request.get(), "2.5.29.37").value,
              "301d"
              "06082b06010505070301"
              "06082b06010505070308"
              "06072a850302022206");
}

TEST_F(CsrTest, WithoutAKeyOrParametersThereIsNoRequest) {
    try {
        // A missing key is an error, while missing parameters, checked below, merely give an empty
        // string and a warning.
        ssl::createCsr(nullptr, params());
        ADD_FAILURE() << "made a request";
    } catch (const ssl::exception::SslException& e) {
        EXPECT_EQ(e.code().value(), 50016);
    }
    // Starts capturing after the first call, so the count below covers the call without parameters
    // alone.
    testsupport::LogCapture log;
    EXPECT_EQ(ssl::createCsr(signer.key.get(), nullptr), "");
    EXPECT_EQ(log.count(boost::log::trivial::warning, "ssl: csr: Не указаны параметры формирования запроса"), 1);
}

}  // namespace
