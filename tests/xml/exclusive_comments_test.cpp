// The exclusive canonical form as signatures read it from xml-security-c's canonicaliser, comments kept (a
// SignedInfo whose CanonicalizationMethod is "...xml-exc-c14n#WithComments"), after our correction of the empty
// default namespaces: judged by xmllint, which keeps comments too. Comments, instructions and attribute values hold
// blanks, quotes and ">".
#include "exclusive_default_namespace.h"

#include "xml_document/xml_document.h"
#include "xml_tool.h"

#include <gtest/gtest.h>

#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/transformers/TXFMChain.hpp>
#include <xsec/transformers/TXFMDocObject.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
using korvo::plugin::xml_test::finishesWithin;
using korvo::plugin::xml_test::runXmllintOn;

// What a Reference or a SignedInfo digests: the whole document through the library's exclusive canonicaliser with
// comments, read `piece` bytes at a time through our correction.
std::string exclusiveWithComments(const std::string& text, unsigned int piece) {
    xml::XmlDocument document{boost::string_view(text)};
    auto* source = new TXFMDocObject(document);
    source->setInput(document);
    TXFMChain chain(source);
    auto* c14n = new TXFMC14n(document);
    chain.appendTxfm(c14n);
    c14n->setExclusive();
    c14n->activateComments();
    xml::internal::CanonicalStageReader reader(*c14n);
    std::vector<char> buffer(piece);
    std::string bytes;
    while (const std::size_t count = reader.read(buffer.data(), piece)) {
        bytes.append(buffer.data(), count);
    }
    return bytes;
}

TEST(ExclusiveCanonicalFormWithComments, EqualsXmllintWhateverCommentsInstructionsAndValuesHold) {
    struct Row {
        const char* name;
        std::string document;
    };
    const Row rows[] = {
        {"a comment holding blanks", R"(<a xmlns="urn:a"><!-- a comment --><b xmlns="">t</b></a>)"},
        {"comments holding quotes and \">\"",
         R"(<r><!-- say "hi" --><s k="v"><!-- a > b, 'c' --><t xmlns="urn:t"/></s><!--"--></r>)"},
        {"a comment holding tags", R"(<r><!-- <b x="1"> </b> --><e/></r>)"},
        {"comments and instructions around the document element",
         "<?xml version=\"1.0\"?>\n<!-- before \"it\" -->\n<?pi data \"q\" > here?>\n"
         "<r xmlns=\"urn:r\"><c xmlns=\"\"/></r>\n<!-- after -->"},
        {"instructions holding blanks, quotes and \">\"", R"(<r><?pi a="1" > "?><?empty?><e xmlns="urn:e"/></r>)"},
        {"attribute values holding \">\"", R"(<r k="a > b" xmlns="urn:r"><c xmlns="" m="&quot;>&quot;"/></r>)"},
        {"a CDATA section holding markup", R"(<r><![CDATA[<!-- not a comment --> "q" >]]><e/></r>)"},
        {"the empty default namespace between comments",
         R"(<a xmlns="urn:a"><c xmlns=""><!-- x y --><e xmlns=""/><p:f xmlns:p="urn:p"><!--"-->)"
         R"(<g xmlns=""/></p:f></c><!-- z --><d/></a>)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto judged = runXmllintOn(row.document, {"--exc-c14n"});
        ASSERT_EQ(judged.exitCode, 0) << judged.errors;
        for (const unsigned int piece : {1u, 4096u}) {
            std::string ours;
            finishesWithin(std::chrono::seconds(20), row.name,
                           [&] { ours = exclusiveWithComments(row.document, piece); });
            EXPECT_EQ(ours, judged.output) << "in pieces of " << piece;
        }
    }
}

}  // namespace
