/*
 * Checks the XAdES properties written under a ds:Signature by comparing the whole canonical text
 * with a literal. The fixture plants a known digest, issuer and serial in fakes, so the signing
 * time is the one part that varies between runs; a helper cuts it out and hands it back for a
 * separate check. Two tests compare the output with and without the time stamp frame, and the last
 * one swaps the certificate's provider to provoke error codes.
 */
#include "xml_dsign/xades.h"

#include "recording_provider.h"
#include "xml_tool.h"

#include "crypto_core/oid.h"
#include "shared/converter.h"
#include "xml_document/xml_document.h"

#include <testsupport/error_code.h>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <regex>
#include <string>

namespace {

namespace xml = korvo::plugin::xml;
namespace converter = korvo::plugin::converter;
namespace oid = korvo::plugin::oid;
using korvo::plugin::testsupport::codeOf;
using korvo::plugin::xml_test::RecordingProvider;
using korvo::plugin::xml_test::runXmllintOn;
using xml::XmlDocument;

const std::wstring dsig = L"http://www.w3.org/2000/09/xmldsig#";
// The single capture group holds the time. The same pattern serves to read it and then to mask it,
// so both act on the same element.
const std::regex signingTime(R"(<xades:SigningTime>([^<]*)</xades:SigningTime>)");

class XadesTest : public ::testing::Test {
protected:
    // These inputs reappear encoded in signedPart: digest bytes 01 02 03 become Base64 AQID, and
    // serial bytes A2 01 are reversed to 01A2. Change a value here and its expected text must
    // change too.
    XadesTest() {
        provider->digest = "\x01\x02\x03";
        certificate->keyProvider = provider;
        certificate->hashAlgorithmOid = oid::cpGostR3411_12_512;
        certificate->rawBytes = "DER bytes";
        // The issuer goes in as CP1251 while the expected text is UTF-8, so the comparison also
        // covers the conversion of non-ASCII names.
        certificate->issuerText = converter::utf8_to_cp1251("CN=Тестовый центр");
        certificate->serial = "\xA2\x01";  // least significant byte first
    }

    // The document with the properties written under its ds:Signature, as xmllint writes it in canonical XML (the
    // declarations where the document has them), and the signing time taken out into `time`.
    std::string written(bool timestamp, std::string& time) {
        XmlDocument document(L"Signature", dsig.c_str(), L"ds");
        auto signature = document.root();
        xml::XadesTsignature(document, provider, certificate, L"urn:digest-method", L"uuid-signedprops", L"ds",
                             L"urn:c14n-method", timestamp, signature);
        // Canonical form writes an empty element as a start and end tag pair, which is why the
        // expected strings never use the self-closing form.
        const auto canonical = runXmllintOn(document.content<std::string>(XmlDocument::Encoding::Utf8), {"--c14n"});
        EXPECT_EQ(canonical.exitCode, 0) << canonical.errors;
        std::smatch match;
        if (!std::regex_search(canonical.output, match, signingTime)) {
            ADD_FAILURE() << "no signing time in " << canonical.output;
            // The failure above does not stop the test. `time` keeps its old value and the
            // unmasked text goes back to the caller's comparison.
            return canonical.output;
        }
        time = match[1];
        return std::regex_replace(canonical.output, signingTime, "<xades:SigningTime>TIME</xades:SigningTime>");
    }

    const boost::shared_ptr<RecordingProvider> provider = boost::make_shared<RecordingProvider>("s");
    const boost::shared_ptr<korvo::plugin::crypto::testing::FakeCertificate> certificate =
        boost::make_shared<korvo::plugin::crypto::testing::FakeCertificate>();
};

// Adjacent literals join with nothing between them, so any whitespace or reordering in the written
// properties breaks the match.
const std::string signedPart =
    R"(<xades:SignedProperties Id="uuid-signedprops"><xades:SignedSignatureProperties>)"
    R"(<xades:SigningTime>TIME</xades:SigningTime><xades:SigningCertificate><xades:Cert><xades:CertDigest>)"
    R"(<ds:DigestMethod Algorithm="urn:digest-method"></ds:DigestMethod><ds:DigestValue>AQID</ds:DigestValue>)"
    R"(</xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName>CN=Тестовый центр</ds:X509IssuerName>)"
    R"(<ds:X509SerialNumber>01A2</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert></xades:SigningCertificate>)"
    R"(</xades:SignedSignatureProperties></xades:SignedProperties>)";

TEST_F(XadesTest, WithoutATimeStampOnlyTheSignedPropertiesAreWritten) {
    std::string time;
    EXPECT_EQ(written(false, time),
              R"(<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:Object xmlns:xades=)"
              R"("http://uri.etsi.org/01903/v1.3.2#"><xades:QualifyingProperties>)" +
                  signedPart + "</xades:QualifyingProperties></ds:Object></ds:Signature>");
    // The certificate's own hash, its DER bytes, in the provider's order.
    EXPECT_EQ(provider->askedFor(), std::vector<std::string>{oid::cpGostR3411_12_512});

    // Local time now, whole seconds, no zone.
    ASSERT_EQ(time.size(), 19u);
    // The length of 19 is 10 for the date, 1 for the T and 8 for the time, so the T sits at index
    // 10. The fatal length check has to come first, since an empty `time` could not be indexed
    // here.
    EXPECT_EQ(time[10], 'T');
    const auto signedAt = boost::posix_time::from_iso_extended_string(time);
    const auto now = boost::posix_time::second_clock::local_time();
    // The clock is read after signing, so the difference should lie between 0 and 60 seconds; the
    // upper bound leaves room for a slow run.
    EXPECT_LE((now - signedAt).total_seconds(), 60) << time;
    EXPECT_GE((now - signedAt).total_seconds(), 0) << time;
}

TEST_F(XadesTest, WithATimeStampAnEmptyFrameFollowsForTheTimeStampStep) {
    std::string time;
    EXPECT_EQ(written(true, time),
              R"(<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:Object xmlns:xades=)"
              R"("http://uri.etsi.org/01903/v1.3.2#"><xades:QualifyingProperties>)" +
                  signedPart +
                  R"(<xades:UnsignedProperties><xades:UnsignedSignatureProperties><xades:SignatureTimeStamp>)"
                  R"(<ds:CanonicalizationMethod Algorithm="urn:c14n-method"></ds:CanonicalizationMethod>)"
                  R"(<xades:EncapsulatedTimeStamp></xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp>)"
                  R"(</xades:UnsignedSignatureProperties></xades:UnsignedProperties>)"
                  "</xades:QualifyingProperties></ds:Object></ds:Signature>");
}

TEST_F(XadesTest, AProviderThatCannotHashTheCertificateIsAnError) {
    XmlDocument document(L"Signature", dsig.c_str(), L"ds");
    auto signature = document.root();
    // The lambda reads certificate->keyProvider each time it runs, so reassigning the field
    // between calls changes both the provider argument and what the certificate itself carries.
    const auto write = [&] {
        xml::XadesTsignature(document, certificate->keyProvider, certificate, L"d", L"id", L"ds", L"c", false,
                             signature);
    };
    certificate->keyProvider = nullptr;
    EXPECT_EQ(codeOf(write), 30034);
    // A provider that is present but fails gives a different code from a null one: 30008 against
    // 30034.
    certificate->keyProvider = boost::make_shared<korvo::plugin::crypto::testing::FakeProvider>(80, L"no hash");
    EXPECT_EQ(codeOf(write), 30008);
}

}  // namespace
