// What each road answers for signatures the independent judge (libxml2 and the openssl tool) reads in its own way:
// References that repeat one content each carry their own digest, and chains whose order a check does not read (the
// enveloped-signature transform after another transform, the SMEV transform straight after it) are refused, though
// signed over libxml2's form of them.
#include "xml_signature_fixture.h"

#include "crypto_core/crypto_constants.h"
#include "xml_document/xml_document.h"
#include "xml_dsign/xsec_canon_smev.h"

#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvo::plugin::xml_test::order {
namespace {

namespace c = crypto::constant;
namespace testsupport = korvo::plugin::testsupport;

class SignatureOrder : public XmlSignatureTest {
protected:
    // The signed document with its SignedInfo's Reference made by the edit, signed again the independent way.
    std::string resignedWith(const std::string& signedDocument,
                             const std::function<std::string(const std::string& reference)>& edit) const {
        const std::string reference = between(signedDocument, "<ds:Reference ", "</ds:Reference>");
        const std::string edited = changed(signedDocument, reference, edit(reference));
        return resigned(changed(edited, "<ds:SignedInfo>", R"(<ds:SignedInfo Id="signed-info">)"), false);
    }
};

// Two or three References of one content through one chain are digested once; each must still carry the digest the
// judge computes, wherever the wrong one stands, and on each road (a Reference "" and a SMEV Reference to an element
// are digested from the stream, a Reference to an element through exclusive canonicalisation alone from the parsed
// document).
TEST_F(SignatureOrder, RepeatedReferencesEachCarryTheirOwnDigest) {
    struct Kind {
        const char* name;
        xml::SignatureContext context;
        bool judged;  // the judge reads its chain (not the SMEV transform)
    };
    xml::SignatureContext element = detached();
    element.transforms = {c::uri_exc_c14n_noc};
    const Kind kinds[] = {
        {"Reference \"\", enveloped and exclusive", gost(), true},
        {"Reference to an element, exclusive and SMEV", detached(), false},
        {"Reference to an element, exclusive", element, true},
    };
    struct Row {
        const char* name;
        std::vector<bool> right;  // whether each copy of the Reference carries the signer's digest
    };
    const Row rows[] = {
        {"both right", {true, true}},
        {"the second wrong", {true, false}},
        {"the first wrong", {false, true}},
        {"the third of three wrong", {true, true, false}},
    };
    const std::string wrong = digestValue("other content");
    for (const Kind& kind : kinds) {
        const std::string signedDocument = sign(document, kind.context);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(kind.name) + ", " + row.name);
            const std::string bytes = resignedWith(signedDocument, [&](const std::string& reference) {
                const std::string right = between(reference, "<ds:DigestValue>", "</ds:DigestValue>");
                std::string copies;
                for (const bool isRight : row.right) {
                    copies += isRight ? reference
                                      : changed(reference, right, "<ds:DigestValue>" + wrong + "</ds:DigestValue>");
                }
                return copies;
            });
            const bool valid = row.right == std::vector<bool>(row.right.size(), true);
            EXPECT_EQ(parsed(bytes), Answer{{valid}});
            EXPECT_EQ(streamed(bytes), Answer{{valid}});
            const auto verdict = kind.judged ? testsupport::judgeXmlSignatures(bytes, folder.path())
                                             : testsupport::judgeXmlSignatureValues(bytes, folder.path());
            EXPECT_EQ(verdict.valid, kind.judged ? valid : true) << verdict.report;
        }
    }
}

// Reference "" through each chain, its digest libxml2's form of that chain (the enveloped-signature transform leaves
// the signature out wherever it stands; the SMEV form ours over libxml2's bytes): the judge verifies each. A check
// verifies the chains it reads in that order, and refuses the others on both roads, with the rule's reason, before
// anything is digested: a canonical form or a second enveloped-signature transform before the enveloped one (the node
// set it reads would be a parse of bytes, without the signature it leaves out), and the SMEV transform straight after
// it (the SMEV form reads an element or a document, not a node set).
TEST_F(SignatureOrder, ChainsOutOfOrderAreRefusedOnBothRoadsWhereTheJudgeVerifies) {
    const std::string enveloped = transformOf(c::uri_envelope);
    const std::string exclusive = transformOf(c::uri_exc_c14n_noc);
    const std::string smev = transformOf(c::uri_smev_transform);
    struct Row {
        const char* name;
        std::string transforms;
        const char* form;     // libxml2's canonical form of the document without the signature
        bool smev;            // the SMEV form of that form is digested
        std::string refusal;  // empty: the check verifies
    };
    const std::string envelopedAfter = std::string(" before ") + c::uri_envelope;
    const Row rows[] = {
        {"enveloped, exclusive", enveloped + exclusive, c::uri_exc_c14n_noc, false, ""},
        {"enveloped, exclusive, SMEV", enveloped + exclusive + smev, c::uri_exc_c14n_noc, true, ""},
        {"exclusive, enveloped", exclusive + enveloped, c::uri_exc_c14n_noc, false,
         c::uri_exc_c14n_noc + envelopedAfter},
        {"c14n, enveloped", transformOf(c::uri_c14n_noc) + enveloped, c::uri_c14n_noc, false,
         c::uri_c14n_noc + envelopedAfter},
        {"enveloped, enveloped", enveloped + enveloped, c::uri_c14n_noc, false, c::uri_envelope + envelopedAfter},
        {"enveloped, SMEV", enveloped + smev, c::uri_c14n_noc, true,
         std::string(c::uri_envelope) + " before " + c::uri_smev_transform},
    };
    // Every element in a namespace, which the SMEV form needs; a declaration the exclusive form leaves out.
    const std::string request = R"(<r:Request xmlns:r="urn://example/request" xmlns:unused="urn:unused">)"
                                R"(<r:Data Id="data-1"><r:Value>второй</r:Value></r:Data><r:Tail/></r:Request>)";
    const std::string signedDocument = sign(request, gost());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string reference = between(signedDocument, "<ds:Reference ", "</ds:Reference>");
        std::string bytes = changed(signedDocument, reference,
                                    changed(reference, between(reference, "<ds:Transforms>", "</ds:Transforms>"),
                                            "<ds:Transforms>" + row.transforms + "</ds:Transforms>"));
        // The signature is left out of the form: its digest value does not change it.
        const std::string form = testsupport::canonicalFormOf(bytes, "", true, row.form, false);
        bytes = changed(bytes, between(bytes, "<ds:DigestValue>", "</ds:DigestValue>"),
                        "<ds:DigestValue>" + digestValue(row.smev ? smevFormOf(form) : form) + "</ds:DigestValue>");
        bytes = resigned(changed(bytes, "<ds:SignedInfo>", R"(<ds:SignedInfo Id="signed-info">)"), false);
        const auto verdict = row.smev ? testsupport::judgeXmlSignatureValues(bytes, folder.path())
                                      : testsupport::judgeXmlSignatures(bytes, folder.path());
        EXPECT_TRUE(verdict.valid) << verdict.report;
        const int hashes = provider_->hashesMade();
        const Answer answers[] = {parsed(bytes), streamed(bytes)};
        if (row.refusal.empty()) {
            EXPECT_EQ(answers[0], Answer{{true}});
            EXPECT_EQ(answers[1], Answer{{true}});
            continue;
        }
        EXPECT_EQ(answers[0], (Answer{{}, 20022}));
        EXPECT_EQ(answers[1], (Answer{{}, 20022}));
        EXPECT_EQ(provider_->hashesMade(), hashes) << "something was digested";
        EXPECT_EQ(refusalText([&] { return verify(bytes); }), row.refusal);
    }
}

}  // namespace
}  // namespace korvo::plugin::xml_test::order
