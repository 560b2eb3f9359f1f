// A Reference whose only transform is the SMEV transform hands it the node set of the element: XMLDSig has a transform
// that reads octets take the node set written as Canonical XML 1.0 without comments (CDATA as text, the ancestors'
// xml:* attributes on the element), which joins a blank run to the text beside it across a comment or a CDATA section.
// In the tree that run is a node of its own, which the SMEV form drops. Signing and checking, on both roads, digest
// what libxml2's form gives (the SMEV form ours, over libxml2's bytes).
#include "xml_signature_fixture.h"

#include "xml_document/xml_document.h"
#include "xml_dsign/xsec_canon_smev.h"

#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace korvo::plugin::xml_test::smev_node_set {
namespace {

namespace c = crypto::constant;
namespace testsupport = korvo::plugin::testsupport;

// The SMEV form of the element with Id "i4" as the judge makes it: libxml2's Canonical XML 1.0 without comments of
// the element's node set, parsed again and written in the SMEV form.
std::string judged(const std::string& document) {
    const std::string octets = testsupport::canonicalFormOf(document, "i4", false, c::uri_c14n_noc, false);
    return smevFormOf(octets);
}

std::string digestValueIn(const std::string& signedDocument) {
    const std::size_t start = signedDocument.find("<ds:DigestValue>") + std::string("<ds:DigestValue>").size();
    return signedDocument.substr(start, signedDocument.find("</ds:DigestValue>") - start);
}

class SmevNodeSet : public XmlSignatureTest {};

TEST_F(SmevNodeSet, AReferenceWithTheSmevTransformAloneDigestsTheNodeSetsCanonicalOctets) {
    struct Row {
        const char* name;
        std::string rootAttributes;
        std::string element;
        std::pair<std::string, std::string> edit;
        bool formChanges;  // whether the edit changes the judge's form: the check turns false
    };
    const Row rows[] = {
        {"a blank run before a comment",
         "",
         "<r:e Id=\"i4\"><r:k/> <!--c--> x<r:k/></r:e>",
         {" <!--c-->", "<!--c-->"},
         true},
        {"a blank CDATA section before text", "", "<r:e Id=\"i4\"><![CDATA[ ]]>t</r:e>", {"<![CDATA[ ]]>", ""}, true},
        {"blank runs around a CDATA section",
         "",
         "<r:e Id=\"i4\">\n  <![CDATA[payload]]>\n</r:e>",
         {"\n  <![CDATA[", "<![CDATA["},
         true},
        {"a blank run between two comments",
         "",
         "<r:e Id=\"i4\">x<!--a--> <!--b-->y</r:e>",
         {"--> <!--", "--><!--"},
         true},
        {"xml:lang of an ancestor", " xml:lang=\"ru\"", "<r:e Id=\"i4\">t</r:e>", {"\"ru\"", "\"kk\""}, true},
        // Neighbours the octets leave apart: a processing instruction stays in them, and a run blank on both sides.
        {"a blank run after a processing instruction",
         "",
         "<r:e Id=\"i4\">a<?p?> <r:k/></r:e>",
         {"?> <", "?><"},
         false},
        {"blank runs around a comment, nothing else",
         "",
         "<r:e Id=\"i4\"><r:k/> <!--c--> <r:k/></r:e>",
         {"<!--c-->", ""},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string document =
            "<r:Request xmlns:r=\"urn:r\"" + row.rootAttributes + ">" + row.element + "<r:Tail/></r:Request>";
        xml::SignatureContext context = gost();
        context.transforms = {c::uri_smev_transform};
        context.referenceURI = "i4";
        context.signToElementXPath = "/r:Request/r:Tail";
        for (const std::string& signedDocument : {sign(document, context), signRequest(document, context)}) {
            EXPECT_EQ(digestValueIn(signedDocument), digestValue(judged(signedDocument))) << signedDocument;
            EXPECT_EQ(parsed(signedDocument), Answer{{true}});
            EXPECT_EQ(streamed(signedDocument), Answer{{true}});
            const std::string edited = changed(signedDocument, row.edit.first, row.edit.second);
            ASSERT_EQ(judged(edited) != judged(signedDocument), row.formChanges);
            EXPECT_EQ(parsed(edited), Answer{{!row.formChanges}}) << edited;
            EXPECT_EQ(streamed(edited), Answer{{!row.formChanges}}) << edited;
        }
    }
}

}  // namespace
}  // namespace korvo::plugin::xml_test::smev_node_set
