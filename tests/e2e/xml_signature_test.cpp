// XML signatures end to end: a real WebSocket client asks the staged host to sign documents in UTF-8 and
// Windows-1251, by path and inline, as "gost", "detached" (SMEV) and "xades" with the demonstration identity, and to
// verify them. Every "gost" and "xades" signature must pass the independent judge (libxml2 and the openssl tool), the
// XAdES time stamp openssl ts -verify against the loopback authority's root; documents signed the independent way
// must verify, and no signed byte may change unnoticed.
#include "crypto_host.h"

#include "shared/base64.h"
#include "shared/converter.h"
#include "shared/file_info.h"
#include "shared/json/binding.h"
#include "testsupport/files.h"
#include "testsupport/loopback_listener.h"
#include "testsupport/request_data.h"
#include "testsupport/time_stamp_authority.h"
#include "testsupport/xml_signature_judge.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;

using testsupport::byPath;
using testsupport::jsonText;

// A statement to a government service: namespaces with a default one, an element that undeclares it, an element
// with an Id for the SMEV reference, Cyrillic names and text, and a place for the signatures. Namespace names stay
// ASCII: libxml2's canonicaliser refuses one that is no URI.
std::string statement(const std::string& encoding) {
    // The text is built once in UTF-8, the encoding of this source, and the name passed in goes
    // into the declaration unchanged.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"" + encoding +
        "\"?>\n<ns:Заявление xmlns:ns=\"urn://x-artefacts/statement\" xmlns=\"urn://x-artefacts/common\">\n"
        "  <Заявитель Id=\"applicant\"><ФИО>Иванов Иван Иванович</ФИО><Сумма>1 000</Сумма></Заявитель>\n"
        "  <Примечание xmlns=\"\">без замечаний</Примечание>\n"
        "  <ns:Подписи/>\n</ns:Заявление>\n";
    // Exactly "UTF-8" keeps the bytes; any other name, even "utf-8", gives CP1251 bytes. A caller
    // must pass a name that fits one of the two, or the declaration will disagree with the bytes
    // below it.
    return encoding == "UTF-8" ? text : converter::utf8_to_cp1251(text);
}

class XmlSignatureEndToEnd : public CryptoHostTest {
protected:
    void SetUp() override {
        CryptoHostTest::SetUp();
        // A folder named after the running test keeps equal file names in different tests apart.
        // It also serves the judges as their working folder.
        folder_ = host().work() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_);
    }

    // The document as a request's file record: by path (written into the test's folder) or inline in Base64.
    FileInfo file(const std::string& name, const std::string& bytes, bool byPath) const {
        // One of path and content is filled, the other stays empty. By path, an existing file of
        // the same name is overwritten, so a test that later looks for a leftover signature needs
        // a name of its own.
        FileInfo record;
        if (byPath) {
            testsupport::writeFile(folder_ / name, bytes);
            record.path = (folder_ / name).string();
        } else {
            record.content = base64::encode(bytes);
            record.contentEncoding = "base64";
        }
        return record;
    }

    // A "signature" request of type "xmldsig" with the demonstration identity; `rest` adds keys.
    std::string signing(const FileInfo& document, const std::string& xml, const std::string& rest = {}) const {
        // The pieces are pasted as raw JSON: `xml` must be a whole object, and `rest` must be
        // empty or begin with its own comma, as in `,"timestamp":{...}`.
        return R"({"files":[)" + json_dto::to_json(document) + R"(],"certificate":)" +
               byPath(host().demo().certificate.string()) + R"(,"type":"xmldsig","xml":)" + xml + rest + "}";
    }

    // The signed document of a good "signature" reply; the reply's error fails the test.
    static std::string signedBytes(const format::Message& reply) {
        // ASSERT macros need a function returning void, so a failure is recorded here and an empty
        // string returned. Callers stop on that empty string before they search or alter the
        // document.
        EXPECT_EQ(reply.code, "0") << reply.errorMessage;
        if (reply.code != "0") {
            return {};
        }
        const auto files = json_dto::from_json<std::vector<FileInfo>>(reply.method.result);
        if (files.size() != 1) {
            ADD_FAILURE() << reply.method.result;
            return {};
        }
        // A reply that names a path is read back from disk, otherwise the signed bytes are decoded
        // from the record itself, so callers handle both kinds of request alike.
        if (!files[0].path.empty()) {
            EXPECT_NE(files[0].path.find(".sgn.xml"), std::string::npos) << files[0].path;
            return testsupport::readFile(files[0].path);
        }
        EXPECT_EQ(files[0].contentEncoding, "base64");
        return base64::decode(files[0].content);
    }

    // "verifySignature" of an XML document, with a certificate named by path when one is given: "true", "false",
    // or the error code.
    static std::string verify(const std::string& bytes, const fs::path& certificate = {}) {
        // The document always travels inline, even when it was signed by path, so altered bytes
        // can be checked without writing them to a file.
        FileInfo signature;
        signature.content = base64::encode(bytes);
        signature.contentEncoding = "base64";
        std::string data = R"({"type":"xmldsig","signature":)" + json_dto::to_json(signature);
        // Without a certificate the key is left out of the request altogether, not sent empty.
        if (!certificate.empty()) {
            data += R"(,"certificate":)" + byPath(certificate.string());
        }
        const auto reply = host().call("verifySignature", data + "}");
        // Folding the error code into the result lets a test tell a signature that does not hold
        // ("false") from a document the host refuses to judge (such as "30008").
        return reply.code == "0" ? reply.method.result : reply.code;
    }

    fs::path folder_;
};

TEST_F(XmlSignatureEndToEnd, EveryKindInBothEncodingsByPathAndInline) {
    struct Kind {
        const char* name;
        const char* xml;
        // Where this is false, the independent judge is skipped and the host's own verification is
        // the check left in this test.
        bool judged;
        // For "detached" the text must lie inside the element with Id "applicant", since that is
        // all it signs: "1 000" does, while a change in "без замечаний" would rightly pass
        // unnoticed.
        const char* signedText;  // UTF-8 text inside what the kind signs
    };
    const Kind kinds[] = {
        {"gost", R"({"type":"gost"})", true, "без замечаний"},
        {"detached",
         R"({"type":"detached","referenceURI":"applicant","signToElementXPath":"/ns:Заявление/ns:Подписи"})", false,
         "1 000"},
        {"xades", R"({"type":"xades"})", true, "Иванов"},
    };
    // Counts through all 3 x 2 x 2 = 12 combinations, doc1.xml to doc12.xml, so no combination
    // signs or reads back a file of an earlier one.
    int number = 0;
    for (const Kind& kind : kinds) {
        for (const std::string encoding : {"UTF-8", "windows-1251"}) {
            for (const bool byPath : {true, false}) {
                SCOPED_TRACE(std::string(kind.name) + ", " + encoding + (byPath ? ", by path" : ", inline"));
                const std::string source = statement(encoding);
                const auto document = file("doc" + std::to_string(++number) + ".xml", source, byPath);
                const std::string signedDocument = signedBytes(host().call("signature", signing(document, kind.xml)));
                ASSERT_FALSE(signedDocument.empty());
                // The declaration names the document's own encoding (the writer spells it in lower case).
                EXPECT_EQ(
                    boost::algorithm::to_lower_copy(signedDocument)
                        .rfind("<?xml version=\"1.0\" encoding=\"" + boost::algorithm::to_lower_copy(encoding) + "\"",
                               0),
                    0u);
                if (kind.judged) {
                    const auto verdict = testsupport::judgeXmlSignatures(signedDocument, folder_);
                    EXPECT_TRUE(verdict.valid) << verdict.report << signedDocument;
                }
                EXPECT_EQ(verify(signedDocument), "true");
                EXPECT_EQ(verify(signedDocument, host().demo().certificate), "true");

                // The search runs over raw bytes, so the text must first be put into the
                // document's encoding.
                const std::string from =
                    encoding == "UTF-8" ? kind.signedText : converter::utf8_to_cp1251(kind.signedText);
                std::string tampered = signedDocument;
                const auto at = tampered.find(from);
                ASSERT_NE(at, std::string::npos);
                // Flipping the lowest bit of the last byte leaves readable text in either
                // encoding: "1 000" becomes "1 001", and "й" becomes "и" (D0 B9 to D0 B8 in UTF-8,
                // E9 to E8 in CP1251). The document still parses, so the answer must be "false"
                // and not a parsing error.
                tampered[at + from.size() - 1] ^= 0x01;
                EXPECT_EQ(verify(tampered), "false");
            }
        }
    }
}

// A SMEV signature whose SignedInfo is canonicalised with Canonical XML 1.1 under nested xml:base values: signed over
// the values joined, as libxml2 joins them (the judge of the signature value), verified true, and false once the
// outer value changes. A shape that readers join differently is refused with the canonicalisation error, 30037.
TEST_F(XmlSignatureEndToEnd, ACanonicalXml11SignedInfoTakesTheJoinedXmlBase) {
    const auto based = [](const std::string& inner) {
        std::string text = statement("UTF-8");
        text.replace(text.find(" xmlns=\"urn://x-artefacts/common\""), 0, " xml:base=\"http://h/a/b/c\"");
        const std::string receiver = "<ns:Подписи/>";
        text.replace(text.find(receiver), receiver.size(), "<ns:Подписи xml:base=\"" + inner + "\"/>");
        return text;
    };
    const std::string xml =
        R"({"type":"","canonicalization":"http://www.w3.org/2006/12/xml-c14n11",)"
        R"("transforms":["http://www.w3.org/2001/10/xml-exc-c14n#","urn://smev-gov-ru/xmldsig/transform"],)"
        R"("referenceURI":"applicant","signToElementXPath":"/ns:Заявление/ns:Подписи","addKeyInfo":"true"})";
    const std::string signedDocument =
        signedBytes(host().call("signature", signing(file("based.xml", based("x/y?q"), false), xml)));
    ASSERT_FALSE(signedDocument.empty());
    const auto verdict = testsupport::judgeXmlSignatureValues(signedDocument, folder_);
    EXPECT_TRUE(verdict.valid) << verdict.report << signedDocument;
    EXPECT_EQ(verify(signedDocument), "true");
    std::string moved = signedDocument;
    moved.replace(moved.find("http://h/a/b/c"), 14, "http://h/a/B/c");
    EXPECT_EQ(verify(moved), "false");

    // The request differs from the good one in the file and its inner value alone, so the refusal
    // comes from the "." segment in "x/./y".
    const auto refused = host().call("signature", signing(file("dotted.xml", based("x/./y"), false), xml));
    EXPECT_EQ(refused.code, "30037");
    EXPECT_NE(refused.errorMessage.find("Canonical XML 1.1 cannot join xml:base values here"), std::string::npos)
        << refused.errorMessage;
}

TEST_F(XmlSignatureEndToEnd, XadesTCarriesAStampOfTheLoopbackAuthority) {
    testsupport::TimeStampAuthority authority;
    // Begins with a comma because it is passed as the `rest` of signing().
    const std::string stamp = R"(,"timestamp":{"require":"true","tsaUrl":)" + jsonText(authority.url()) + "}";
    struct Row {
        const char* name;
        const char* xml;
    };
    for (const Row& row :
         {Row{"xades", R"({"type":"xades"})"},
          // The request's own options: a required stamp gets the frame it goes into.
          Row{"the request's own options",
              R"({"type":"","addKeyInfo":"true","transforms":["URI_ENVELOPE","URI_EXC_C14N_NOC"]})"}}) {
        SCOPED_TRACE(row.name);
        // The counter runs on across the rows, so it is read before each signing; exactly one more
        // request means the stamp was asked for once, with no repeat.
        const std::size_t asked = authority.requestCount();
        const std::string signedDocument = signedBytes(
            host().call("signature", signing(file("stamped.xml", statement("UTF-8"), true), row.xml, stamp)));
        ASSERT_FALSE(signedDocument.empty());
        EXPECT_EQ(authority.requestCount(), asked + 1);
        const auto verdict = testsupport::judgeXmlSignatures(signedDocument, folder_);
        EXPECT_TRUE(verdict.valid) << verdict.report;
        const auto stamped = testsupport::verifyXadesTimeStamp(signedDocument, authority.caCertificateFile(), folder_);
        EXPECT_EQ(stamped.exitCode, 0) << stamped.output;
        EXPECT_NE(stamped.output.find("Verification: OK"), std::string::npos) << stamped.output;
        EXPECT_EQ(verify(signedDocument), "true");
    }

    // The same authority now fails, so this must come after the rows that need a stamp. The new
    // name refused.xml ensures that a signature file found afterwards could not stem from those
    // rows.
    authority.setMode(testsupport::TimeStampAuthority::Mode::httpError);
    authority.setHttpStatus(500);
    const auto refused =
        host().call("signature", signing(file("refused.xml", statement("UTF-8"), true), R"({"type":"xades"})", stamp));
    EXPECT_EQ(refused.code, "20014") << refused.errorMessage;
    EXPECT_FALSE(fs::exists(folder_ / "refused.sgn.xml")) << "no signature without the stamp asked for";
}

TEST_F(XmlSignatureEndToEnd, RequestsThatCannotBeSignedGetTheirCodes) {
    // The container must exist before a certificate can be issued from it. The issued self-signed
    // certificate is written to a file because the request names certificates by path.
    host().capi({"container.create", "type=80", "name=xml-no-usage", "keyspec=1"});
    const fs::path noUsage = folder_ / "no-usage.der";
    testsupport::writeFile(noUsage, host().capi({"container.issue", "type=80", "name=xml-no-usage", "keyspec=1",
                                                 "self=1", "subject=CN=xml-no-usage"}));
    const auto document = file("errors.xml", statement("UTF-8"), true);
    struct Row {
        const char* name;
        std::string data;
        const char* code;
    };
    // All requests, and the files they name, are made before the first call. An unprefixed XPath
    // name means "no namespace", so Заявитель, which is in the default namespace, is reached
    // through local-name(). The last row is written by hand because signing() always names the
    // demonstration certificate.
    const Row rows[] = {
        {"no element to sign", signing(document, R"({"type":"detached","elementToSignXPath":"/ns:Заявление/Нет"})"),
         "30028"},
        {"no element to sign into",
         signing(document, R"({"type":"detached","referenceURI":"applicant","signToElementXPath":"/Нет"})"), "30027"},
        {"the signature inside the signed element",
         signing(document, R"({"type":"detached","referenceURI":"applicant",)"
                           R"("signToElementXPath":"/ns:Заявление/*[local-name()='Заявитель']"})"),
         "31012"},
        {"a transform nobody knows", signing(document, R"({"type":"","transforms":["urn:no-such-transform"]})"),
         "30008"},
        {"an XML type in other letters", signing(document, R"({"type":"Gost"})"), "30009"},
        {"a document that is no XML", signing(file("broken.xml", "<a><b></a>", true), R"({"type":"gost"})"), "30036"},
        {"a certificate without the digital-signature key usage",
         R"({"files":[)" + json_dto::to_json(document) + R"(],"certificate":)" + byPath(noUsage.string()) +
             R"(,"type":"xmldsig","xml":{"type":"gost"}})",
         "30029"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto reply = host().call("signature", row.data);
        EXPECT_EQ(reply.code, row.code) << reply.errorMessage;
    }
    EXPECT_FALSE(fs::exists(folder_ / "errors.sgn.xml")) << "a failed signing leaves no file";
}

TEST_F(XmlSignatureEndToEnd, DocumentsSignedElsewhereVerifyAndANamedCertificateAcceptsItsOwnSignerOnly) {
    for (const bool long512 : {false, true}) {
        for (const std::string encoding : {"UTF-8", "windows-1251"}) {
            SCOPED_TRACE(std::string(long512 ? "512" : "256") + " bits, " + encoding);
            // Each key length and encoding gets its own folder, so keys and working files of one
            // round cannot be taken for those of another.
            const fs::path keys = folder_ / (std::string(long512 ? "512-" : "256-") + encoding);
            fs::create_directories(keys);
            const auto identity = testsupport::makeGostIdentity(keys, long512, "Подписант извне");
            const std::string signedDocument =
                testsupport::signXmlIndependently(statement(encoding), identity, long512, keys);
            // The sample is judged first, so that a later failure points at the host's
            // verification and not at a badly made document.
            ASSERT_TRUE(testsupport::judgeXmlSignatures(signedDocument, keys).valid);
            EXPECT_EQ(verify(signedDocument), "true");
            EXPECT_EQ(verify(signedDocument, identity.certificate), "true");
            // The signature itself holds, as the two checks above show; "false" here comes from
            // naming a certificate that is not the signer's.
            EXPECT_EQ(verify(signedDocument, host().demo().certificate), "false");
            std::string changed = signedDocument;
            // Turns "1 000" into "2 000". These characters are the same ASCII bytes in both
            // encodings, so no conversion is needed.
            changed[changed.find("1 000")] = '2';
            EXPECT_EQ(verify(changed), "false");
        }
    }
}

TEST_F(XmlSignatureEndToEnd, VerificationReadsNothingOutsideTheDocument) {
    const testsupport::LoopbackListener listener;
    const std::string signedDocument = signedBytes(host().call(
        "signature",
        signing(file("outside.xml", statement("UTF-8"), true),
                R"({"type":"detached","referenceURI":"applicant","signToElementXPath":"/ns:Заявление/ns:Подписи"})")));
    ASSERT_FALSE(signedDocument.empty());
    std::string outside = signedDocument;
    // The number 16 is the length of `URI="#applicant"`. If the writer spelled the attribute
    // differently, find would give npos and replace would throw std::out_of_range instead of
    // testing an unaltered document.
    outside.replace(outside.find("URI=\"#applicant\""), 16, "URI=\"" + listener.url("/document.xml") + "\"");
    EXPECT_EQ(verify(outside), "20022");
    std::string xslt = signedDocument;
    const std::string transform = "<ds:Transform Algorithm=\"urn://smev-gov-ru/xmldsig/transform\"/>";
    // The forbidden transform is added after the known one, which stays in place, so the code
    // below answers to the addition.
    xslt.replace(xslt.find(transform), transform.size(),
                 transform + "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xslt-19991116\"/>");
    EXPECT_EQ(verify(xslt), "30008");
    // Checked after both altered documents: the refusals must come without a connection to the
    // address named in the reference.
    EXPECT_FALSE(listener.connected());
    // The unaltered document still verifies, which ties both refusals to the edits.
    EXPECT_EQ(verify(signedDocument), "true");
}

TEST_F(XmlSignatureEndToEnd, PerFileParametersSignXmlBesideCms) {
    const auto xmlFile = file("per-file.xml", statement("UTF-8"), true);
    auto textFile = file("per-file.txt", "простой текст", true);
    FileInfo xmlWithId = xmlFile;
    // The ids tie each file to its entry in filesSignParams; the request has no common "type", so
    // each file's kind comes from there.
    xmlWithId.id = "x";
    textFile.id = "t";
    const std::string data =
        R"({"files":[)" + json_dto::to_json(xmlWithId) + "," + json_dto::to_json(textFile) + R"(],"certificate":)" +
        byPath(host().demo().certificate.string()) +
        R"(,"filesSignParams":[{"id":"x","type":"xmldsig","xml":{"type":"gost"}},{"id":"t","type":"detached"}]})";
    const auto reply = host().call("signature", data);
    ASSERT_EQ(reply.code, "0") << reply.errorMessage;
    const auto files = json_dto::from_json<std::vector<FileInfo>>(reply.method.result);
    // Stops the test here, since the lines below index both records and rely on replies in the
    // order of the request.
    ASSERT_EQ(files.size(), 2u);
    // The XML name has its extension replaced, while the other file's name is kept whole and
    // extended, so two sources that share the stem "per-file" do not collide.
    EXPECT_EQ(fs::path(files[0].path).filename(), "per-file.sgn.xml");
    EXPECT_EQ(fs::path(files[1].path).filename(), "per-file.txt.sig");
    const auto verdict = testsupport::judgeXmlSignatures(testsupport::readFile(files[0].path), folder_);
    EXPECT_TRUE(verdict.valid) << verdict.report;
}

}  // namespace
}  // namespace korvo::plugin::e2e
