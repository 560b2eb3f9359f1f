// Plain attributes whose names merely start with "xmlns" in the exclusive canonical form that References and
// SignedInfo are hashed over, and in the one a document is canonicalised to before signing: exactly the bytes of
// libxml2's exclusive canonicaliser, where xml-security-c's own left them out.
#include "xml_dsign/hash_transform.h"

#include "recording_provider.h"
#include "xml_tool.h"
#include "xsec_test_chain.h"

#include "xml_document/xml_document.h"
#include "xml_dsign/xml_canonicalization.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/transformers/TXFMDocObject.hpp>

#include <sstream>
#include <string>

// Named: the suites of one executable are compiled together.
namespace korvo::plugin::plain_xmlns_attributes_test {
namespace {

namespace xml = korvo::plugin::xml;

// The bytes the hash stage reads from the library's exclusive canonicaliser over the whole document.
std::string hashedExclusiveForm(const std::string& document) {
    const xml::XmlDocument parsed{boost::string_view(document)};
    auto* source = new TXFMDocObject(parsed);
    source->setInput(parsed);
    TXFMChain chain(source);
    auto* canonicalizer = new TXFMC14n(parsed);
    chain.appendTxfm(canonicalizer);
    canonicalizer->setExclusive();
    chain.appendTxfm(new xml::TXFM(parsed, boost::make_shared<xml_test::RecordingProvider>("s"), {}, "h"));
    return xml_test::output(chain);
}

TEST(PlainXmlnsAttributes, TheExclusiveFormHashedIsLibxml2s) {
    const char* documents[] = {
        // Among plain attributes by name, after the declarations, before the qualified ones.
        R"(<a xmlns="urn:x" xmlnsСумма="1" b="2"><c xmlnsq="3" xmlns:p="urn:p" p:z="4" a="5"/></a>)",
        R"(<p:a xmlns:p="urn:p" p:z="1" xmlnsz="2" y="3" xmlnsa="4" a="0" xmlns="urn:d"><b xmlnsb=""/></p:a>)",
        // Values that canonical XML escapes.
        "<a xmlnsv=\"&amp;&lt;&quot;&#9;&#10;&#13;&gt;'\" v=\"x\">text &amp; more</a>",
        // Deep, beside elements without any, and with an attribute value holding ">" before them.
        R"(<a k="&gt;"><b><c xmlnsc="1"><d/></c></b><e xmlnse="2" xmlns:e="urn:e"/></a>)",
    };
    for (const std::string document : documents) {
        SCOPED_TRACE(document);
        const auto judged = xml_test::runXmllintOn(document, {"--exc-c14n"});
        ASSERT_EQ(judged.exitCode, 0) << judged.errors;
        EXPECT_EQ(hashedExclusiveForm(document), "h:" + judged.output);
        xml::XmlDocument whole{boost::string_view(document)};
        std::stringstream canonical;
        xml::canonicalizeXml(whole, canonical, false, true);
        EXPECT_EQ(canonical.str(), judged.output) << "before signing";
    }
}

}  // namespace
}  // namespace korvo::plugin::plain_xmlns_attributes_test
