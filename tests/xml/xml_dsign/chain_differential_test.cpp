// Every chain a check reads, judged by libxml2. Seeded documents (namespaces declared, undeclared and superfluous,
// xml:* attributes, of other names too, an absolute xml:base with an empty path segment, attribute names that start
// "xmlns", comments, processing instructions, character references, CDATA, blank runs beside comments and CDATA
// sections, an element with an Id) are signed over libxml2's form of each chain of up to three transforms (none, the
// enveloped-signature transform, each canonical form with and without comments, exclusive with and without a prefix
// list, the SMEV transform, in every order), with SignedInfo in any canonical form; the SMEV form, which libxml2 does
// not know, is ours over libxml2's bytes. A check says true exactly where libxml2's digest of the document, and of an
// edit of it, matches the signed one, on both roads, or both fail with the SMEV form's code; a chain a check refuses is
// refused on both roads with the same code before anything is digested; and xml-security-c's own canonicaliser takes
// no step in all of it. KORVO_CHAIN_DOCUMENTS sets how many documents (3 by default) and KORVO_CHAIN_SEED the first
// seed: the README gives the long run.
#include "library_canonicalizer_steps.h"
#include "xml_signature_fixture.h"
#include "xml_tool.h"

#include "dom/reference_chain.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/oid.h"
#include "process/crypto_exception.h"
#include "shared/base64.h"
#include "xml_document/xml_document.h"
#include "xml_dsign/constants.h"
#include "xml_dsign/xsec_canon_smev.h"

#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace korvo::plugin::xml_test::differential {
namespace {

namespace c = crypto::constant;
namespace testsupport = korvo::plugin::testsupport;

enum class Kind { enveloped, canonical, smev };

struct Step {
    const char* name;
    const char* uri;
    Kind kind;
    bool listed;  // exclusive canonicalisation with an InclusiveNamespaces prefix list
};

const Step steps[] = {
    {"enveloped", c::uri_envelope, Kind::enveloped, false},
    {"exclusive", c::uri_exc_c14n_noc, Kind::canonical, false},
    {"exclusive, listed", c::uri_exc_c14n_noc, Kind::canonical, true},
    {"exclusive with comments", c::uri_exc_c14n_com, Kind::canonical, false},
    {"exclusive with comments, listed", c::uri_exc_c14n_com, Kind::canonical, true},
    {"c14n", c::uri_c14n_noc, Kind::canonical, false},
    {"c14n with comments", c::uri_c14n_com, Kind::canonical, false},
    {"c14n 1.1", c::uri_c14n11_noc, Kind::canonical, false},
    {"c14n 1.1 with comments", c::uri_c14n11_com, Kind::canonical, false},
    {"SMEV", c::uri_smev_transform, Kind::smev, false},
};
const char* const signedInfoForms[] = {c::uri_exc_c14n_noc, c::uri_exc_c14n_com, c::uri_c14n_noc,
                                       c::uri_c14n_com,     c::uri_c14n11_noc,   c::uri_c14n11_com};

using Chain = std::vector<const Step*>;

// Every chain of up to three transforms, none (a Reference without ds:Transforms) first.
std::vector<Chain> everyChain() {
    std::vector<Chain> chains{{}};
    std::vector<Chain> all = chains;
    for (int length = 1; length <= 3; ++length) {
        std::vector<Chain> longer;
        for (const Chain& chain : chains) {
            for (const Step& step : steps) {
                longer.push_back(chain);
                longer.back().push_back(&step);
            }
        }
        all.insert(all.end(), longer.begin(), longer.end());
        chains = std::move(longer);
    }
    return all;
}

// The rule a check holds a chain to: the enveloped-signature transform first, the SMEV transform last and not straight
// after it, one canonical form.
bool refused(const Chain& chain) {
    int canonical = 0;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const Kind kind = chain[i]->kind;
        if ((kind == Kind::enveloped && i != 0) || (kind == Kind::smev && i + 1 != chain.size()) ||
            (kind == Kind::smev && i > 0 && chain[i - 1]->kind == Kind::enveloped)) {
            return true;
        }
        canonical += kind == Kind::canonical ? 1 : 0;
    }
    return canonical > 1;
}

std::string nameOf(const Chain& chain) {
    std::string name = "[";
    for (const Step* step : chain) {
        name += (name.size() > 1 ? ", " : "") + std::string(step->name);
    }
    return name + "]";
}

// A document with an element of Id "i1" (in an Id, ID or xml:id attribute), in two halves around the place of the
// signature, and edits of it: each `from` stands once in it, outside the signature.
struct Generated {
    std::string idName;
    std::string before;
    std::string after;
    std::string prefixList;
    std::vector<std::pair<std::string, std::string>> edits;
};

Generated generate(std::mt19937& random) {
    const auto chance = [&random](unsigned percent) { return random() % 100 < percent; };
    Generated made;
    // An attribute (or other text) that may be there, and an edit of it.
    const auto maybe = [&](unsigned percent, const std::string& text, const std::string& edited) {
        if (!chance(percent)) {
            return std::string();
        }
        if (!edited.empty()) {
            made.edits.emplace_back(text, edited);
        }
        return text;
    };
    std::string text = chance(50) ? R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                    "\n"
                                  : "";
    text += maybe(40, "<!-- before -->", "") + maybe(30, "<?top data?>", "");
    const bool defaultNamespace = chance(50);
    text += R"(<r:Request xmlns:r="urn:r")" + std::string(defaultNamespace ? R"( xmlns="urn:d")" : "") +
            maybe(60, R"( xmlns:unused="urn:unused")", R"( xmlns:unused="urn:changed")") +
            maybe(50, R"( xml:lang="ru")", R"( xml:lang="kk")") +
            maybe(50, R"( xml:base="http://a.org/b/")", R"( xml:base="http://evil.org/b/")") +
            maybe(40, R"( xmlns-root="1")", R"( xmlns-root="2")") +
            maybe(30, R"( xml:lanw="ru")", R"( xml:lanw="kk")") + ">";
    // Between the root and the element: a base to join, the default namespace undeclared, q declared.
    const bool undeclared = defaultNamespace && chance(25);
    const bool q = chance(60);
    text += "<r:m" + maybe(50, R"( xml:base="c/")", R"( xml:base="x/")") +
            std::string(undeclared ? R"( xmlns="")" : "") + std::string(q ? R"( xmlns:q="urn:q")" : "") +
            maybe(30, R"( xml:space="preserve")", R"( xml:space="default")") + ">";
    std::vector<std::string> names{"r:t"};
    if (q) {
        names.emplace_back("q:t");
    }
    if (defaultNamespace && !undeclared) {
        names.emplace_back("t");
    }
    if (chance(10)) {
        names = {"t"};  // in no namespace at times: no SMEV form
    }
    const std::string name = names[random() % names.size()];
    const char* const idNames[] = {"Id", "ID", "xml:id"};
    made.idName = idNames[random() % (sizeof idNames / sizeof idNames[0])];
    // An absolute xml:base with an empty path segment, which libxml2 keeps, only where no ancestor's value is joined to
    // it: such a join is refused.
    const bool ancestorBase = text.find("xml:base") != std::string::npos;
    const std::string base = !ancestorBase && chance(50) ? "http://c.org//d/" : "d/";
    text += "<" + name + " " + made.idName + R"(="i1")" +
            maybe(60, R"( xmlns-amount="1000")", R"( xmlns-amount="1000000")") +
            (q ? maybe(40, R"( q:k="v")", R"( q:k="w")") : "") + maybe(30, R"( xml:lang="en")", R"( xml:lang="de")") +
            maybe(30, " xml:base=\"" + base + "e\"", " xml:base=\"" + base + "f\"") +
            maybe(30, R"( xml:basexmlns="urn:r")", R"( xml:basexmlns="urn:s")") + maybe(30, R"( xmlns:p="urn:p")", "") +
            ">";
    text += "сумма";
    made.edits.emplace_back("сумма", "сумма 2");
    // Pieces of content; an edit of each of those that a canonical form may see or not (a comment, an instruction, a
    // blank run that the octets of the node set join to the text beside it and the tree does not).
    const std::pair<std::string, std::string> pieces[] = {
        {" &#x410;&#1041; &amp; &lt;b&gt; \"q\" '&#13;' ", ""},
        {"<![CDATA[ a < b && c ]]>", ""},
        {"<!-- note -->", "<!-- changed -->"},
        {"<?pi data?>", "<?pi other?>"},
        {R"(<r:v a="&#9;x&#10;y &lt; &quot;"/>)", ""},
        {R"(<q:u xmlns:q="urn:q2" q:a="1"/>)", ""},
        {"\n  ", ""},
        {"<r:k/> <!--c--> x<r:k/>", "<r:k/><!--c--> x<r:k/>"},
        {"<![CDATA[ ]]>t", "t"},
        {"\n  <![CDATA[payload]]>\n", "<![CDATA[payload]]>\n"},
    };
    for (unsigned i = random() % 5; i > 0; --i) {
        const auto& [piece, edited] = pieces[random() % (sizeof pieces / sizeof pieces[0])];
        if (text.find(piece) == std::string::npos && !edited.empty()) {
            made.edits.emplace_back(piece, edited);
        }
        text += piece;
    }
    if (chance(60)) {
        std::string trees = randomNamespaceTrees(random, 1);
        text += "<r:trees xmlns:p=\"urn:a\" xmlns:q=\"urn:b\" xmlns:r=\"urn:c\">" + trees + "</r:trees>";
    }
    const bool inside = chance(25);
    if (inside) {
        made.before = text;
        text.clear();
    }
    text += "</" + name + "></r:m>" + maybe(70, R"(<r:Other n="1"/>)", R"(<r:Other n="2"/>)") + "<r:Tail>";
    if (!inside) {
        made.before = text;
        text.clear();
    }
    made.after = text + "</r:Tail></r:Request>" + maybe(30, "<!-- after -->", "");
    const char* const lists[] = {"q", "#default", "q #default", "r unused", "p"};
    made.prefixList = lists[random() % (sizeof lists / sizeof lists[0])];
    // An edit whose text a random tree repeats is not one edit: leave it out.
    std::vector<std::pair<std::string, std::string>> once;
    for (const auto& edit : made.edits) {
        const std::string whole = made.before + made.after;
        if (whole.find(edit.first) == whole.rfind(edit.first)) {
            once.push_back(edit);
        }
    }
    made.edits = once;
    return made;
}

class ChainDifferential : public XmlSignatureTest {
protected:
    // A digest, and a signature value as an XML signature carries it (OpenSSL's order, the reverse of the provider's),
    // by the test key through OpenSSL.
    static std::string digest(const std::string& bytes) {
        std::istringstream input(bytes);
        return provider_->hash({}, oid::cpGostR3411_12_256)->create(input);
    }
    static std::string signatureOver(const std::string& bytes) {
        auto hash = provider_->hash({}, oid::cpGostR3411_12_256);
        std::istringstream input(bytes);
        hash->create(input);
        const std::string value = hash->sign();
        return std::string(value.rbegin(), value.rend());
    }

    // The signature element: the Reference with the chain, its digest value, SignedInfo in the form given (with a
    // comment in it at times), the signature value, the test certificate.
    static std::string signature(const Chain& chain, const std::string& uri, const std::string& prefixList,
                                 const char* signedInfoForm, bool comment, const std::string& digestValue,
                                 const std::string& signatureValue) {
        std::string transforms;
        for (const Step* step : chain) {
            transforms +=
                "<ds:Transform Algorithm=\"" + std::string(step->uri) + "\"" +
                (step->listed ? R"(><ec:InclusiveNamespaces xmlns:ec="http://www.w3.org/2001/10/xml-exc-c14n#")"
                                " PrefixList=\"" +
                                    prefixList + "\"/></ds:Transform>"
                              : "/>");
        }
        return R"(<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo Id="si">)" +
               std::string(comment ? "<!-- signed info -->" : "") + "<ds:CanonicalizationMethod Algorithm=\"" +
               signedInfoForm +
               R"("/><ds:SignatureMethod Algorithm="urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256"/>)"
               "<ds:Reference URI=\"" +
               uri + "\">" + (chain.empty() ? "" : "<ds:Transforms>" + transforms + "</ds:Transforms>") +
               R"(<ds:DigestMethod Algorithm="urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256"/>)"
               "<ds:DigestValue>" +
               base64::encode(digestValue) + "</ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue>" +
               base64::encode(signatureValue) + "</ds:SignatureValue><ds:KeyInfo><ds:X509Data><ds:X509Certificate>" +
               base64::encode(der_) + "</ds:X509Certificate></ds:X509Data></ds:KeyInfo></ds:Signature>";
    }

    // The bytes the chain digests, as libxml2 canonicalises (the SMEV form ours, over libxml2's bytes), or the code
    // the SMEV form refuses them with.
    static std::variant<std::string, int> judged(const std::string& document, const Chain& chain,
                                                 const std::string& uri, const std::string& prefixList) {
        const std::string id = uri.empty() ? "" : uri.substr(1);
        const bool enveloped = !chain.empty() && chain.front()->kind == Kind::enveloped;
        const Step* canonical = nullptr;
        for (const Step* step : chain) {
            canonical = step->kind == Kind::canonical ? step : canonical;
        }
        // A node set, where the chain ends in one or the SMEV transform reads one, is written in Canonical XML 1.0.
        const std::string bytes =
            testsupport::canonicalFormOf(document, id, enveloped, canonical ? canonical->uri : c::uri_c14n_noc, false,
                                         canonical && canonical->listed ? prefixList : "");
        if (chain.empty() || chain.back()->kind != Kind::smev) {
            return bytes;
        }
        try {
            return smevFormOf(bytes);
        } catch (const std::system_error& e) {
            return e.code().value();
        }
    }
};

// The documents and the first seed the run takes.
std::pair<int, unsigned> runSize() {
    const char* documents = std::getenv("KORVO_CHAIN_DOCUMENTS");
    const char* seed = std::getenv("KORVO_CHAIN_SEED");
    return {documents != nullptr ? std::max(1, std::atoi(documents)) : 3,
            seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 9700u};
}

TEST_F(ChainDifferential, ACheckSaysTrueExactlyWhereLibxml2sDigestMatchesOnBothRoads) {
    const auto [documentCount, firstSeed] = runSize();
    const std::size_t documents = static_cast<std::size_t>(documentCount);
    const std::vector<Chain> chains = everyChain();
    const long steps = libraryCanonicalizerSteps();
    int judgedTrue = 0;
    int judgedFalse = 0;
    int refusals = 0;
    for (std::size_t index = 0; index < documents && !HasFailure(); ++index) {
        const unsigned seed = firstSeed + static_cast<unsigned>(index);
        std::mt19937 random(seed);
        const Generated document = generate(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + document.before + "<!-- signature -->" + document.after);
        for (std::size_t which = 0; which < chains.size() && !HasFailure(); ++which) {
            const Chain& chain = chains[which];
            const bool enveloped = !chain.empty() && chain.front()->kind == Kind::enveloped;
            const std::string uri = enveloped && random() % 2 == 0 ? "" : "#i1";
            const char* const form = signedInfoForms[random() % (sizeof signedInfoForms / sizeof signedInfoForms[0])];
            const bool comment = random() % 2 == 0;
            SCOPED_TRACE(nameOf(chain) + " URI \"" + uri + "\", SignedInfo " + form);
            if (refused(chain)) {
                // Each refused chain is read by the test below; here one in a hundred on both roads, drawn for each
                // document, or in a run of 100 documents or more each on one of them.
                const bool drawn = documents >= 100 ? which % documents == index : random() % 100 == 0;
                if (!drawn) {
                    continue;
                }
                const std::string bytes = document.before +
                                          signature(chain, uri, document.prefixList, form, comment, "x", "x") +
                                          document.after;
                const int hashes = provider_->hashesMade();
                EXPECT_EQ(parsed(bytes), (Answer{{}, 20022}));
                EXPECT_EQ(streamed(bytes), (Answer{{}, 20022}));
                EXPECT_EQ(provider_->hashesMade(), hashes) << "something was digested";
                ++refusals;
                continue;
            }
            const auto place = [&](const std::string& digestValue, const std::string& signatureValue) {
                return document.before +
                       signature(chain, uri, document.prefixList, form, comment, digestValue, signatureValue) +
                       document.after;
            };
            // Signed over libxml2's form of the chain, as it stands once the signature is in place.
            const auto bytes = judged(place("", ""), chain, uri, document.prefixList);
            const std::string digestValue =
                digest(std::holds_alternative<std::string>(bytes) ? std::get<std::string>(bytes) : std::string());
            const std::string withDigest = place(digestValue, "");
            const std::string signedInfo = testsupport::canonicalFormOf(withDigest, "si", false, form, true);
            const std::string signedDocument = place(digestValue, signatureOver(signedInfo));
            std::vector<std::string> checked{signedDocument};
            if (!document.edits.empty()) {
                const auto& edit = document.edits[random() % document.edits.size()];
                checked.push_back(changed(signedDocument, edit.first, edit.second));
            }
            for (const std::string& text : checked) {
                SCOPED_TRACE(&text == &checked.front() ? "as signed" : "edited");
                // The signature value holds over the SignedInfo signed alone: an inclusive form takes in what its
                // ancestors declare.
                const auto judge = judged(text, chain, uri, document.prefixList);
                const Answer expected =
                    std::holds_alternative<int>(judge)
                        ? Answer{{}, std::get<int>(judge)}
                        : Answer{{digest(std::get<std::string>(judge)) == digestValue &&
                                  testsupport::canonicalFormOf(text, "si", false, form, true) == signedInfo}};
                const Answer answer = parsed(text);
                EXPECT_EQ(answer, expected) << text;
                EXPECT_EQ(streamed(text), answer);
                (expected.valid == std::vector<bool>{true} ? judgedTrue : judgedFalse) += 1;
            }
        }
    }
    EXPECT_EQ(libraryCanonicalizerSteps(), steps) << "xml-security-c's own canonicaliser took steps";
    // Both verdicts are met, and refusals.
    EXPECT_GT(judgedTrue, 0);
    EXPECT_GT(judgedFalse, 0);
    EXPECT_GT(refusals, 0);
    std::printf("%zu documents from seed %u: %d checks true, %d false, %d refused chains\n", documents, firstSeed,
                judgedTrue, judgedFalse, refusals);
}

// Every chain, read as a check reads a Reference on either road (readReference, before the library reads anything):
// a chain outside the rule is a fault of shape (20022), named as its rule says, and every other chain none.
TEST_F(ChainDifferential, EveryChainOutsideTheRuleIsRefusedAsItIsRead) {
    const std::vector<Chain> chains = everyChain();
    std::string references;
    for (const Chain& chain : chains) {
        references += signature(chain, "#i1", "q", c::uri_exc_c14n_noc, false, "x", "x");
    }
    const xml::XmlDocument read{boost::string_view("<all>" + references + "</all>")};
    const auto elements = read.elementsByTagNameNS(xml::constant::xmldsig_namespace, L"Reference");
    ASSERT_EQ(elements.size(), chains.size());
    for (std::size_t i = 0; i < chains.size(); ++i) {
        SCOPED_TRACE(nameOf(chains[i]));
        const auto chain = xml::internal::readReference(elements[i]);
        ASSERT_EQ(chain.fault.has_value(), refused(chains[i])) << (chain.fault ? chain.fault->text : "");
        if (chain.fault) {
            EXPECT_EQ(chain.fault->kind, xml::internal::ChainFault::shape);
            EXPECT_TRUE(chain.fault->text.find(" before ") != std::string::npos ||
                        chain.fault->text.find("two canonical forms in one chain: ") == 0)
                << chain.fault->text;
        }
    }
}

}  // namespace
}  // namespace korvo::plugin::xml_test::differential
