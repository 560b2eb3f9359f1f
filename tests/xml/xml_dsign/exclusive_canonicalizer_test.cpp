// The exclusive canonical form as signatures read it: the library's canonicalisation stage set up as a
// CanonicalizationMethod or a Transform asks (comments kept for "...xml-exc-c14n#WithComments", an
// InclusiveNamespaces prefix list, a whole document or an element's subtree), written by our own canonicaliser.
// Judged by xmllint and by libxml2's canonical form with the same prefix list. Comments, instructions and attribute
// values hold blanks, quotes and ">", and documents nest as deep and declare as many namespaces as a request may.
#include "canonical/exclusive_canonicalizer.h"
#include "canonical/canonical_stage_reader.h"

#include "xml_document/xml_document.h"
#include "xml_tool.h"

#include <testsupport/bounded_run.h>
#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <xercesc/dom/DOM.hpp>
#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/transformers/TXFMChain.hpp>
#include <xsec/transformers/TXFMDocObject.hpp>
#include <xsec/utils/XSECSafeBuffer.hpp>
#include <xsec/utils/XSECXPathNodeList.hpp>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
using korvo::plugin::testsupport::canonicalXmlOf;
using korvo::plugin::xml_test::boundsDocument;
using korvo::plugin::xml_test::finishesWithin;
using korvo::plugin::xml_test::randomNamespaceTrees;
using korvo::plugin::xml_test::runXmllintOn;

// How a signature asks for the exclusive form of a node set.
struct Form {
    std::string id;        // the subtree of the element with this Id; empty: the whole document
    bool comments = true;  // "#WithComments"
    std::string prefixes;  // the InclusiveNamespaces PrefixList, blank-separated
};

// What a Reference or a SignedInfo digests: the library's canonicalisation stage over the document or the element,
// set up as the form asks, read `piece` bytes at a time.
std::string exclusiveForm(const std::string& text, const Form& form, unsigned int piece = 4096) {
    xml::XmlDocument document{boost::string_view(text)};
    auto* source = new TXFMDocObject(document);
    if (form.id.empty()) {
        source->setInput(document);
    } else {
        const auto element =
            document.root().findElementByAttributeValue(L"Id", std::wstring(form.id.begin(), form.id.end()));
        source->setInput(document, static_cast<xercesc::DOMElement*>(element.value()));
    }
    TXFMChain chain(source);
    auto* c14n = new TXFMC14n(document);
    chain.appendTxfm(c14n);
    if (form.prefixes.empty()) {
        c14n->setExclusive();
    } else {
        safeBuffer list;
        list.sbStrcpyIn(form.prefixes.c_str());
        c14n->setExclusive(list);
    }
    if (form.comments) {
        c14n->activateComments();
    }
    xml::internal::CanonicalStageReader reader(*c14n);
    std::vector<char> buffer(piece);
    std::string bytes;
    while (const std::size_t count = reader.read(buffer.data(), piece)) {
        bytes.append(buffer.data(), count);
    }
    return bytes;
}

std::vector<std::string> listOf(const std::string& prefixes) {
    std::vector<std::string> list;
    for (std::size_t start = 0; start < prefixes.size();) {
        const std::size_t blank = std::min(prefixes.find(' ', start), prefixes.size());
        list.push_back(prefixes.substr(start, blank - start));
        start = blank + 1;
    }
    return list;
}

TEST(ExclusiveCanonicalizer, EqualsXmllintWhateverCommentsInstructionsAndValuesHoldAndHoweverLarge) {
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
        {"characters that take references, and beyond the BMP",
         "<r a=\"&#9;&#10;&#13;&lt;&amp;\">&#13;&lt;&gt;&amp; \xF0\x9F\x98\x80 \xE2\x80\x8B</r>"},
        // In UTF-16 a character beyond the BMP comes before U+F900; libxml2 orders by code point.
        {"attributes by name in code-point order",
         "<r k\xF0\x90\x80\x80=\"1\" k\xEF\xA4\x80=\"2\" k\xEF\xBF\xBD=\"3\" k=\"4\"/>"},
        {"512 levels below 1,024 namespace declarations", boundsDocument(0)},
        {"the same after 5,000 elements", boundsDocument(5000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto judged = runXmllintOn(row.document, {"--huge", "--exc-c14n"});
        ASSERT_EQ(judged.exitCode, 0) << judged.errors;
        for (const unsigned int piece : {1u, 4096u}) {
            std::string ours;
            double seconds = 0;
            finishesWithin(std::chrono::seconds(20), row.name, [&] {
                seconds =
                    korvo::plugin::testsupport::cpuSecondsOf([&] { ours = exclusiveForm(row.document, {}, piece); });
            });
            EXPECT_EQ(ours, judged.output) << "in pieces of " << piece;
            // The library's own canonicaliser took 6 s for the 5,000 elements: it weighs every namespace in scope.
            EXPECT_LT(seconds, 2.0) << "in pieces of " << piece;
        }
    }
}

TEST(ExclusiveCanonicalizer, PrefixListsSubtreesAndCommentsEqualLibxml2) {
    const std::string documents[] = {
        R"(<r xmlns="urn:r" xmlns:a="urn:a" xmlns:b="urn:b" xmlns:u="urn:u"><!--c-->)"
        R"(<s Id="s1" xmlns:c="urn:c"><a:t b:k="1" xml:lang="ru">x<!-- y --></a:t>)"
        R"(<u xmlns="" xmlns:a="urn:a2" Id="u1"><a:v c:m="2"/><w xmlns="urn:r"/></u></s>)"
        R"(<p:x xmlns:p="urn:p" Id="x1"><p:y xmlns:b="urn:b"/><z/></p:x></r>)",
        R"(<a:r xmlns:a="urn:a" xmlns="urn:d"><b Id="b1" xmlns:a="urn:a"><c xmlns=""><d xmlns="urn:d"/></c>)"
        R"(<a:e xmlns:a="urn:other"><a:f xmlns:a="urn:a"/></a:e></b></a:r>)",
    };
    const std::string ids[] = {"", "s1", "u1", "x1", "b1"};
    const std::string lists[] = {"", "a", "#default", "a b c u #default", "p xml zz"};
    int compared = 0;
    for (const std::string& document : documents) {
        for (const std::string& id : ids) {
            if (!id.empty() && document.find("Id=\"" + id + "\"") == std::string::npos) {
                continue;
            }
            for (const std::string& prefixes : lists) {
                for (const bool comments : {false, true}) {
                    SCOPED_TRACE("subtree \"" + id + "\", prefixes \"" + prefixes + "\", comments " +
                                 std::to_string(comments) + " of " + document);
                    EXPECT_EQ(exclusiveForm(document, {id, comments, prefixes}),
                              canonicalXmlOf(document, id, true, comments, listOf(prefixes)));
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, 60);

    std::mt19937 random(20240612);
    const std::string trees = randomNamespaceTrees(random, 60);
    for (const char* prefixes : {"p", "q r", "#default", "p q r #default"}) {
        SCOPED_TRACE(prefixes);
        EXPECT_EQ(exclusiveForm(trees, {"", false, prefixes}), canonicalXmlOf(trees, "", true, false, listOf(prefixes)))
            << trees;
    }
}

// A node set walked from the document starts at the one element above all it holds, where there is one (an enveloped
// signature's entry of a register); a set of separate parts, or one whose other nodes lie outside that element, is
// written whole, and an attribute of an element left out writes nothing.
TEST(ExclusiveCanonicalizer, ANodeSetIsWrittenWholeWhereverItsPartsLie) {
    const std::string text = R"(<r n="0"><a n="1">1<i/></a><m>x</m><b n="2">2</b><!--c--></r>)";
    struct Row {
        const char* name;
        std::vector<std::string> subtrees;  // elements selected with their attributes and everything below them
        bool rootAttribute;                 // r's attribute, of an element left out
        bool textOfM;                       // the text of m, outside every subtree
        std::string expected;
    };
    const Row rows[] = {
        {"one element", {"a"}, false, false, R"(<a n="1">1<i></i></a>)"},
        {"one element and an attribute of its parent", {"a"}, true, false, R"(<a n="1">1<i></i></a>)"},
        {"two elements apart", {"a", "b"}, false, false, R"(<a n="1">1<i></i></a><b n="2">2</b>)"},
        {"an element and a text outside it", {"a"}, false, true, R"(<a n="1">1<i></i></a>x)"},
        {"an element inside another selected one", {"a", "i"}, false, false, R"(<a n="1">1<i></i></a>)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        xml::XmlDocument document{boost::string_view(text)};
        xercesc::DOMDocument* dom = document;
        XSECXPathNodeList selection;
        const std::function<void(xercesc::DOMNode*)> select = [&](xercesc::DOMNode* node) {
            selection.addNode(node);
            if (const xercesc::DOMNamedNodeMap* attributes = node->getAttributes()) {
                for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
                    selection.addNode(attributes->item(i));
                }
            }
            for (xercesc::DOMNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
                select(child);
            }
        };
        const auto named = [&](const std::string& name) {
            const std::u16string wide(name.begin(), name.end());
            return dom->getElementsByTagName(reinterpret_cast<const XMLCh*>(wide.c_str()))->item(0);
        };
        for (const std::string& name : row.subtrees) {
            select(named(name));
        }
        if (row.rootAttribute) {
            selection.addNode(named("r")->getAttributes()->item(0));
        }
        if (row.textOfM) {
            selection.addNode(named("m")->getFirstChild());
        }
        xml::internal::CanonicalizerSetup setup;
        setup.start = dom;
        setup.selection = &selection;
        xml::internal::ExclusiveCanonicalizer canonicalizer(setup);
        std::string bytes;
        char buffer[7];
        while (const std::size_t count = canonicalizer.read(buffer, sizeof buffer)) {
            bytes.append(buffer, count);
        }
        EXPECT_EQ(bytes, row.expected);
    }
}

}  // namespace
