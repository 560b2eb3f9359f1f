// Whole XML signatures: signXml for every kind of context, judged by the independent judge (libxml2 and the openssl
// tool) and checked back by verifyXmlSignatures; its errors; and verification of what others made, of tampered
// documents, and of signatures that name something outside the document.
#include "xml_dsign/constants.h"
#include "xml_dsign/xml_dsign.h"

#include "gost_test_provider.h"
#include "recording_provider.h"
#include "xml_signature_fixture.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/oid.h"
#include "shared/converter.h"

#include <testsupport/error_code.h>
#include <testsupport/files.h>
#include <testsupport/log_capture.h>
#include <testsupport/loopback_listener.h>
#include <testsupport/openssl_tool.h>
#include <testsupport/temp_dir.h>
#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <chrono>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;
namespace oid = korvo::plugin::oid;
namespace c = korvo::plugin::crypto::constant;
using korvo::plugin::crypto::testing::FakeCertificate;
using korvo::plugin::xml_test::changed;
using korvo::plugin::xml_test::document;
using korvo::plugin::xml_test::GostTestProvider;
using korvo::plugin::xml_test::text;
using korvo::plugin::xml_test::XmlSignatureTest;
using testsupport::codeOf;

// Each row goes the same way: sign, ask the judge, verify with our own code, change one signed
// text, and see both refuse it. Agreement with the judge matters because a mistake shared by
// signing and verifying would otherwise cancel itself out.
TEST_F(XmlSignatureTest, EveryKindIsJudgedGoodVerifiesAndFailsOnceASignedByteChanges) {
    struct Row {
        const char* name;
        xml::SignatureContext context;
        bool judged;             // the judge knows every transform of it
        const char* signedText;  // a text the signature covers
    };
    // The contexts are built on one another, so the time-stamped one also carries everything the
    // XAdES one does.
    auto xades = gost();
    xades.xades = true;
    auto stamped = xades;
    stamped.timestamp = true;
    auto detached = gost();
    detached.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
    // The SMEV form needs every element in a namespace.
    detached.referenceURI = "data-1";
    // The signature is put into r:Tail, outside the element named by data-1, so adding it does not
    // change what was digested and no enveloped-signature transform is needed.
    detached.signToElementXPath = "/r:Request/r:Tail";
    auto element = gost();
    element.transforms = {c::uri_exc_c14n_noc};
    element.elementToSignXPath = "/r:Request/Sender";
    element.signToElementXPath = "/r:Request/r:Tail";
    // With no canonicalisation among the transforms, the node set left by the enveloped transform
    // is still turned into octets by the default canonical XML of the XML Signature standard,
    // which the judge applies as well.
    auto plain = gost();
    plain.transforms = {c::uri_envelope};
    for (const Row& row :
         {Row{"gost", gost(), true, "Иванов"}, Row{"xades", xades, true, "Иванов"},
          Row{"xades with the time-stamp frame", stamped, true, "Иванов"}, Row{"detached", detached, false, "второй"},
          Row{"an element by XPath", element, true, "Иванов"},
          Row{"enveloped without canonicalisation", plain, true, "глубоко"}}) {
        SCOPED_TRACE(row.name);
        const std::string signedDocument = sign(document, row.context);
        if (row.judged) {
            const auto verdict = testsupport::judgeXmlSignatures(signedDocument, folder.path());
            EXPECT_TRUE(verdict.valid) << verdict.report << signedDocument;
        }
        const auto rows = verify(signedDocument);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0].valid) << signedDocument;
        // The row must carry the very certificate that was written into KeyInfo, byte for byte.
        EXPECT_EQ(rows[0].certificate->raw(), der_);

        // The added "!" keeps the document well formed, so the refusal comes from the digest and
        // not from the parser.
        const std::string tampered = changed(signedDocument, row.signedText, std::string(row.signedText) + "!");
        const auto again = verify(tampered);
        // A broken signature still yields its row, marked invalid; it is neither dropped nor
        // turned into an exception.
        ASSERT_EQ(again.size(), 1u);
        EXPECT_FALSE(again[0].valid);
        if (row.judged) {
            EXPECT_FALSE(testsupport::judgeXmlSignatures(tampered, folder.path()).valid);
        }
    }
}

TEST_F(XmlSignatureTest, TheSignatureHasTheShapeOfItsContext) {
    auto xades = gost();
    xades.xades = true;
    xades.timestamp = true;
    xml::XmlDocument signedDocument(sign(document, xades));
    const auto value = [&](const std::wstring& xpath) {
        return korvo::plugin::converter::utf16_to_utf8(signedDocument.valueRequest(xpath).value_or(L"<none>"));
    };
    EXPECT_EQ(value(L"//*[local-name()='SignatureMethod']/@Algorithm"),
              "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256");
    EXPECT_EQ(value(L"//*[local-name()='Reference'][1]/@URI"), "");
    EXPECT_EQ(value(L"//*[local-name()='Reference'][1]/*[local-name()='Transforms']/*[1]/@Algorithm"), c::uri_envelope);
    EXPECT_EQ(value(L"//*[local-name()='Reference'][1]/*[local-name()='Transforms']/*[2]/@Algorithm"),
              c::uri_exc_c14n_noc);
    // The second Reference is the one XAdES adds over its signed properties. Its URI is "#", a
    // random (version 4) UUID and a fixed ending; the 4 that opens the third group is the UUID's
    // version.
    const std::string second = value(L"//*[local-name()='Reference'][2]/@URI");
    EXPECT_TRUE(std::regex_match(second, std::regex("#[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}"
                                                    "-signedprops")))
        << second;
    EXPECT_EQ(value(L"//*[local-name()='Reference'][2]/@Type"), "http://uri.etsi.org/01903#SignedProperties");
    // substr(1) drops the "#": the fragment must equal the Id exactly, or the Reference would
    // point at nothing.
    EXPECT_EQ(value(L"//*[local-name()='SignedProperties']/@Id"), second.substr(1));
    EXPECT_EQ(signedDocument.elementsRequest(L"//*[local-name()='EncapsulatedTimeStamp']").size(), 1u);
    // The signature is the document element's last child, in this order.
    std::vector<std::string> names;
    // Reads the children in document order, because the XML Signature schema fixes their sequence
    // and Object comes last.
    for (const auto& child : signedDocument.root().lastChild().children()) {
        names.push_back(korvo::plugin::converter::utf16_to_utf8(child.localName()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"SignedInfo", "SignatureValue", "KeyInfo", "Object"}));

    // An empty transform list must leave the Transforms element out altogether, since the schema
    // does not allow an empty one. The single XPath looks for both unwanted elements at once.
    auto bare = gost();
    bare.addKeyInfo = false;
    bare.transforms.clear();
    xml::XmlDocument unsigned_(sign(document, bare));
    EXPECT_TRUE(unsigned_.elementsRequest(L"//*[local-name()='KeyInfo' or local-name()='Transforms']").empty());
}

TEST_F(XmlSignatureTest, TheElementToSignGetsAnIdOnceAndAnEmptyIdMeansTheWholeDocument) {
    auto context = gost();
    context.transforms = {c::uri_exc_c14n_noc};
    context.elementToSignXPath = "/r:Request/r:Tail";
    context.signToElementXPath = "/r:Request/Sender";
    const std::regex generated("SigId-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    // The same document is signed twice with the same context, so the only source of a difference
    // between the two ids is their random part.
    std::string ids[2];
    for (std::string& id : ids) {
        xml::XmlDocument signedDocument(sign(document, context));
        // r:Tail gets an unprefixed Id attribute here, as the context names no referenceNS. The
        // value is used in the Reference with "#" in front.
        id = korvo::plugin::converter::utf16_to_utf8(signedDocument.valueRequest(L"/r:Request/r:Tail/@Id").value());
        EXPECT_TRUE(std::regex_match(id, generated)) << id;
        EXPECT_EQ(korvo::plugin::converter::utf16_to_utf8(
                      signedDocument.valueRequest(L"//*[local-name()='Reference']/@URI").value()),
                  "#" + id);
    }
    EXPECT_NE(ids[0], ids[1]);

    // r:Body already has the Id "body-1", which must be reused: replacing it would break other
    // references to that element.
    context.elementToSignXPath = "/r:Request/r:Body";
    xml::XmlDocument kept(sign(document, context));
    EXPECT_EQ(korvo::plugin::converter::utf16_to_utf8(kept.valueRequest(L"//*[local-name()='Reference']/@URI").value()),
              "#body-1");
    // An Id that is present but empty is not replaced by a generated one. It gives the URI "",
    // which in XML Signature means the document that holds the signature.
    xml::XmlDocument empty(sign(changed(document, "Id=\"body-1\"", "Id=\"\""), context));
    EXPECT_EQ(empty.valueRequest(L"//*[local-name()='Reference']/@URI").value(), L"");

    // With referenceNS set, the generated attribute is written as r:Id. Verification must find the
    // element by that prefixed attribute too, which the last line of the test checks.
    context.referenceNS = "r";
    context.elementToSignXPath = "/r:Request/Sender";
    context.signToElementXPath = "/r:Request/r:Tail";
    xml::XmlDocument named(sign(document, context));
    const auto id = named.valueRequest(L"/r:Request/Sender/@r:Id");
    ASSERT_TRUE(id);
    EXPECT_EQ(named.valueRequest(L"//*[local-name()='Reference']/@URI").value(), L"#" + *id);
    EXPECT_TRUE(verify(text(named))[0].valid);
}

TEST_F(XmlSignatureTest, A512BitKeySignsUnderThe512BitUris) {
    const auto recording = boost::make_shared<korvo::plugin::xml_test::RecordingProvider>("signature");
    // The hash identifier given to the certificate is what differs from the other signers here;
    // the context is the usual one, so the 512-bit URIs must follow from the certificate.
    auto signer = korvo::plugin::xml_test::certificateOf(recording, oid::cpGostR3411_12_512);
    // The bytes of a real certificate are needed because the library parses what it writes into
    // KeyInfo.
    signer->rawBytes = der_;
    xml::XmlDocument signedDocument(sign(document, gost(), signer));
    EXPECT_EQ(signedDocument.valueRequest(L"//*[local-name()='SignatureMethod']/@Algorithm").value(),
              L"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-512");
    EXPECT_EQ(signedDocument.valueRequest(L"//*[local-name()='DigestMethod']/@Algorithm").value(),
              L"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-512");
    // One request for another hash would mean that a digest or the signature was made by an
    // algorithm other than the one its URI names.
    for (const std::string& algorithm : recording->askedFor()) {
        EXPECT_EQ(algorithm, oid::cpGostR3411_12_512);
    }
}

TEST_F(XmlSignatureTest, ContextsThatCannotBeSignedGetTheirCodes) {
    struct Row {
        const char* name;
        std::function<void(xml::SignatureContext&)> change;
        int code;
    };
    const Row rows[] = {
        {"the receiving element is the signed one",
         [](xml::SignatureContext& x) {
             // The signature would be appended to the very element it covers, and so would change
             // the content just digested.
             x.elementToSignXPath = "/r:Request/r:Body";
             x.signToElementXPath = "/r:Request/r:Body";
         },
         31012},
        {"the receiving element lies inside the signed one",
         [](xml::SignatureContext& x) {
             // The same conflict one step removed: the signed element is named by its Id and the
             // receiving one is two levels below it, so the check has to look at ancestors and not
             // just compare the two elements.
             x.referenceURI = "body-1";
             x.signToElementXPath = "/r:Request/r:Body/Plain/Deep";
         },
         31012},
        {"a transform in other letters",
         [](xml::SignatureContext& x) { x.transforms.add("HTTP://www.w3.org/2001/10/xml-exc-c14n#"); }, 30008},
        {"a transform with a trailing blank",
         [](xml::SignatureContext& x) { x.transforms.add(std::string(c::uri_envelope) + " "); }, 30008},
        {"a transform a check reads but signing does not write",
         [](xml::SignatureContext& x) { x.transforms.add(c::uri_exc_c14n_com); }, 30008},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto context = gost();
        // Only exclusive canonicalisation is set before the row's change, so no
        // enveloped-signature transform can excuse a signature placed inside signed content. The
        // transform rows add a second entry to this list. Identifiers are compared exactly: a
        // capitalised scheme or a trailing blank makes an unknown transform.
        context.transforms = {c::uri_exc_c14n_noc};
        row.change(context);
        EXPECT_EQ(codeOf([&] { sign(document, context); }), row.code);
    }
    // A certificate without a provider has nothing to sign with, which must give a code of its own
    // instead of a null dereference.
    auto orphan = certificate();
    orphan->keyProvider.reset();
    EXPECT_EQ(codeOf([&] { sign(document, gost(), orphan); }), 30034);
}

// A provider whose hash objects digest, then refuse to sign or to verify: a failure after the key went into the
// signature object.
class RefusingProvider : public korvo::plugin::crypto::testing::FakeProvider {
public:
    RefusingProvider() : FakeProvider(80, L"refusing provider") {}

    boost::shared_ptr<korvo::plugin::crypto::IHash> hash(const boost::shared_ptr<korvo::plugin::crypto::ICertificate>&,
                                                         boost::string_view) const override {
        // Every request gets a new hash object, whatever the certificate or algorithm, so both
        // signing and verifying run into the refusal.
        return boost::make_shared<Hash>();
    }

private:
    class Hash : public korvo::plugin::crypto::IHash {
    public:
        // Digesting succeeds with 32 bytes, the length of a 256-bit hash (32 * 8 = 256), so the
        // work goes on until the key is used and fails there.
        std::string create(std::istream&) override { return std::string(32, 'd'); }
        std::string sign() override { throw std::runtime_error("the key refuses to sign"); }
        bool verify(boost::string_view) override { throw std::runtime_error("the key refuses to verify"); }
    };
};

// The library's signature objects own the key, which holds the certificate: each one made by a call must be gone when
// the call returns or throws, else every signature a host makes or checks stays in its memory for good.
TEST_F(XmlSignatureTest, NoSignatureObjectOutlivesItsCall) {
    const auto signer = certificate();
    const std::string signedDocument = sign(document, gost(), signer);
    // A count of one means that the local variable is the sole owner left. A signature object or
    // key that outlived the call would hold a second reference.
    EXPECT_EQ(signer.use_count(), 1) << "signed";

    const auto refusing = boost::make_shared<RefusingProvider>();
    auto refused = korvo::plugin::xml_test::certificateOf(refusing, oid::cpGostR3411_12_256);
    refused->rawBytes = der_;
    // The exception leaves the call while the library's objects still hold the key, so this covers
    // cleanup on the way out of a throw.
    EXPECT_ANY_THROW(sign(document, gost(), refused));
    EXPECT_EQ(refused.use_count(), 1) << "refused to sign";

    struct Row {
        const char* name;
        std::string bytes;
        boost::shared_ptr<korvo::plugin::crypto::IProvider> provider;
        bool throws;
    };
    // The three rows cover the ways out of a check: a good signature, a digest that does not
    // match, which is reported and not thrown, and an exception from the provider.
    const Row rows[] = {
        {"valid", signedDocument, provider_, false},
        {"tampered", changed(signedDocument, "Иванов", "Петров"), provider_, false},
        {"refused to verify", signedDocument, refusing, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Weak pointers record each certificate without owning it; shared ones would keep it alive
        // and spoil the measurement.
        std::vector<boost::weak_ptr<korvo::plugin::crypto::ICertificate>> read;
        xml::Verifier counting = verifier();
        counting.certificate = [&read](const std::string& der) {
            auto made = certificate();
            made->rawBytes = der;
            read.emplace_back(made);
            return boost::shared_ptr<korvo::plugin::crypto::ICertificate>(made);
        };
        // The provider comes from the row and not from the certificate, which lets the same signed
        // bytes be checked by one that works and by one that refuses.
        counting.provider = [&row](const boost::shared_ptr<korvo::plugin::crypto::ICertificate>&) {
            return row.provider;
        };
        // The document is still alive when the certificate is found expired below. The signature
        // objects must therefore go with the call, not with the document they were read from.
        xml::XmlDocument doc(row.bytes);
        if (row.throws) {
            EXPECT_ANY_THROW(xml::verifyXmlSignatures(doc, counting));
        } else {
            EXPECT_EQ(xml::verifyXmlSignatures(doc, counting).size(), 1u);
        }
        // Shows that exactly one certificate was read from KeyInfo; without it there would be
        // nothing whose release could be checked.
        ASSERT_EQ(read.size(), 1u);
        EXPECT_TRUE(read[0].expired());
    }
}

TEST_F(XmlSignatureTest, DocumentsSignedTheIndependentWayVerify) {
    // Only the paths are set here. The PEM certificate does not exist until the conversion below
    // has run, so that must come before the identity is used for signing.
    const testsupport::GostIdentity identity{keys_->path() / "key.pem", keys_->path() / "certificate.pem"};
    const auto pem = testsupport::runOpenssl(
        {"x509", "-inform", "DER", "-in", "certificate.der", "-out", "certificate.pem"}, keys_->path());
    ASSERT_EQ(pem.exitCode, 0) << pem.output;
    const std::string signedDocument = testsupport::signXmlIndependently(document, identity, false, folder.path());
    // The judge confirms the foreign signature first, so a later failure to verify can be laid to
    // our own check.
    ASSERT_TRUE(testsupport::judgeXmlSignatures(signedDocument, folder.path()).valid);
    const auto rows = verify(signedDocument);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].valid) << signedDocument;
    // The replacement differs only in its last letter, a Latin "o" for the Cyrillic one. The two
    // look alike but have different bytes in UTF-8, and the digest must notice.
    EXPECT_FALSE(verify(changed(signedDocument, "глубоко", "глубокo"))[0].valid);
}

TEST_F(XmlSignatureTest, RowsFollowTheSignaturesThatCarryACertificate) {
    // A document without signatures gives an empty list, not an error.
    EXPECT_TRUE(verify(document).empty());

    auto first = gost();
    first.transforms = {c::uri_exc_c14n_noc};
    first.elementToSignXPath = "/r:Request/Sender";
    first.signToElementXPath = "/r:Request/r:Tail";
    // Both signatures land in r:Tail, outside the two elements they cover, so adding the second
    // does not disturb the first.
    auto second = first;
    second.elementToSignXPath = "/r:Request/r:Body";
    auto keyless = second;
    keyless.addKeyInfo = false;
    const std::string twice = sign(sign(document, first), second);
    const auto rows = verify(twice);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].valid && rows[1].valid);
    // Two signatures are present but one has no KeyInfo. It gets no row at all, so the number of
    // rows is not the number of signatures in the document.
    EXPECT_EQ(verify(sign(sign(document, first), keyless)).size(), 1u);
}

TEST_F(XmlSignatureTest, NothingOutsideTheDocumentIsReadAndOnlyTheKnownTransformsRun) {
    // The listener is a real local address that would notice any connection, so the test can prove
    // that nothing was fetched and not just that the result was an error.
    const testsupport::LoopbackListener listener;
    auto context = gost();
    context.transforms = {c::uri_exc_c14n_noc};
    context.elementToSignXPath = "/r:Request/r:Body";
    context.signToElementXPath = "/r:Request/r:Tail";
    const std::string good = sign(document, context);
    // Must match the text that signing writes, since the rows find this place by plain text and
    // add their foreign transform after it.
    const std::string transform = R"(<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>)";
    struct Row {
        const char* name;
        std::string bytes;
        int code;
    };
    // The edits also break the signature, so a plain invalid row would prove little. The codes
    // show that the check stopped at the address or transform itself: 20022 for references and
    // retrieved keys, 30008 for transforms outside the known set.
    const Row rows[] = {
        {"a Reference to a web address", changed(good, "URI=\"#body-1\"", "URI=\"" + listener.url("/data") + "\""),
         20022},
        {"a Reference to a file", changed(good, "URI=\"#body-1\"", "URI=\"file:///etc/hostname\""), 20022},
        {"an XPointer", changed(good, "URI=\"#body-1\"", "URI=\"#xpointer(/)\""), 20022},
        {"an XPath transform",
         changed(good, transform,
                 transform + R"(<ds:Transform Algorithm="http://www.w3.org/TR/1999/REC-xpath-19991116">)"
                             "<ds:XPath>1</ds:XPath></ds:Transform>"),
         30008},
        {"an XSLT transform",
         changed(good, transform,
                 transform + R"(<ds:Transform Algorithm="http://www.w3.org/TR/1999/REC-xslt-19991116"/>)"),
         30008},
        {"a key retrieved from a web address",
         changed(good, "<ds:KeyInfo>",
                 "<ds:KeyInfo><ds:RetrievalMethod URI=\"" + listener.url("/data") +
                     "\" Type=\"http://www.w3.org/2000/09/xmldsig#X509Data\"/>"),
         20022},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(codeOf([&] { verify(row.bytes); }), row.code);
    }
    // Asked after all rows have run, so it covers the Reference and the RetrievalMethod that both
    // name the listener.
    EXPECT_FALSE(listener.connected());
    // The document the rows were made from still verifies, so the refusals come from the edits and
    // not from the base.
    EXPECT_TRUE(verify(good)[0].valid);
}

TEST_F(XmlSignatureTest, ATransformWithoutAlgorithmIsLoggedAndTheLibraryDecides) {
    const std::string good = sign(document, gost());
    // The capture starts after signing, so that only messages from verification can be counted.
    const testsupport::LogCapture log;
    // The transform without an Algorithm is put in front of the good ones, so it is the first to
    // be met.
    const std::string broken = changed(good, "<ds:Transforms>", "<ds:Transforms><ds:Transform/>");
    EXPECT_EQ(codeOf([&] { verify(broken); }), 20022);
    EXPECT_EQ(log.texts("applySignatureTransforms: ").size(), 1u);
}

// A register as users sign them: many small entries, so that the work per element shows. About `bytes` long.
std::string registerOf(std::size_t bytes) {
    // The size is tested before each entry is added, so the result exceeds the requested number of
    // bytes by less than one entry plus the closing tag. It counts UTF-8 bytes, in which each
    // Cyrillic letter takes two.
    std::string made = R"(<?xml version="1.0" encoding="UTF-8"?><r:Register xmlns:r="urn:register">)";
    for (std::size_t i = 0; made.size() < bytes; ++i) {
        made += "<r:Entry n=\"" + std::to_string(i) + "\"><Name>Иванов Иван</Name><Sum>" + std::to_string(i * 7) +
                "</Sum></r:Entry>";
    }
    return made + "</r:Register>";
}

// Verification grows with the document as signing does: eight times the register takes about eight times as long,
// far from the sixty-four of work per element pair (a 512 KB register took 150 s that way in the sanitizer build).
TEST_F(XmlSignatureTest, VerificationTimeGrowsLinearlyWithTheDocument) {
    auto xades = gost();
    xades.xades = true;
    const auto verifiedIn = [&](std::size_t size) {
        const std::string signedDocument = sign(registerOf(size), xades);
        // The clock starts after signing, so only verification, parsing included, is measured.
        const auto start = std::chrono::steady_clock::now();
        const auto rows = verify(signedDocument);
        const auto took = std::chrono::steady_clock::now() - start;
        // EXPECT is used because ASSERT can only return from a function without a result, and this
        // lambda returns the time. The emptiness test below then guards rows[0].
        EXPECT_EQ(rows.size(), 1u);
        EXPECT_TRUE(!rows.empty() && rows[0].valid) << size;
        return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    };
    // Both sizes are measured in the same run, so the limit adapts to the speed of the machine. If
    // 64 KB takes 100 ms, 512 KB may take 100 * 8 * 3 + 1000 = 3400 ms, while quadratic work would
    // need about 6400 ms.
    const auto small = verifiedIn(64 * 1024);
    const auto large = verifiedIn(512 * 1024);
    // In milliseconds: three times the linear share, plus a second for a busy machine; and a generous deadline.
    EXPECT_LT(large, small * 8 * 3 + 1000) << small << " ms for 64 KB";
    // The fixed limit catches a check that is slow at both sizes, which the ratio alone would let
    // pass.
    EXPECT_LT(large, 20000);
}

}  // namespace
