// The chain a check judges is the chain that is digested. An element of another namespace inside ds:Transforms, or
// where the signature's schema has only its own elements, and a SMEV transform before another never let a
// signature verify, on the parsed document or on the stream, whatever the signed element holds; a ds:Reference that
// nothing reads does not take the check off the stream; and many References to one element are checked in time
// linear in their number.
#include "xml_signature_fixture.h"

#include "stream/signed_skeleton.h"
#include "stream/streamed_verification.h"

#include "crypto_core/crypto_constants.h"

#include <testsupport/bounded_run.h>
#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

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
    static Answer streamed(const std::string& bytes) {
        std::istringstream input(bytes);
        return answerOf([&] { return xml::verifyXmlSignatures(input, verifier()); });
    }
    static Answer parsed(const std::string& bytes) {
        return answerOf([&] { return verify(bytes); });
    }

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
                    context.transforms.insert(c::uri_smev_transform);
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

// A SignedInfo with the one Reference of the signed document repeated, signed again.
std::string manyReferences(const std::string& signedDocument, std::size_t count,
                           const std::function<std::string(const std::string&)>& resign) {
    const std::size_t start = signedDocument.find("<ds:Reference ");
    const std::size_t end = signedDocument.find("</ds:Reference>") + std::string("</ds:Reference>").size();
    const std::string reference = signedDocument.substr(start, end - start);
    std::string references;
    for (std::size_t i = 0; i < count; ++i) {
        references += reference;
    }
    return resign(std::string(signedDocument).replace(start, end - start, references));
}

TEST_F(SignedChain, ManyReferencesToOneElementAreCheckedInTimeLinearInTheirNumber) {
    auto context = gost();
    context.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
    context.referenceURI = "data-1";
    context.signToElementXPath = "/r:Request/r:Tail";
    const auto resign = [&](const std::string& bytes) {
        return resignedWith(bytes, [](const std::string& b) { return b; });
    };
    std::string items;
    while (items.size() < 200 * 1000) {
        items += "<r:Item n=\"1\">текст</r:Item>";
    }
    const std::string large = changed(content, "</r:Data>", items + "</r:Data>");
    struct Row {
        const char* name;
        std::string request;
    };
    // A look-up that walks the document meets every Reference when the element stands after the signature; an
    // element digested once per Reference costs its size that many times.
    const Row rows[] = {
        {"the element before the signature",
         R"(<r:Request xmlns:r="urn://example/request">)" + content + "<r:Tail/></r:Request>"},
        {"the element after the signature",
         R"(<r:Request xmlns:r="urn://example/request"><r:Tail/>)" + content + "</r:Request>"},
        {"a large element", R"(<r:Request xmlns:r="urn://example/request">)" + large + "<r:Tail/></r:Request>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string signedDocument = sign(row.request, context);
        const std::string many = manyReferences(signedDocument, 8000, resign);
        Answer onTheStream;
        Answer whole;
        const double streamSeconds = testsupport::cpuSecondsOf([&] { onTheStream = streamed(many); });
        const double wholeSeconds = testsupport::cpuSecondsOf([&] { whole = parsed(many); });
        EXPECT_EQ(onTheStream, Answer{{true}});
        EXPECT_EQ(whole, onTheStream);
        // About a second here, several under the sanitizers; each Reference walking the document took minutes.
        EXPECT_LT(streamSeconds, 20.0);
        EXPECT_LT(wholeSeconds, 20.0);

        const std::string some = manyReferences(signedDocument, 50, resign);
        EXPECT_EQ(streamed(some), Answer{{true}});
        EXPECT_EQ(streamed(changed(some, "второй", "третий")), Answer{{false}});
        // One of the repeated References with another digest value: they cannot all hold.
        std::string otherDigest = some;
        const std::size_t last = otherDigest.rfind("<ds:DigestValue>") + std::string("<ds:DigestValue>").size();
        otherDigest[last] = otherDigest[last] == 'A' ? 'B' : 'A';
        otherDigest = resign(changed(otherDigest, R"( Id="signed-info")", ""));
        EXPECT_EQ(streamed(otherDigest), Answer{{false}});
        EXPECT_EQ(parsed(otherDigest), Answer{{false}});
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
