// A check reads no more than secure XML-signature validators read: a SignedInfo or Manifest of more than 30
// References, a Reference of more than 5 transforms, and a manifest read more than once are refused on both roads
// before anything is digested; within the limits a check costs about (References) x (document), repeated References
// digested once whatever parameters their transforms carry.
#include "xml_signature_fixture.h"
#include "xml_tool.h"

#include "crypto_core/crypto_constants.h"
#include "shared/base64.h"

#include <testsupport/bounded_run.h>
#include <testsupport/files.h>
#include <testsupport/openssl_tool.h>
#include <testsupport/xml_signature_judge.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin::xml_test::limits {
namespace {

namespace c = crypto::constant;
namespace testsupport = korvo::plugin::testsupport;

const std::string content = R"(<r:Data Id="data-1"><r:Value>второй</r:Value></r:Data>)";
const std::string exclusive = R"(<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>)";
const std::string manifestType = R"( Type="http://www.w3.org/2000/09/xmldsig#Manifest")";

class SignatureLimits : public XmlSignatureTest {
protected:
    // The signed document with SignedInfo's Reference in its place given by the edit, signed again the independent way.
    std::string withReferences(const std::string& signedDocument,
                               const std::function<std::string(const std::string& reference)>& references) const {
        const std::size_t start = signedDocument.find("<ds:Reference ");
        const std::size_t end = signedDocument.find("</ds:Reference>") + std::string("</ds:Reference>").size();
        std::string edited = signedDocument;
        edited.replace(start, end - start, references(signedDocument.substr(start, end - start)));
        return resigned(changed(edited, "<ds:SignedInfo>", R"(<ds:SignedInfo Id="signed-info">)"), false);
    }

    // A Reference to the element by its Id, the signature into the request's tail.
    static xml::SignatureContext elementContext(const crypto::TransformChain& transforms) {
        auto context = gost();
        context.transforms = transforms;
        context.referenceURI = "data-1";
        context.signToElementXPath = "/r:Request/r:Tail";
        return context;
    }

    // A Reference to the element through exclusive canonicalisation, its digest made the independent way.
    std::string referenceTo(const std::string& document, const std::string& id, const std::string& type = "") const {
        return "<ds:Reference URI=\"#" + id + "\"" + type + "><ds:Transforms>" + exclusive +
               "</ds:Transforms><ds:DigestMethod "
               "Algorithm=\"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256\"/><ds:DigestValue>" +
               digestValue(testsupport::canonicalXmlOf(document, id, true, false)) + "</ds:DigestValue></ds:Reference>";
    }
};

std::string repeated(const std::string& text, std::size_t count) {
    std::string all;
    for (std::size_t i = 0; i < count; ++i) {
        all += text;
    }
    return all;
}

// A request whose element to sign holds about that many bytes.
std::string request(std::size_t bytes) {
    std::string items;
    while (items.size() < bytes) {
        items += "<r:Item n=\"1\">текст</r:Item>";
    }
    return R"(<r:Request xmlns:r="urn://example/request"><r:Data Id="data-1">)" + items +
           "</r:Data><r:Tail/></r:Request>";
}

// SignedInfo: the one Reference of a signature to the element repeated, at the limit and beyond; a thousand of them,
// each with a prefix list on its exclusive canonicalisation, took 80 s of processor time before.
TEST_F(SignatureLimits, ASignedInfoOfMoreThanThirtyReferencesIsRefusedBeforeAnythingIsDigested) {
    const std::string large = request(200 * 1000);
    const std::string withList =
        R"(<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"><ec:InclusiveNamespaces )"
        R"(xmlns:ec="http://www.w3.org/2001/10/xml-exc-c14n#" PrefixList="r"/></ds:Transform>)";
    for (const auto& chain : {crypto::TransformChain{c::uri_exc_c14n_noc, c::uri_smev_transform},
                              crypto::TransformChain{c::uri_exc_c14n_noc}}) {
        const std::string signedDocument = sign(large, elementContext(chain));
        SCOPED_TRACE(chain.size() == 2 ? "exclusive and SMEV" : "exclusive with a prefix list");
        const auto references = [&](std::size_t count) {
            return withReferences(signedDocument, [&](const std::string& reference) {
                return repeated(chain.size() == 2 ? reference : changed(reference, exclusive, withList), count);
            });
        };
        int oneDigests = provider_->hashesMade();
        EXPECT_EQ(parsed(references(1)), Answer{{true}});
        oneDigests = provider_->hashesMade() - oneDigests;
        const std::string atTheLimit = references(30);
        const std::string beyond = references(31);
        const std::string thousand = references(1000);
        Answer answers[4];
        int digests = 0;
        const double seconds = testsupport::cpuSecondsOf([&] {
            const int before = provider_->hashesMade();
            answers[0] = parsed(atTheLimit);
            digests = provider_->hashesMade() - before;
            answers[1] = streamed(atTheLimit);
            answers[2] = parsed(thousand);
            answers[3] = streamed(thousand);
        });
        EXPECT_EQ(answers[0], Answer{{true}});
        EXPECT_EQ(answers[1], Answer{{true}});
        EXPECT_EQ(answers[2].error, 20022);
        EXPECT_EQ(answers[3].error, 20022);
        EXPECT_EQ(parsed(beyond).error, 20022);
        EXPECT_EQ(streamed(beyond).error, 20022);
        EXPECT_EQ(refusalText([&] { return verify(beyond); }), "31 References in ds:SignedInfo (at most 30 are read)");
        // Repeated References are one content, digested once.
        EXPECT_EQ(digests, oneDigests);
        // About a second under the sanitizers; a thousand References with a prefix list took 80 s before.
        EXPECT_LT(seconds, 20.0);
        // Repeated References are one content however many carry it: a changed element still fails them all.
        EXPECT_EQ(parsed(changed(atTheLimit, "текст", "тест")), Answer{{false}});
    }
}

// The References a check reads are counted together: those of SignedInfo and of every manifest it reaches, in turn
// through manifests that name manifests. 30 in all verify, as the judge says; 31 are refused however they are split,
// before anything is digested (30 manifests of 30 References took 900 digests of the whole document: 35 s for 2 MB).
// A manifest read more than once (named twice, naming itself, or manifests naming each other over and over, which the
// library would read again for every Reference that names it) is refused as such, where the library took a power of
// the References in them or ran out of stack. Each row ends within seconds: a broken guard fails it then, instead of
// reading manifests until the memory runs out.
TEST_F(SignatureLimits, ACheckReadsThirtyReferencesInAllAndEachManifestOnce) {
    const std::string signedDocument = sign(request(2000), elementContext({c::uri_exc_c14n_noc}));
    // The manifests' References: copies of the signed one.
    const std::size_t start = signedDocument.find("<ds:Reference ");
    const std::string toElement = signedDocument.substr(start, signedDocument.find("</ds:Reference>") + 15 - start);
    const auto withManifests = [&](const std::string& signedInfoReferences, const std::string& manifests) {
        const std::string objects =
            changed(signedDocument, "</ds:Signature>", "<ds:Object>" + manifests + "</ds:Object></ds:Signature>");
        return withReferences(objects, [&](const std::string&) { return signedInfoReferences; });
    };
    const auto manifest = [](const std::string& id, const std::string& references) {
        return "<ds:Manifest Id=\"" + id + "\">" + references + "</ds:Manifest>";
    };
    // SignedInfo: the Reference to the element and one to manifest m1, whose References are one to m2 and `first` to
    // the element; m2 holds `second` to the element (`single`: SignedInfo names m2 alone). Each manifest's own
    // Reference digests it as it stands in the document, made the independent way.
    const auto nested = [&](std::size_t first, std::size_t second) {
        const std::string m2 = manifest("m2", repeated(toElement, second));
        const std::string toM2 = referenceTo(withManifests(toElement, m2), "m2", manifestType);
        const std::string m1 = manifest("m1", toM2 + repeated(toElement, first));
        const std::string toM1 = referenceTo(withManifests(toElement, m1 + m2), "m1", manifestType);
        return withManifests(toElement + toM1, m1 + m2);
    };
    const auto single = [&](std::size_t count) {
        const std::string m2 = manifest("m2", repeated(toElement, count));
        return withManifests(toElement + referenceTo(withManifests(toElement, m2), "m2", manifestType), m2);
    };
    struct Split {
        const char* name;
        std::string document;
        std::size_t inAll;
    };
    const Split splits[] = {
        {"SignedInfo 2, a manifest 28", single(28), 30},
        {"SignedInfo 2, manifests 11 and 17, the first naming the second", nested(10, 17), 30},
        {"SignedInfo 2, a manifest 29", single(29), 31},
        {"SignedInfo 2, manifests 11 and 18, the first naming the second", nested(10, 18), 31},
    };
    for (const Split& split : splits) {
        SCOPED_TRACE(split.name);
        const int hashes = provider_->hashesMade();
        const Answer answer = split.inAll <= 30 ? Answer{{true}} : Answer{{}, 20022};
        Answer answers[2];
        testsupport::runWithin(std::chrono::seconds(10), split.name, [&] {
            answers[0] = parsed(split.document);
            answers[1] = streamed(split.document);
        });
        EXPECT_EQ(answers[0], answer);
        EXPECT_EQ(answers[1], answer);
        if (split.inAll > 30) {
            EXPECT_EQ(provider_->hashesMade(), hashes) << "something was digested";
            EXPECT_EQ(refusalText([&] { return verify(split.document); }),
                      std::to_string(split.inAll) +
                          " References in ds:SignedInfo and the Manifests it reaches (at most 30 are read in all)");
            continue;
        }
        const auto verdict = testsupport::judgeXmlSignatures(split.document, folder.path());
        EXPECT_TRUE(verdict.valid) << verdict.report;
        EXPECT_EQ(parsed(changed(split.document, "текст", "тест")), Answer{{false}});
    }

    const std::string toM1 =
        "<ds:Reference URI=\"#m1\"" + manifestType + ">" + toElement.substr(toElement.find("<ds:Transforms>"));
    const auto to = [&](const std::string& id) { return changed(toM1, "#m1", "#" + id); };
    const std::string twice = "ds:Manifest \"m1\" named by more than one Reference";
    struct Row {
        const char* name;
        std::string document;
        std::string refusal;
    };
    const Row rows[] = {
        {"a manifest of 31 References", withManifests(toElement + to("m1"), manifest("m1", repeated(toElement, 31))),
         "31 References in ds:Manifest (at most 30 are read)"},
        {"a manifest named twice", withManifests(to("m1") + to("m1"), manifest("m1", toElement)), twice},
        {"a manifest named by SignedInfo and by another manifest",
         withManifests(to("m1") + to("m2"), manifest("m1", toElement) + manifest("m2", to("m1"))), twice},
        {"a manifest that names itself", withManifests(to("m1"), manifest("m1", to("m1"))), twice},
        {"manifests naming each other", withManifests(to("m1"), manifest("m1", to("m2")) + manifest("m2", to("m1"))),
         twice},
        {"manifests of 8 References naming the next 8 times over",
         withManifests(repeated(to("m1"), 8),
                       manifest("m1", repeated(to("m2"), 8)) + manifest("m2", repeated(toElement, 8))),
         twice},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Answer answers[2];
        std::string refusal;
        testsupport::runWithin(std::chrono::seconds(10), row.name, [&] {
            answers[0] = parsed(row.document);
            answers[1] = streamed(row.document);
            refusal = refusalText([&] { return verify(row.document); });
        });
        EXPECT_EQ(answers[0].error, 20022);
        EXPECT_EQ(answers[1].error, 20022);
        EXPECT_EQ(refusal, row.refusal);
    }
}

// References are one content only when their chains are one with every parameter: a prefix list that brings a
// declaration into the element's form makes another content, whose digest is checked on its own.
TEST_F(SignatureLimits, ReferencesAreOneContentOnlyWithTheSameParameters) {
    const std::string document =
        R"(<r:Request xmlns:r="urn://example/request" xmlns:unused="urn:unused">)" + content + "<r:Tail/></r:Request>";
    const std::string signedDocument = sign(document, elementContext({c::uri_exc_c14n_noc}));
    const auto listed = [](const std::string& reference, const std::string& list) {
        return changed(reference, exclusive,
                       R"(<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"><ec:InclusiveNamespaces )"
                       R"(xmlns:ec="http://www.w3.org/2001/10/xml-exc-c14n#" PrefixList=")" +
                           list + R"("/></ds:Transform>)");
    };
    const std::string withUnused =
        digestValue(testsupport::canonicalXmlOf(document, "data-1", true, false, {"unused"}));
    // The signer's digest: the element's form without the unused declaration.
    const auto twoReferences = [&](const std::string& secondDigest) {
        return withReferences(signedDocument, [&](const std::string& reference) {
            const std::size_t start = reference.find("<ds:DigestValue>") + std::string("<ds:DigestValue>").size();
            const std::string signersDigest = reference.substr(start, reference.find("</ds:DigestValue>") - start);
            return listed(reference, "r") + changed(listed(reference, "unused"), signersDigest, secondDigest);
        });
    };
    const std::string right = twoReferences(withUnused);
    const std::string wrong = withReferences(signedDocument, [&](const std::string& reference) {
        return listed(reference, "r") + listed(reference, "unused");
    });
    for (const auto& [bytes, answer] :
         {std::make_pair(right, Answer{{true}}), std::make_pair(wrong, Answer{{false}})}) {
        const auto verdict = testsupport::judgeXmlSignatures(bytes, folder.path());
        EXPECT_EQ(verdict.valid, answer.valid.front()) << verdict.report;
        EXPECT_EQ(parsed(bytes), answer);
        EXPECT_EQ(streamed(bytes), answer);
    }
}

// Within the limits: 30 References to one element, each with the longest chain a check reads (the enveloped-signature
// transform, exclusive canonicalisation with a prefix list, the SMEV transform, which parses the form before it again)
// and prefix lists that differ, so that no two are one content. Each is digested, once, and the whole costs about 30
// times one of them, not the square. References whose chains are one with every parameter are one content, digested
// once. Counted in digests, which a busy machine does not change: a check that shared them only without parameters
// took 24 times as long here, within a bound of time.
TEST_F(SignatureLimits, AtTheLimitsACheckCostsAboutReferencesTimesDocument) {
    const std::string signedDocument =
        sign(request(20 * 1000), elementContext({c::uri_exc_c14n_noc, c::uri_smev_transform}));
    // The prefix list adds nothing to the element's exclusive form, whose SMEV form the signer digested.
    const std::string enveloped =
        R"(<ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>)";
    const auto chainWith = [&](std::size_t list) {
        return enveloped +
               R"(<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"><ec:InclusiveNamespaces )"
               R"(xmlns:ec="http://www.w3.org/2001/10/xml-exc-c14n#" PrefixList="r p)" +
               std::to_string(list) + R"("/></ds:Transform>)";
    };
    const auto references = [&](std::size_t count, bool differ) {
        return withReferences(signedDocument, [&](const std::string& reference) {
            std::string all;
            for (std::size_t i = 0; i < count; ++i) {
                all += changed(reference, exclusive, chainWith(differ ? i : 0));
            }
            return all;
        });
    };
    // The digests a check of the document makes, SignedInfo's among them, on each road; the processor time of the
    // parsed one.
    struct Check {
        Answer parsed;
        Answer streamed;
        int digests[2];
        double seconds;
    };
    const auto check = [&](const std::string& bytes) {
        Check made{};
        int before = provider_->hashesMade();
        made.seconds = testsupport::cpuSecondsOf([&] { made.parsed = parsed(bytes); });
        made.digests[0] = provider_->hashesMade() - before;
        before = provider_->hashesMade();
        made.streamed = streamed(bytes);
        made.digests[1] = provider_->hashesMade() - before;
        return made;
    };
    const Check one = check(references(1, true));
    const Check same = check(references(30, false));
    const Check differing = check(references(30, true));
    for (const Check* made : {&one, &same, &differing}) {
        EXPECT_EQ(made->parsed, Answer{{true}});
        EXPECT_EQ(made->streamed, Answer{{true}});
    }
    // One content, however many References carry it with the same parameters; each of the differing ones once.
    EXPECT_THAT(same.digests, ::testing::ElementsAre(one.digests[0], one.digests[0]));
    EXPECT_THAT(differing.digests, ::testing::ElementsAre(one.digests[0] + 29, one.digests[0] + 29));
    // About 30 times one; the square would be 900 times.
    EXPECT_LT(differing.seconds, 90 * one.seconds + 1.0) << "one Reference took " << one.seconds << " s";
    // A changed element fails each of them.
    EXPECT_EQ(parsed(changed(references(30, true), "текст", "тест")), Answer{{false}});
}

// Signing kind-less (Reference "", with or without exclusive canonicalisation, SignedInfo in Canonical XML 1.1) and
// checking (the Reference's canonical form made again, Canonical XML 1.1 among them) cost what the document's size
// costs, whatever its names: the library's canonicalisers formatted every ancestor's attribute names again at each
// element (3.5 times a document of the same size with short names here, and growing with the size). A document with
// names of 1,024 characters within 2x of it now (the aim is 3x; the better of two runs each), with the same answers.
TEST_F(SignatureLimits, SigningAndCheckingCostWhatTheSizeCostsWhateverTheNames) {
    xml::SignatureContext exclusiveReference;
    exclusiveReference.transforms = {c::uri_exc_c14n_noc};
    xml::SignatureContext defaultForm;
    xml::SignatureContext signedInfo11 = defaultForm;
    signedInfo11.canonicalization = c::uri_c14n11_noc;
    struct Row {
        const char* name;
        std::function<Answer(const std::string& document)> work;
    };
    const auto signing = [](const xml::SignatureContext& context) {
        return [context](const std::string& document) { return Answer{{!signRequest(document, context).empty()}}; };
    };
    const Row rows[] = {
        {"signing, Reference \"\" through exclusive canonicalisation", signing(exclusiveReference)},
        {"signing, Reference \"\" through the default canonical form", signing(defaultForm)},
        {"signing, SignedInfo in Canonical XML 1.1", signing(signedInfo11)},
        {"checking a Reference through the default canonical form",
         [&](const std::string& document) { return parsed(signRequest(document, defaultForm)); }},
    };
    const std::string documents[] = {xml_test::namesCostDocument(true), xml_test::namesCostDocument(false)};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        double seconds[2] = {1e9, 1e9};
        Answer answers[2];
        for (int run = 0; run < 2; ++run) {
            for (int which = 0; which < 2; ++which) {
                seconds[which] = std::min(
                    seconds[which], testsupport::cpuSecondsOf([&] { answers[which] = row.work(documents[which]); }));
            }
        }
        EXPECT_EQ(answers[0], answers[1]);
        EXPECT_LT(seconds[0], 2 * seconds[1] + 0.1) << "short names took " << seconds[1] << " s";
    }
}

// The same for checks of "gost" signatures whose Reference takes another canonical form or the library's own digest
// (which read the library's canonicaliser straight from the chain), each signed the independent way (libxml2's
// canonical form, digested by the openssl tool): only the check is timed.
TEST_F(SignatureLimits, ChecksOfEveryCanonicalFormAndDigestCostWhatTheSizeCostsWhateverTheNames) {
    const auto sha256 = [this](const std::string& bytes) {
        testsupport::writeFile(folder.path() / "digested", bytes);
        const auto digested =
            testsupport::runOpenssl({"dgst", "-sha256", "-binary", "-out", "digest", "digested"}, folder.path());
        EXPECT_EQ(digested.exitCode, 0) << digested.output;
        return base64::encode(testsupport::readFile(folder.path() / "digest"));
    };
    const auto gostDigest = [this](const std::string& bytes) { return digestValue(bytes); };
    struct Row {
        const char* name;
        const char* transform;
        const char* digestMethod;  // none: GOST R 34.11-2012
        std::function<std::string(const std::string& document)> canonical;
        std::function<std::string(const std::string& bytes)> digest;
    };
    const Row rows[] = {
        {"Canonical XML 1.1", c::uri_c14n11_noc, nullptr,
         [](const std::string& document) { return testsupport::canonicalXml11Of(document, ""); }, gostDigest},
        {"Canonical XML 1.0 and SHA-256", c::uri_c14n_noc, "http://www.w3.org/2001/04/xmlenc#sha256",
         [](const std::string& document) { return testsupport::canonicalXmlOf(document, "", false, false); }, sha256},
    };
    const std::string documents[] = {xml_test::namesCostDocument(true), xml_test::namesCostDocument(false)};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        double seconds[2] = {1e9, 1e9};
        for (int which = 0; which < 2; ++which) {
            const std::string signedDocument =
                withReferences(sign(documents[which], gost()), [&](const std::string& reference) {
                    std::string made = changed(reference, "http://www.w3.org/2001/10/xml-exc-c14n#", row.transform);
                    if (row.digestMethod != nullptr) {
                        made = changed(made, "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256",
                                       row.digestMethod);
                    }
                    const std::size_t value = made.find("<ds:DigestValue>") + std::string("<ds:DigestValue>").size();
                    return made.replace(value, made.find("</ds:DigestValue>") - value,
                                        row.digest(row.canonical(documents[which])));
                });
            for (int run = 0; run < 2; ++run) {
                Answer answer;
                seconds[which] =
                    std::min(seconds[which], testsupport::cpuSecondsOf([&] { answer = parsed(signedDocument); }));
                EXPECT_EQ(answer, Answer{{true}});
            }
        }
        EXPECT_LT(seconds[0], 2 * seconds[1] + 0.1) << "short names took " << seconds[1] << " s";
    }
}

}  // namespace
}  // namespace korvo::plugin::xml_test::limits
