/*
 * Checks the SMEV transform as a stage of an XML Security chain: the element it makes, the bytes
 * that come out of it for DOM and byte stream input, and the inputs it refuses. The fixture keeps
 * one parsed document and an environment over it. A test starts a chain from a source, appends the
 * SMEV stage, then reads the end of the chain and compares the bytes with a fixed string. Errors
 * come at two moments, some while the stage is appended and others only when the chain is read.
 */
#include "xml_dsign/smev_transform.h"

#include "xml_printers.h"
#include "xsec_test_chain.h"

#include "xml_document/xml_document.h"

#include <testsupport/error_code.h>

#include <gtest/gtest.h>

#include <xercesc/dom/DOM.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/framework/XSECEnv.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/transformers/TXFMDocObject.hpp>

#include <memory>
#include <string>

namespace {

namespace xml = korvo::plugin::xml;
using korvo::plugin::testsupport::codeOf;
using korvo::plugin::xml_test::chainOf;
using korvo::plugin::xml_test::output;
using xml::XmlDocument;

const std::string signedDocument =
    R"(<r xmlns="urn:r"><p:a xmlns:p="urn:p" xmlns:q="urn:q" q:k="1"><!--note--><p:b>данные</p:b></p:a></r>)";
// Prefixes are renumbered in order: p becomes ns1 and q becomes ns2. The comment is dropped, and
// the inherited default urn:r is not declared because nothing in the element uses it.
const std::string canonicalElement =
    R"(<ns1:a xmlns:ns1="urn:p" xmlns:ns2="urn:q" ns2:k="1"><ns1:b>данные</ns1:b></ns1:a>)";

class SmevTransformTest : public ::testing::Test {
protected:
    xercesc::DOMElement* element() const { return document.root().firstChild(); }

    // A chain over the element's nodes, as a Reference to it starts.
    std::unique_ptr<TXFMChain> elementChain() const {
        auto* source = new TXFMDocObject(document);
        source->setInput(document, element());
        // The chain owns its stages and deletes them, so the raw pointers made here and in the
        // tests are never deleted by hand.
        return std::make_unique<TXFMChain>(source);
    }

    // The SMEV transform appended to the chain as a Reference does it: element first, then the stage.
    void appendSmev(TXFMChain& chain) {
        // This object is gone when the function returns, while the chain is read later, so the
        // appended stage must not depend on it.
        xml::DSIGTransformSMEV transform(&environment);
        transform.createBlankTransform(document);
        transform.appendTransformer(&chain);
    }

    // Must stay declared before the environment, which is constructed from it.
    XmlDocument document{boost::string_view(signedDocument)};
    XSECEnv environment{document};
};

TEST_F(SmevTransformTest, ItsElementIsADsTransformWithTheSmevAlgorithm) {
    environment.setDSIGNSPrefix(u"ds");
    xml::DSIGTransformSMEV transform(&environment);
    xml::XmlElement made(transform.createBlankTransform(nullptr));
    EXPECT_EQ(made.tagName(), L"ds:Transform");
    EXPECT_EQ(made.namespaceUri(), L"http://www.w3.org/2000/09/xmldsig#");
    EXPECT_EQ(made.getAttributeImpl(L"Algorithm"), std::wstring(L"urn://smev-gov-ru/xmldsig/transform"));
    // The new element has no parent; placing it in a signature is left to the caller.
    EXPECT_EQ(made.getParentNode(), boost::none);
    transform.load();

    environment.setDSIGNSPrefix(u"");
    EXPECT_EQ(xml::XmlElement(xml::DSIGTransformSMEV(&environment).createBlankTransform(nullptr)).tagName(),
              L"Transform");
}

TEST_F(SmevTransformTest, WithoutItsElementItCannotJoinAChain) {
    xml::DSIGTransformSMEV transform(&environment);
    const auto chain = elementChain();
    EXPECT_THROW(transform.appendTransformer(chain.get()), XSECException);
}

TEST_F(SmevTransformTest, DomInputIsCanonicalisedInPlaceAndLeftUnchanged) {
    const std::string before = document.content<std::string>(XmlDocument::Encoding::Utf8);
    const auto chain = elementChain();
    appendSmev(*chain);
    EXPECT_EQ(output(*chain), canonicalElement);
    // The renamed prefixes and the dropped comment show in the output only, not in the DOM that
    // was read.
    EXPECT_EQ(document.content<std::string>(XmlDocument::Encoding::Utf8), before);

    auto* whole = new TXFMDocObject(document);
    whole->setInput(document);
    TXFMChain documentChain(whole);
    appendSmev(documentChain);
    // Numbering starts at the root here, so r takes ns1 and the inner element moves on to ns2 and
    // ns3, where it had ns1 and ns2 on its own.
    EXPECT_EQ(output(documentChain), R"(<ns1:r xmlns:ns1="urn:r"><ns2:a xmlns:ns2="urn:p" xmlns:ns3="urn:q" ns3:k="1">)"
                                     R"(<ns2:b>данные</ns2:b></ns2:a></ns1:r>)");
}

TEST_F(SmevTransformTest, AByteStreamIsParsedAgainAndCommentsNeverComeThrough) {
    const auto chain = elementChain();
    auto* c14n = new TXFMC14n(document);
    chain->appendTxfm(c14n);
    // Exclusive form with comments kept: the SMEV stage gets bytes holding the comment, yet must
    // give the same result as from the DOM.
    c14n->setExclusive();
    c14n->activateComments();
    appendSmev(*chain);
    EXPECT_EQ(output(*chain), canonicalElement);

    // The canonical bytes before it did carry the comment.
    const auto commented = elementChain();
    auto* withComments = new TXFMC14n(document);
    commented->appendTxfm(withComments);
    withComments->activateComments();
    EXPECT_NE(output(*commented).find("<!--note-->"), std::string::npos);
}

// A stage that hands on a node set of the library's XPath kind.
class NodeSetStage : public TXFMBase {
public:
    NodeSetStage() : TXFMBase(nullptr) {}
    void setInput(TXFMBase*) override {}
    ioType getInputType() const override { return TXFMBase::DOM_NODES; }
    ioType getOutputType() const override { return TXFMBase::DOM_NODES; }
    // This reported kind is what makes appending the SMEV stage fail; the stage never supplies any
    // bytes.
    nodeType getNodeType() const override { return TXFMBase::DOM_NODE_XPATH_NODESET; }
    unsigned int readBytes(XMLByte* const, const unsigned int) override { return 0; }
};

TEST_F(SmevTransformTest, InputsItCannotReadAreErrors) {
    TXFMChain nodeSet(new NodeSetStage);
    try {
        appendSmev(nodeSet);
        FAIL() << "no error";
    } catch (const XSECException& e) {
        EXPECT_EQ(e.getType(), XSECException::XPathError);
    }
    // The b element is not closed, and the parse error arises on appending, before anything reads
    // the chain.
    EXPECT_EQ(codeOf([&] { appendSmev(*chainOf("<a xmlns=\"urn:a\"><b></a>")); }), 31006);

    // Canonicalisation errors surface when the stage is read.
    XmlDocument plain{boost::string_view("<a><b/></a>")};
    auto* source = new TXFMDocObject(plain);
    source->setInput(plain);
    TXFMChain chain(source);
    // Appending succeeds for these elements without a namespace, so it stays outside the check;
    // only the read below gives the error.
    appendSmev(chain);
    EXPECT_EQ(codeOf([&] { output(chain); }), 30037);
}

}  // namespace
