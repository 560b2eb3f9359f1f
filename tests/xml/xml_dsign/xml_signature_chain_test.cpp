// The chain a check judges is the chain that is digested. A ds:Reference is read by its schema (at most one
// ds:Transforms of ds:Transform elements alone, then ds:DigestMethod, then ds:DigestValue) as libxml2 and the openssl
// tool judge it; an element of another namespace where the signature's schema has only its own elements, and a SMEV
// transform before another, never let a signature verify, on the parsed document or on the stream, whatever the
// signed element holds; a Reference the stream did not prepare is never digested over the skeleton; a ds:Reference
// that nothing reads does not take the check off the stream; and signing writes a request's chain in the order of the
// transforms' places.
#include "library_canonicalizer_steps.h"
#include "xml_signature_fixture.h"

#include "stream/signed_skeleton.h"
#include "stream/streamed_verification.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/format/signature.h"
#include "xml_document/xml_element.h"
#include "xml_dsign/request_signing.h"

#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <xsec/canon/XSECC14n20010315.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin::xml_test::chain {
namespace {

namespace c = crypto::constant;
namespace testsupport = korvo::plugin::testsupport;

class SignedChain : public XmlSignatureTest {
protected:
    // The signed document with its SignedInfo changed and signed again the independent way: a signature its signer
    // could have made.
    std::string resignedWith(const std::string& signedDocument,
                             const std::function<std::string(const std::string&)>& edit) const {
        return resigned(changed(edit(signedDocument), "<ds:SignedInfo>", R"(<ds:SignedInfo Id="signed-info">)"), false);
    }
};

const std::string dsSmev = R"(<ds:Transform Algorithm="urn://smev-gov-ru/xmldsig/transform"/>)";
const std::string exclusive = R"(<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>)";
const std::string foreignSmev = R"(<x:Transform xmlns:x="urn:x" Algorithm="urn://smev-gov-ru/xmldsig/transform"/>)";
const std::string note = R"(<x:Note xmlns:x="urn:x"/>)";
const std::string content = R"(<r:Data Id="data-1"><r:Value>второй</r:Value></r:Data>)";

// The signer signs a document whose element is empty (a Reference to it) or that holds nothing but the place of the
// signature (a Reference ""): what the stream's skeleton holds of them. The page then puts content in.
TEST_F(SignedChain, AChainWithAnElementOfAnotherNamespaceOrOutOfOrderNeverVerifies) {
    struct Row {
        const char* name;
        // Whether the signer's chain of a Reference "" ends with the SMEV transform, which the edit moves or
        // changes; that of a Reference to the element always does.
        bool smevInWhole;
        // The edit of the signed SignedInfo; `whole` for a Reference "".
        std::function<std::string(const std::string& bytes, bool whole)> edit;
        bool judgedWhole;  // whether the judge reads the chain of the Reference "" (it does not know SMEV)
    };
    const auto asSigned = [](const std::string& bytes, bool) { return bytes; };
    // The element or the document is digested as the signer's chain says, then by the SMEV transform again (a
    // form of its own form is that form): the one of another namespace that the stream saw nothing of.
    const auto smevElsewhere = [](const std::string& where) {
        return [where](const std::string& bytes, bool whole) {
            return changed(bytes, dsSmev + "</ds:Transforms>", (whole ? "" : dsSmev) + where);
        };
    };
    const auto inserted = [](const std::string& before, const std::string& element) {
        return [before, element](const std::string& bytes, bool) { return changed(bytes, before, element + before); };
    };
    const Row rows[] = {
        {"as its signer made it", false, asSigned, true},
        {"a Transform of another namespace with the SMEV algorithm inside ds:Transforms", true,
         smevElsewhere(foreignSmev + "</ds:Transforms>"), true},
        {"an x:Transforms with the SMEV ds:Transform beside ds:Transforms", true,
         smevElsewhere(R"(</ds:Transforms><x:Transforms xmlns:x="urn:x">)" + dsSmev + "</x:Transforms>"), true},
        {"an x:Transforms with the SMEV ds:Transform inside ds:Transforms", true,
         smevElsewhere(R"(<x:Transforms xmlns:x="urn:x">)" + dsSmev + "</x:Transforms></ds:Transforms>"), true},
        {"an element of another namespace among the ds:Transform elements", false,
         [](const std::string& bytes, bool) { return changed(bytes, "<ds:Transforms>", "<ds:Transforms>" + note); },
         true},
        {"a ds:Object inside ds:Transforms", false,
         [](const std::string& bytes, bool) {
             return changed(bytes, "</ds:Transforms>", "<ds:Object/></ds:Transforms>");
         },
         true},
        {"an element of another namespace before the DigestMethod", false, inserted("<ds:DigestMethod", note), true},
        {"an element of another namespace after the DigestValue", false, inserted("</ds:Reference>", note), true},
        {"an element of another namespace in SignedInfo", false, inserted("</ds:SignedInfo>", note), true},
        {"an element of another namespace in the Signature", false, inserted("<ds:KeyInfo>", note), true},
        {"the SMEV transform before exclusive canonicalisation", true,
         [](const std::string& bytes, bool) { return changed(bytes, exclusive + dsSmev, dsSmev + exclusive); }, false},
    };
    for (const bool whole : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(whole ? "Reference \"\", " : "Reference \"#data-1\", ") + row.name);
            auto context = gost();
            context.signToElementXPath = "/r:Request/r:Tail";
            std::string empty = R"(<r:Request xmlns:r="urn://example/request"><r:Tail/></r:Request>)";
            if (whole) {
                if (row.smevInWhole) {
                    context.transforms.add(c::uri_smev_transform);
                }
            } else {
                context.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
                context.referenceURI = "data-1";
                empty = changed(empty, "<r:Tail/>", R"(<r:Data Id="data-1"/><r:Tail/>)");
            }
            const std::string made =
                resignedWith(sign(empty, context), [&](const std::string& bytes) { return row.edit(bytes, whole); });
            const std::string filled = whole ? changed(made, "<r:Tail>", content + "<r:Tail>")
                                             : changed(made, R"(<r:Data Id="data-1"/>)", content);
            for (const std::string* bytes : {&made, &filled}) {
                const Answer answer = parsed(*bytes);
                EXPECT_EQ(streamed(*bytes), answer) << (bytes == &made ? "as signed" : "filled");
                if (&row == &rows[0]) {
                    EXPECT_EQ(answer.valid, std::vector<bool>{bytes == &made});
                } else {
                    EXPECT_EQ(answer.error, 20022) << answer;
                }
            }
            // The signature value is good: only the chain could make the signature verify.
            const auto values = testsupport::judgeXmlSignatureValues(filled, folder.path());
            EXPECT_TRUE(values.valid) << values.report;
            if (whole && row.judgedWhole) {
                // The ds:Transform elements alone, read by libxml2 and digested by the openssl tool: the digest
                // covers other content than the document holds.
                const auto verdict = testsupport::judgeXmlSignatures(filled, folder.path());
                EXPECT_FALSE(verdict.valid);
                EXPECT_NE(verdict.report.find("digest DIFFERS"), std::string::npos) << verdict.report;
            }
        }
    }
}

// The signed element, its ancestor declaring a namespace it does not use (which its inclusive canonical form takes in
// and its exclusive one leaves out), and the place of the signature.
const std::string shapesRequest =
    R"(<r:Request xmlns:r="urn://example/request" xmlns:unused="urn:unused">)" + content + "<r:Tail/></r:Request>";

// A Reference of a shape its schema does not have digests, in the library's reading or another's, a chain other than
// the one a check judges: a reader that skips a misplaced ds:Transforms digests the element untransformed, one that
// takes every ds:Transforms digests the SMEV form listed after the DigestValue. Each shape is refused on both roads;
// where the judge (libxml2's canonical form digested by the openssl tool, reading the first of each element) says the
// digest does not match, no road says true. The signature value is good each time: only the Reference decides.
TEST_F(SignedChain, AReferenceIsReadByItsSchemaOnBothRoads) {
    auto elementContext = gost();
    elementContext.signToElementXPath = "/r:Request/r:Tail";
    elementContext.referenceURI = "data-1";
    elementContext.transforms = {c::uri_exc_c14n_noc};
    const std::string exclusiveSigned = sign(shapesRequest, elementContext);
    elementContext.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
    const std::string smevSigned = sign(shapesRequest, elementContext);
    auto wholeContext = gost();
    wholeContext.signToElementXPath = "/r:Request/r:Tail";
    const std::string wholeSigned = sign(shapesRequest, wholeContext);

    const std::string exclusiveTransforms = "<ds:Transforms>" + exclusive + "</ds:Transforms>";
    const std::string inclusiveDigest = digestValue(testsupport::canonicalXmlOf(shapesRequest, "data-1", false, false));
    const std::string otherDigest = digestValue("other content");
    const std::string digestValueOf = [&] {
        const std::size_t start = exclusiveSigned.find("<ds:DigestValue>");
        const std::size_t end = exclusiveSigned.find("</ds:DigestValue>") + std::string("</ds:DigestValue>").size();
        return exclusiveSigned.substr(start, end - start);
    }();
    // The SMEV transform moved out of the signer's ds:Transforms into a second one after the DigestValue.
    const auto smevAfterDigest = [&](const std::string& signedDocument) {
        return changed(changed(signedDocument, dsSmev + "</ds:Transforms>", "</ds:Transforms>"), "</ds:DigestValue>",
                       "</ds:DigestValue><ds:Transforms>" + dsSmev + "</ds:Transforms>");
    };
    const std::string fiveExclusive = exclusive + exclusive + exclusive + exclusive + exclusive;
    struct Row {
        const char* name;
        std::string document;
        bool judged;          // the judge's verdict, which the row asserts
        Answer answer;        // on both roads
        const char* refusal;  // what the refusal names: the Reference's own reading, not the library's
    };
    const Answer refused{{}, 20022};
    const Row rows[] = {
        {"a Reference to the element as signed", exclusiveSigned, true, {{true}}, ""},
        {"a Reference \"\" as signed", wholeSigned, true, {{true}}, ""},
        {"a second ds:Transforms after the DigestValue", smevAfterDigest(smevSigned), false, refused,
         "ds:Transforms in ds:Reference"},
        {"a second ds:Transforms after the DigestValue, the element's prefix renamed and white space added",
         smevAfterDigest(changed(smevSigned, content,
                                 R"(<q:Data xmlns:q="urn://example/request" Id="data-1">)"
                                 "\n  <q:Value>второй</q:Value>\n</q:Data>")),
         false, refused, "ds:Transforms in ds:Reference"},
        {"ds:Transforms after the DigestMethod, the DigestValue of the untransformed element",
         changed(changed(exclusiveSigned, exclusiveTransforms, ""), digestValueOf,
                 exclusiveTransforms + "<ds:DigestValue>" + inclusiveDigest + "</ds:DigestValue>"),
         false, refused, "ds:Transforms in ds:Reference"},
        {"two DigestValues, another first",
         changed(exclusiveSigned, digestValueOf,
                 "<ds:DigestValue>" + otherDigest + "</ds:DigestValue>" + digestValueOf),
         false, refused, "ds:DigestValue in ds:Reference"},
        {"two DigestValues, the signer's first",
         changed(exclusiveSigned, digestValueOf,
                 digestValueOf + "<ds:DigestValue>" + otherDigest + "</ds:DigestValue>"),
         true, refused, "ds:DigestValue in ds:Reference"},
        {"no DigestValue", changed(exclusiveSigned, digestValueOf, ""), false, refused,
         "ds:Reference without its digest method and value"},
        {"an empty ds:Transforms", changed(exclusiveSigned, exclusiveTransforms, "<ds:Transforms/>"), false, refused,
         "0 transforms in ds:Reference (1 to 5 are read)"},
        {"an empty ds:Transforms, the DigestValue of the untransformed element",
         changed(changed(exclusiveSigned, exclusiveTransforms, "<ds:Transforms/>"), digestValueOf,
                 "<ds:DigestValue>" + inclusiveDigest + "</ds:DigestValue>"),
         true, refused, "0 transforms in ds:Reference (1 to 5 are read)"},
        {"six transforms", changed(wholeSigned, exclusive, fiveExclusive), true, refused,
         "6 transforms in ds:Reference (1 to 5 are read)"},
        {"five transforms, four of them canonical forms",
         changed(wholeSigned, exclusive, fiveExclusive.substr(exclusive.size())), true, refused,
         "two canonical forms in one chain: http://www.w3.org/2001/10/xml-exc-c14n#, then "
         "http://www.w3.org/2001/10/xml-exc-c14n#"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string bytes = resignedWith(row.document, [](const std::string& b) { return b; });
        const auto verdict = testsupport::judgeXmlSignatures(bytes, folder.path());
        EXPECT_TRUE(verdict.judged) << verdict.report;
        EXPECT_EQ(verdict.valid, row.judged) << verdict.report;
        const Answer answer = parsed(bytes);
        EXPECT_EQ(answer, row.answer);
        EXPECT_EQ(streamed(bytes), answer);
        EXPECT_EQ(refusalText([&] { return verify(bytes); }), row.refusal);
        if (!verdict.valid) {
            EXPECT_NE(answer.valid, std::vector<bool>{true});
        }
    }
}

// Inside ds:Transforms the signature's schema has ds:Transform elements alone: any other element of its namespace is
// refused as such on both roads, wherever it stands, before the library reads the chain.
TEST_F(SignedChain, DsTransformsHoldsDsTransformElementsAlone) {
    const std::string good = sign(document, gost());
    const std::string inserted[] = {
        "<ds:Object/>",
        "<ds:Transforms>" + exclusive + "</ds:Transforms>",
        R"(<ds:DigestMethod Algorithm="urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256"/>)",
        R"(<ds:Transforms Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>)",
    };
    EXPECT_EQ(parsed(good), Answer{{true}});
    for (const std::string& element : inserted) {
        for (const bool atEnd : {false, true}) {
            SCOPED_TRACE(element + (atEnd ? " last" : " first"));
            const std::string edited = atEnd ? changed(good, "</ds:Transforms>", element + "</ds:Transforms>")
                                             : changed(good, "<ds:Transforms>", "<ds:Transforms>" + element);
            const std::string bytes = resignedWith(edited, [](const std::string& b) { return b; });
            const std::string name = element.substr(1, element.find_first_of(" />") - 1);
            EXPECT_EQ(parsed(bytes).error, 20022);
            EXPECT_EQ(streamed(bytes).error, 20022);
            // The refusal names the element: the library, left to read the chain, refuses it with a text of its own.
            EXPECT_EQ(refusalText([&] { return verify(bytes); }), name + " in ds:Transforms");
            EXPECT_EQ(refusalText([&] {
                          std::istringstream input(bytes);
                          return xml::verifyXmlSignatures(input, verifier());
                      }),
                      name + " in ds:Transforms");
        }
    }
}

// xml-security-c's own canonical form of the element with the Id (Canonical XML 1.1, else exclusive), as the first
// of two canonical forms in a chain was written before: what a signer aiming at the library's reading signs over.
std::string libraryForm(const std::string& bytes, const std::string& id, bool inclusive11) {
    xml::XmlDocument parsed{boost::string_view(bytes)};
    const auto element = parsed.root().findElementByAttributeValue(L"Id", std::wstring(id.begin(), id.end()));
    EXPECT_TRUE(element.has_value()) << id;
    XSECC14n20010315 canonicalizer(parsed, static_cast<xercesc::DOMElement*>(*element));
    canonicalizer.setCommentsProcessing(false);
    if (inclusive11) {
        canonicalizer.setInclusive11();
    } else {
        canonicalizer.setExclusive();
    }
    std::string form;
    unsigned char block[4096];
    for (XMLSize_t count; (count = canonicalizer.outputBuffer(block, sizeof block)) != 0;) {
        form.append(reinterpret_cast<const char*>(block), count);
    }
    return form;
}

// A Reference's chain holds one canonical form (the SMEV transform may follow it): a form before the last was written
// by xml-security-c's own canonicaliser, which the digest read through ours only at the end. The library takes a plain
// attribute whose name starts "xmlns" for a declaration and drops it, copies the nearest xml:base where Canonical XML
// 1.1 joins them, and formats every ancestor's names again at each element (134 s for a document of 1 MB with long
// names). Signed over the library's form, such chains verified, and went on verifying once the content changed; now
// each is refused on both roads before the library's canonicaliser takes a step and before anything is digested.
TEST_F(SignedChain, AChainOfTwoCanonicalFormsIsRefusedBeforeAnythingIsCanonicalised) {
    const std::string c14n = R"(<ds:Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>)";
    const std::string c14n11 = R"(<ds:Transform Algorithm="http://www.w3.org/2006/12/xml-c14n11"/>)";
    const std::string enveloped =
        R"(<ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>)";
    std::string longNames;
    for (int i = 0; i < 40; ++i) {
        longNames += " " + std::string(1000, 'n') + std::to_string(100 + i) + "=\"" + std::to_string(i) + "\"";
    }
    std::string elements;
    for (int i = 0; i < 500; ++i) {
        elements += "<r:e/>";
    }
    struct Row {
        const char* name;
        std::string document;
        std::string id;
        std::string transforms;
        std::string signedForm;  // the bytes the signer digested
        std::pair<std::string, std::string> edit;
        std::string refusal;
    };
    const std::string twoForms = "two canonical forms in one chain: ";
    const std::string amount = R"(<r:Request xmlns:r="urn://example/request"><t Id="applicant" xmlns-amount="1000">)"
                               R"(Иванов</t><r:Tail/></r:Request>)";
    const std::string bases = R"(<r:Request xmlns:r="urn://example/request" xml:base="http://a.org/b/">)"
                              R"(<r:m xml:base="c/"><r:t Id="i1">текст</r:t></r:m><r:Tail/></r:Request>)";
    const std::string names = "<r:Request xmlns:r=\"urn://example/request\"" + longNames + "><r:Data Id=\"data-1\">" +
                              elements + "</r:Data><r:Tail/></r:Request>";
    const Row rows[] = {
        {"[exclusive, exclusive] over an attribute xmlns-amount",
         amount,
         "applicant",
         exclusive + exclusive,
         libraryForm(amount, "applicant", false),
         {"1000", "1000000"},
         twoForms + c::uri_exc_c14n_noc + ", then " + c::uri_exc_c14n_noc},
        {"[Canonical XML 1.1, exclusive] under two xml:base values",
         bases,
         "i1",
         c14n11 + exclusive,
         testsupport::canonicalXmlOf(libraryForm(bases, "i1", true), "", true, false),
         {"http://a.org/b/", "http://evil.org/"},
         twoForms + c::uri_c14n11_noc + ", then " + c::uri_exc_c14n_noc},
        {"[enveloped, Canonical XML 1.0, exclusive] over long names",
         names,
         "data-1",
         enveloped + c14n + exclusive,
         testsupport::canonicalXmlOf(names, "data-1", true, false),
         {"<r:e/>", "<r:f/>"},
         twoForms + c::uri_c14n_noc + ", then " + c::uri_exc_c14n_noc},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto context = gost();
        context.transforms = {c::uri_exc_c14n_noc};
        context.referenceURI = row.id;
        context.signToElementXPath = "/r:Request/r:Tail";
        const std::string made = sign(row.document, context);
        const std::size_t value = made.find("<ds:DigestValue>") + std::string("<ds:DigestValue>").size();
        std::string forged = made;
        forged.replace(value, made.find("</ds:DigestValue>") - value, digestValue(row.signedForm));
        forged = resignedWith(changed(forged, "<ds:Transforms>" + exclusive, "<ds:Transforms>" + row.transforms),
                              [](const std::string& bytes) { return bytes; });
        for (const std::string& bytes : {forged, changed(forged, row.edit.first, row.edit.second)}) {
            const long steps = libraryCanonicalizerSteps();
            const int hashes = provider_->hashesMade();
            EXPECT_EQ(parsed(bytes), (Answer{{}, 20022}));
            EXPECT_EQ(streamed(bytes), (Answer{{}, 20022}));
            EXPECT_EQ(libraryCanonicalizerSteps(), steps) << "the library's canonicaliser took steps";
            EXPECT_EQ(provider_->hashesMade(), hashes) << "something was digested";
            EXPECT_EQ(refusalText([&] { return verify(bytes); }), row.refusal);
        }
    }
}

// The stream checks a signature in its skeleton with the digests it prepared while reading: a Reference whose digest
// it did not prepare (here: the canonical form of the document, or the SMEV form of the element, not at hand) is never
// digested over the skeleton's empty copy; the check ends and the document is checked whole.
TEST_F(SignedChain, AReferenceTheStreamDidNotPrepareIsNeverDigestedOverTheSkeleton) {
    auto smev = gost();
    smev.signToElementXPath = "/r:Request/r:Tail";
    smev.referenceURI = "data-1";
    smev.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
    auto whole = gost();
    whole.signToElementXPath = "/r:Request/r:Tail";
    for (const bool element : {false, true}) {
        SCOPED_TRACE(element ? "a Reference to the element" : "a Reference \"\"");
        const std::string bytes = sign(shapesRequest, element ? smev : whole);
        const auto check = [&](bool prepared) {
            std::istringstream input(bytes);
            auto read = xml::internal::SignedSkeleton::read(input);
            if (element) {
                input.clear();
                input.seekg(0);
                read.readElements(input, {u"data-1"});
                read.elements[u"data-1"].found = prepared;
            } else if (!prepared) {
                read.canonical.clear();
            }
            xml::XmlDocument skeleton{boost::string_view(read.skeleton)};
            return answerOf([&] { return xml::internal::checkInSkeleton(skeleton, verifier(), read, bytes.size()); });
        };
        EXPECT_EQ(check(true), Answer{{true}});
        EXPECT_THROW(check(false), xml::internal::NotServedByTheStream);
        EXPECT_EQ(streamed(bytes), Answer{{true}});
    }
}

// A request lists its transforms in any order (by their URIs or aliases); the context keeps that order, and signing
// writes them in the order of their places: the enveloped-signature transform first, the SMEV transform last. Signed
// on the stream and in the parsed document alike, and judged good where the judge knows the transforms.
TEST_F(SignedChain, SigningWritesARequestsChainInTheOrderOfThePlaces) {
    struct Row {
        std::vector<std::string> request;
        crypto::TransformChain context;  // as the request gives it, aliases read
        std::string written;             // the ds:Transforms element signed
        bool element;                    // a Reference to the element (else "")
    };
    const std::string enveloped =
        R"(<ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>)";
    const Row rows[] = {
        {{c::uri_exc_c14n_noc, "URI_ENVELOPE"}, {c::uri_exc_c14n_noc, c::uri_envelope}, enveloped + exclusive, false},
        {{c::uri_envelope, c::uri_exc_c14n_noc}, {c::uri_envelope, c::uri_exc_c14n_noc}, enveloped + exclusive, false},
        {{c::uri_smev_transform, "uri-exc-c14n-noc", c::uri_exc_c14n_noc},
         {c::uri_smev_transform, c::uri_exc_c14n_noc},
         exclusive + dsSmev,
         true},
    };
    for (const Row& row : rows) {
        crypto::format::Signature request;
        for (const std::string& text : row.request) {
            request.xml.transforms.add(text);
        }
        request.xml.canonicalization = c::uri_exc_c14n_noc;
        request.xml.addKeyInfo = "true";
        request.xml.signToElementXPath = "/r:Request/r:Tail";
        request.xml.referenceURI = row.element ? "data-1" : "";
        const xml::SignatureContext context = xml::requestContext(request);
        EXPECT_EQ(context.transforms, row.context);
        for (const std::string& signedDocument : {signRequest(shapesRequest, context), sign(shapesRequest, context)}) {
            EXPECT_NE(signedDocument.find("<ds:Transforms>" + row.written + "</ds:Transforms>"), std::string::npos)
                << signedDocument;
            EXPECT_EQ(parsed(signedDocument), Answer{{true}});
            EXPECT_EQ(streamed(signedDocument), Answer{{true}});
            if (!row.element) {
                const auto verdict = testsupport::judgeXmlSignatures(signedDocument, folder.path());
                EXPECT_TRUE(verdict.valid) << verdict.report;
            }
        }
    }
}

// A ds:Reference in an object of the signature, which nothing names, is not read: the document is checked on the
// stream all the same, in far less memory than a DOM of it takes.
TEST_F(SignedChain, AReferenceNothingReadsKeepsTheCheckOnTheStream) {
    std::string records;
    for (int i = 0; records.size() < 2 * 1000 * 1000; ++i) {
        records += "<r:z n=\"" + std::to_string(i % 10) + "\"/>";
    }
    const std::string signedDocument =
        sign(R"(<r:Request xmlns:r="urn://example/request">)" + records + "</r:Request>", gost());
    const std::string unread =
        changed(signedDocument, "</ds:KeyInfo>", R"(</ds:KeyInfo><ds:Object><ds:Reference URI=""/></ds:Object>)");
    std::istringstream input(unread);
    std::size_t checking = 0;
    xml::Verifier measuring = verifier();
    const auto provider = measuring.provider;
    measuring.provider = [&](const boost::shared_ptr<crypto::ICertificate>& certificate) {
        checking = heapInUse();
        return provider(certificate);
    };
    const std::size_t before = heapInUse();
    const auto rows = xml::verifyXmlSignatures(input, measuring);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].valid);
    EXPECT_EQ(parsed(unread), Answer{{true}});
    EXPECT_EQ(streamed(changed(unread, "n=\"7\"", "n=\"8\"")), Answer{{false}});
    ASSERT_NE(checking, 0u);
    // The canonical form with its room and the skeleton; a DOM of the document is more than ten times it.
    EXPECT_LT(checking - before, 4 * unread.size())
        << "bytes in use while checking, for a document of " << unread.size();
}

}  // namespace
}  // namespace korvo::plugin::xml_test::chain
