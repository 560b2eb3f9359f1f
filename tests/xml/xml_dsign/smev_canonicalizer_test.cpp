/*
 * Compares the bytes XSECCanonSMEV writes with exact expected strings, mostly over small documents
 * that isolate one rule of the form. One helper parses a string and builds a canonicaliser over
 * it; the other drains a canonicaliser through outputBuffer until that returns 0. The table of
 * rules goes through the string helper, while the tests that need a subtree, an altered tree or a
 * second canonicaliser build the document themselves. Prefix numbers run on within one
 * canonicaliser, so output that starts at ns1 needs a fresh one. The last test calls outputBuffer
 * directly, since it looks at the failure and at what a later call gives.
 */
#include "xml_dsign/xsec_canon_smev.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/converter.h"
#include "xml_document/xml_document.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <xercesc/dom/DOM.hpp>

#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
namespace converter = korvo::plugin::converter;
using xml::XmlDocument;

// Every canonical byte, read in pieces of `piece` bytes.
std::string smev(xml::XSECCanonSMEV& canonicalizer, std::size_t piece = 1024) {
    std::vector<unsigned char> buffer(piece);
    std::string bytes;
    // A count of 0 is the only end signal. A piece may be shorter than the buffer, so just the
    // first count bytes are taken; the rest may be left over from an earlier read.
    while (const XMLSize_t count = canonicalizer.outputBuffer(buffer.data(), buffer.size())) {
        bytes.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    return bytes;
}

// The document is declared before the canonicaliser built over it, so it is destroyed after it.
// Each call makes its own pair, which is why every expected string can start at ns1.
std::string smev(const std::string& document, std::size_t piece = 1024) {
    const XmlDocument parsed{boost::string_view(document)};
    xml::XSECCanonSMEV canonicalizer(parsed);
    return smev(canonicalizer, piece);
}

// One row of the table. The name becomes the suffix of the test's name, so it must be unique among
// the rows and made of letters, digits and underscores only, as GoogleTest requires.
struct Rule {
    const char* name;
    std::string input;
    std::string canonical;
};

class SmevCanonicalForm : public ::testing::TestWithParam<Rule> {};

TEST_P(SmevCanonicalForm, IsExactlyTheseBytes) {
    EXPECT_EQ(smev(GetParam().input), GetParam().canonical);
}

// Two rows show how numbers are given. In NumberingIsNeverReset the first b binds urn:b to ns2;
// that binding ends with the element, so the second b declares urn:b again as ns3, and c inside it
// reuses ns3. In QualifiedFirstThenPlain the attributes are sorted by namespace name before they
// get prefixes, so urn:a becomes ns2 and urn:b ns3, although the input declares urn:b first.
INSTANTIATE_TEST_SUITE_P(
    Rules, SmevCanonicalForm,
    ::testing::Values(
        // Prefixes: generated, never the input's, declared where first needed.
        Rule{"DefaultNamespaceAndAnEmptyChild", R"(<a xmlns="urn:x"><b/></a>)",
             R"(<ns1:a xmlns:ns1="urn:x"><ns1:b></ns1:b></ns1:a>)"},
        Rule{"InputPrefixReplaced", R"(<p:a xmlns:p="urn:p" p:k="v"/>)",
             R"(<ns1:a xmlns:ns1="urn:p" ns1:k="v"></ns1:a>)"},
        Rule{"UnusedDeclarationsDropped", R"(<a xmlns="urn:x" xmlns:u="urn:unused"><y:b xmlns:y="urn:x"/></a>)",
             R"(<ns1:a xmlns:ns1="urn:x"><ns1:b></ns1:b></ns1:a>)"},
        Rule{"AttributeNamespaceDeclaredAfterTheElementsOwn", R"(<a xmlns="urn:x"><b xmlns:q="urn:q" q:k="1"/></a>)",
             R"(<ns1:a xmlns:ns1="urn:x"><ns1:b xmlns:ns2="urn:q" ns2:k="1"></ns1:b></ns1:a>)"},
        Rule{"NumberingIsNeverReset", R"(<a xmlns="urn:a"><b xmlns="urn:b"/><b xmlns="urn:b"><c/></b></a>)",
             R"(<ns1:a xmlns:ns1="urn:a"><ns2:b xmlns:ns2="urn:b"></ns2:b>)"
             R"(<ns3:b xmlns:ns3="urn:b"><ns3:c></ns3:c></ns3:b></ns1:a>)"},
        Rule{"AnOuterPrefixServesInsideAnotherScope", R"(<a xmlns="urn:a"><b xmlns="urn:b"><c xmlns="urn:a"/></b></a>)",
             R"(<ns1:a xmlns:ns1="urn:a"><ns2:b xmlns:ns2="urn:b"><ns1:c></ns1:c></ns2:b></ns1:a>)"},
        Rule{"AttributeInTheElementsAndInAnAncestorsNamespace",
             R"(<a xmlns="urn:x"><p:b xmlns:p="urn:y" xmlns:x="urn:x" p:m="2" x:k="1"/></a>)",
             R"(<ns1:a xmlns:ns1="urn:x"><ns2:b xmlns:ns2="urn:y" ns1:k="1" ns2:m="2"></ns2:b></ns1:a>)"},
        Rule{"XmlNamespaceGetsAGeneratedPrefixToo", R"(<a xmlns="urn:x" xml:lang="ru"/>)",
             R"(<ns1:a xmlns:ns1="urn:x" xmlns:ns2="http://www.w3.org/XML/1998/namespace" ns2:lang="ru"></ns1:a>)"},
        // Attribute order: qualified ones by (namespace, local name), then plain ones by local name, by code unit.
        Rule{
            "QualifiedFirstThenPlain",
            R"(<a xmlns="urn:x" xmlns:b="urn:b" xmlns:c="urn:a" z="1" a="2" b:y="3" c:x="4"/>)",
            R"(<ns1:a xmlns:ns1="urn:x" xmlns:ns2="urn:a" xmlns:ns3="urn:b" ns2:x="4" ns3:y="3" a="2" z="1"></ns1:a>)"},
        Rule{"LocalNamesByCodeUnitAProperPrefixFirst",
             R"(<a xmlns="urn:x" xmlns:p="urn:p" p:bb="1" p:b="2" p:B="3" ab="4" a="5"/>)",
             R"(<ns1:a xmlns:ns1="urn:x" xmlns:ns2="urn:p" ns2:B="3" ns2:b="2" ns2:bb="1" a="5" ab="4"></ns1:a>)"},
        Rule{"PlainAttributeNamedLikeADeclarationIsKept", R"(<a xmlns="urn:x" xmlnsx="1"/>)",
             R"(<ns1:a xmlns:ns1="urn:x" xmlnsx="1"></ns1:a>)"},
        // White space, comments, processing instructions, the document type.
        Rule{"BlankTextBetweenElementsDisappears", "<a xmlns=\"urn:x\">\n\t<b> \t\n</b>\n</a>",
             R"(<ns1:a xmlns:ns1="urn:x"><ns1:b></ns1:b></ns1:a>)"},
        Rule{"NonBreakingSpacesStay", "<a xmlns=\"urn:x\"><b>\u00A0</b><c> \u00A0 </c></a>",
             "<ns1:a xmlns:ns1=\"urn:x\"><ns1:b>\xC2\xA0</ns1:b><ns1:c> \xC2\xA0 </ns1:c></ns1:a>"},
        Rule{"TextKeepsItsSpaces", R"(<a xmlns="urn:x"> x <b/> y </a>)",
             R"(<ns1:a xmlns:ns1="urn:x"> x <ns1:b></ns1:b> y </ns1:a>)"},
        Rule{"CommentsAndInstructionsAnywhereGiveNothing",
             "<?xml version=\"1.0\"?>\n<!--before--><?pi data?>\n<a xmlns=\"urn:x\"><!--in-->t<?p?>u</a>\n"
             "<!--after--><?end?>",
             R"(<ns1:a xmlns:ns1="urn:x">tu</ns1:a>)"},
        Rule{"DocumentTypeGivesNothing", R"(<!DOCTYPE a SYSTEM "a.dtd"><a xmlns="urn:x"/>)",
             R"(<ns1:a xmlns:ns1="urn:x"></ns1:a>)"},
        // Escaping, CDATA, characters.
        Rule{"TextEscapes", R"(<a xmlns="urn:x">&amp;&lt;&gt;"'&#13;&#9;&#10;</a>)",
             "<ns1:a xmlns:ns1=\"urn:x\">&amp;&lt;&gt;\"'&#xD;\t\n</ns1:a>"},
        Rule{"AttributeEscapes", R"(<a xmlns="urn:x" v="&amp;&lt;&gt;&quot;'&#9;&#10;&#13;"/>)",
             R"(<ns1:a xmlns:ns1="urn:x" v="&amp;&lt;>&quot;'&#x9;&#xA;&#xD;"></ns1:a>)"},
        Rule{"NamespaceValueEscapes", R"(<a xmlns="urn:x?a&amp;b&lt;c"/>)",
             R"(<ns1:a xmlns:ns1="urn:x?a&amp;b&lt;c"></ns1:a>)"},
        Rule{"CarriageReturnAloneIsContent", R"(<a xmlns="urn:x"><b>&#13;</b></a>)",
             R"(<ns1:a xmlns:ns1="urn:x"><ns1:b>&#xD;</ns1:b></ns1:a>)"},
        Rule{"CdataIsEscapedText", R"(<a xmlns="urn:x"><![CDATA[<b> & "c"]]></a>)",
             R"(<ns1:a xmlns:ns1="urn:x">&lt;b&gt; &amp; "c"</ns1:a>)"},
        Rule{"CdataBesideText", R"(<a xmlns="urn:x">x<![CDATA[ y ]]>z</a>)",
             R"(<ns1:a xmlns:ns1="urn:x">x y z</ns1:a>)"},
        // Each text or CDATA node is tested on its own, as the format's other implementations do.
        Rule{"BlankCdataDisappears", R"(<a xmlns="urn:x">x<![CDATA[ ]]>z</a>)",
             R"(<ns1:a xmlns:ns1="urn:x">xz</ns1:a>)"},
        Rule{"CyrillicAndCharactersAboveTheBasicPlane", "<a xmlns=\"urn:x\" имя=\"знач\">Текст \U0001F600</a>",
             "<ns1:a xmlns:ns1=\"urn:x\" имя=\"знач\">Текст \U0001F600</ns1:a>"},
        Rule{"CharacterReferencesResolved", R"(<a xmlns="urn:x">&#x41;&#1046;&#x1F600;</a>)",
             "<ns1:a xmlns:ns1=\"urn:x\">AЖ\U0001F600</ns1:a>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmevCanonicalizer, TheInputEncodingDoesNotChangeTheUtf8Output) {
    const std::string text = R"(<а xmlns="urn:x" б="в">г</а>)";
    const std::string expected = R"(<ns1:а xmlns:ns1="urn:x" б="в">г</ns1:а>)";
    // The same text in three encodings, each declared in its own prolog. The name UTF-16 does not
    // state the byte order, so the little-endian input starts with the byte order mark FF FE.
    const std::vector<std::string> inputs = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + text,
        converter::utf8_to_cp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + text),
        "\xFF\xFE" + converter::utf8_to_ucs2le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + text),
    };
    for (const std::string& input : inputs) {
        EXPECT_EQ(smev(input), expected);
    }
}

TEST(SmevCanonicalizer, ASubtreeDeclaresItsOwnNamespacesAndStopsAtItsEnd) {
    const XmlDocument document{
        boost::string_view(R"(<r xmlns="urn:r" xmlns:p="urn:p"><p:s/><p:a k="1"><p:b/><r/></p:a><p:t/></r>)")};
    // The second child of r, p:a. Its siblings p:s and p:t must leave no trace in the output. Its
    // namespace is declared on r, outside the subtree, so the start element has to declare it
    // itself, as ns1; the r inside then brings in urn:r as ns2.
    const auto start = document.root().children()[1];
    xml::XSECCanonSMEV canonicalizer(document, static_cast<xercesc::DOMElement*>(start));
    EXPECT_EQ(smev(canonicalizer),
              R"(<ns1:a xmlns:ns1="urn:p" k="1"><ns1:b></ns1:b><ns2:r xmlns:ns2="urn:r"></ns2:r></ns1:a>)");
}

TEST(SmevCanonicalizer, AnyPieceSizeGivesTheSameBytes) {
    std::string document = "<a xmlns=\"urn:x\" xmlns:p=\"urn:p\">";
    for (int i = 0; i < 3000; ++i) {
        document += "<p:item n=\"" + std::to_string(i) + "\">Запись &amp; " + std::to_string(i) + "</p:item>";
    }
    document += "</a>";
    const std::string whole = smev(document, 1 << 20);
    // Over 49,152 bytes, so even the largest piece below, 16,384, needs more than three reads.
    // With pieces of one byte, two-byte Cyrillic letters and the escape of the ampersand are split
    // between calls.
    ASSERT_GT(whole.size(), 3u * 16 * 1024);
    // The loop compares outputs only with each other; this fixes the beginning itself. The root
    // does not use urn:p, so its declaration waits for the first item.
    EXPECT_EQ(whole.substr(0, 48), R"(<ns1:a xmlns:ns1="urn:x"><ns2:item xmlns:ns2="ur)");
    for (const std::size_t piece : {1u, 7u, 1024u, 16384u}) {
        EXPECT_EQ(smev(document, piece), whole) << piece;
    }
}

TEST(SmevCanonicalizer, TheDocumentIsLeftAsItWas) {
    const XmlDocument document{boost::string_view(R"(<p:a xmlns:p="urn:p" xmlns:q="urn:q" q:k="1"><p:b/></p:a>)")};
    const std::string before = document.content<std::string>(XmlDocument::Encoding::Utf8);
    xml::XSECCanonSMEV first(document);
    const std::string canonical = smev(first);
    // The generated prefixes must not be written back into the tree: the document still serialises
    // with p and q after a full read.
    EXPECT_EQ(document.content<std::string>(XmlDocument::Encoding::Utf8), before);
    // A second canonicaliser numbers from 1 again.
    xml::XSECCanonSMEV second(document);
    EXPECT_EQ(smev(second), canonical);
}

TEST(SmevCanonicalizer, AttributesSetWithoutNamespacesAreKnownByTheirNames) {
    const XmlDocument document{boost::string_view(R"(<a xmlns="urn:x" c="3"/>)")};
    auto root = document.root();
    // As a signature's Id and the XAdES object's declaration are set: plain DOM Level 1 attributes.
    root.setAttributeImpl(L"Id", L"SigId-1");
    root.setAttributeImpl(L"xmlns:xades", L"urn:xades");
    xml::XSECCanonSMEV canonicalizer(document);
    EXPECT_EQ(smev(canonicalizer), R"(<ns1:a xmlns:ns1="urn:x" Id="SigId-1" c="3"></ns1:a>)");
}

// The inputs put the offending element at the root, below a good root where the default namespace
// is undeclared, and after a good sibling. In the last two a start tag could already have been
// written by the time the element is reached, yet the error must come first.
TEST(SmevCanonicalizer, AnElementWithoutNamespaceFailsBeforeAnyByte) {
    for (const std::string input :
         {R"(<a/>)", R"(<a xmlns="urn:x"><b xmlns=""/></a>)", R"(<p:a xmlns:p="urn:p"><p:b>text</p:b><c/></p:a>)"}) {
        const XmlDocument document{boost::string_view(input)};
        xml::XSECCanonSMEV canonicalizer(document);
        unsigned char buffer[4096];
        std::size_t written = 0;
        try {
            // Asking for a single byte shows that the error does not wait until the output reaches
            // the bad element: the very first read throws.
            written = canonicalizer.outputBuffer(buffer, 1);
            ADD_FAILURE() << input << ": no error";
        } catch (const korvo::plugin::crypto::exception::CryptoException& e) {
            EXPECT_EQ(e.code().value(), 30037) << input;
            const std::string* message = boost::get_error_info<ex::Message_>(e);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->rfind("element without a namespace: ", 0), 0u) << *message;
        }
        EXPECT_EQ(written, 0u);
        // After the failure the canonicaliser reports the end of output, so a caller that reads on
        // gets no partial form.
        EXPECT_EQ(canonicalizer.outputBuffer(buffer, sizeof buffer), 0u) << input;
    }
}

}  // namespace
