// No request reaches xml-security-c's own canonicaliser (XSECC14n20010315), whose forms differ from libxml2's and whose
// work grows with the names of every element's ancestors: every canonical form signing and checking write is ours.
// The suite interposes the library's step and counts it (library_canonicalizer_steps.h); a form the library writes
// directly is counted, so that the count is seen to work. The chains of a check are the differential test's
// (chain_differential_test.cpp), which counts the steps too.
#include "library_canonicalizer_steps.h"
#include "xml_signature_fixture.h"

#include "crypto_core/crypto_constants.h"
#include "xml_dsign/xml_canonicalization.h"

#include <gtest/gtest.h>

#include <xsec/canon/XSECC14n20010315.hpp>

#include <functional>
#include <sstream>
#include <string>
#include <utility>

namespace korvo::plugin::xml_test::library_canonicalizer {
namespace {

namespace c = crypto::constant;

class LibraryCanonicalizer : public XmlSignatureTest {
protected:
    static xml::SignatureContext kindless(const std::string& canonicalization,
                                          const crypto::TransformChain& transforms) {
        xml::SignatureContext context;
        context.canonicalization = canonicalization;
        context.transforms = transforms;
        context.addKeyInfo = true;
        return context;
    }
};

TEST_F(LibraryCanonicalizer, NoSigningOrCheckTakesAStepOfIt) {
    {
        const long before = libraryCanonicalizerSteps();
        xml::XmlDocument parsed{boost::string_view(document)};
        XSECC14n20010315 canonicalizer(parsed);
        unsigned char block[1024];
        while (canonicalizer.outputBuffer(block, sizeof block) != 0) {
        }
        ASSERT_GT(libraryCanonicalizerSteps(), before) << "the count does not see the library's canonicaliser";
    }
    auto xades = gost();
    xades.xades = true;
    struct Signing {
        const char* name;
        xml::SignatureContext context;
    };
    const Signing signings[] = {
        {"gost", gost()},
        {"detached", detached()},
        {"xades", xades},
        {"SignedInfo in Canonical XML 1.1, a Reference without transforms", kindless(c::uri_c14n11_noc, {})},
        {"SignedInfo in Canonical XML 1.0 with comments, the enveloped-signature transform alone",
         kindless(c::uri_c14n_com, {c::uri_envelope})},
        {"SignedInfo in exclusive form with comments, the SMEV transform alone",
         kindless(c::uri_exc_c14n_com, {c::uri_smev_transform})},
    };
    const auto noSteps = [](const std::string& what, const std::function<void()>& work) {
        const long before = libraryCanonicalizerSteps();
        work();
        EXPECT_EQ(libraryCanonicalizerSteps(), before) << what;
    };
    for (const Signing& signing : signings) {
        SCOPED_TRACE(signing.name);
        auto context = signing.context;
        if (context.referenceURI.empty() && context.transforms.size() == 1 &&
            *context.transforms.begin() == c::uri_smev_transform) {
            context.referenceURI = "data-1";
        }
        std::string streamedSigned;
        std::string parsedSigned;
        noSteps("signing on the stream", [&] { streamedSigned = signRequest(document, context); });
        noSteps("signing the parsed document", [&] { parsedSigned = sign(document, context); });
        for (const std::string* bytes : {&streamedSigned, &parsedSigned}) {
            noSteps("checking", [&] {
                EXPECT_EQ(parsed(*bytes).error, 0);
                EXPECT_EQ(streamed(*bytes).error, 0);
            });
        }
    }
    // A digest of the library's own (its handler reads our form too), a manifest, a signature method the library
    // alone knows: each checked, none canonicalised by the library.
    const std::string signedDocument = sign(document, gost());
    const std::string reference = [&] {
        const std::size_t start = signedDocument.find("<ds:Reference ");
        return signedDocument.substr(start, signedDocument.find("</ds:Reference>") + 15 - start);
    }();
    const std::pair<const char*, std::string> checked[] = {
        {"SHA-256", changed(signedDocument, "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256",
                            "http://www.w3.org/2001/04/xmlenc#sha256")},
        {"a manifest",
         changed(
             changed(signedDocument, "</ds:KeyInfo>",
                     "</ds:KeyInfo><ds:Object><ds:Manifest Id=\"m\">" + reference + "</ds:Manifest></ds:Object>"),
             "</ds:SignedInfo>",
             changed(changed(reference, "URI=\"\"", "URI=\"#m\" Type=\"http://www.w3.org/2000/09/xmldsig#Manifest\""),
                     R"(<ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>)", "") +
                 "</ds:SignedInfo>")},
        {"RSA", changed(signedDocument, "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256",
                        "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256")},
    };
    for (const auto& row : checked) {
        noSteps(row.first, [&] {
            parsed(row.second);
            streamed(row.second);
        });
    }
    // The canonical forms of "canonicalization" and of the XAdES-T step.
    for (const bool exclusive : {false, true}) {
        for (const bool inclusive11 : {false, true}) {
            noSteps("canonicalizeXml", [&] {
                xml::XmlDocument parsed{boost::string_view(document)};
                std::ostringstream whole;
                xml::canonicalizeXml(parsed, whole, inclusive11, exclusive);
                auto element = parsed.root().findElementByAttributeValue(L"Id", L"body-1");
                std::ostringstream part;
                xml::canonicalizeXml(parsed, *element, part, inclusive11, exclusive);
            });
        }
    }
}

}  // namespace
}  // namespace korvo::plugin::xml_test::library_canonicalizer
