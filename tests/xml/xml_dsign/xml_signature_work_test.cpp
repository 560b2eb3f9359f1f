// A check's work is bounded by its document, all its signatures together: each signature keeps within 30 References,
// but signatures beside it are not limited, so the octets a check canonicalises and digests stay within 32 times the
// document and 1 MiB, past which it ends with 20022, on both roads. A register of many entries, each signed once,
// costs about its size and stays well inside.
#include "xml_signature_fixture.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/oid.h"
#include "shared/base64.h"

#include <testsupport/bounded_run.h>
#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::plugin::xml_test::work {
namespace {

namespace c = crypto::constant;
namespace testsupport = korvo::plugin::testsupport;

const std::string exclusive = R"(<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>)";

const std::string text = "<r:Item n=\"1\">текст</r:Item>";
// Mostly white space between elements, which the SMEV form leaves out.
const std::string blanks = "<r:Item/>" + std::string(120, ' ');

// The element of about that many bytes of the item that the signatures name, and the place of the signatures.
std::string request(std::size_t bytes, const std::string& item) {
    std::string items;
    while (items.size() < bytes) {
        items += item;
    }
    return R"(<r:Request xmlns:r="urn://example/request"><r:Body Id="body">)" + items +
           "</r:Body><r:Tail/></r:Request>";
}

class SignatureWork : public XmlSignatureTest {
protected:
    // The References of a signature to the request's element: 30 through exclusive canonicalisation, each with a
    // prefix list of its own (of prefixes the element does not use, so every digest is the signer's), so that nothing
    // is shared between them, then the SMEV transform or not; or one that the stream prepares, with the SMEV
    // transform; or one Reference "" (enveloped, exclusive), which the stream prepares too.
    // Or one through the SMEV transform alone, which reads the element's node set as canonical octets.
    enum class Shape { listed, listedSmev, elementSmev, smevAlone, whole };

    // The request with `signatures` copies of one signature of the shape. Each copy verifies, but Reference "",
    // whose digest covers the copies beside it.
    std::string manySigned(const std::string& request, Shape shape, std::size_t signatures) const {
        xml::SignatureContext context = gost();
        context.signToElementXPath = "/r:Request/r:Tail";
        if (shape != Shape::whole) {
            context.transforms = {shape == Shape::smevAlone ? c::uri_smev_transform : c::uri_exc_c14n_noc};
            if (shape == Shape::listedSmev || shape == Shape::elementSmev) {
                context.transforms.add(c::uri_smev_transform);
            }
            context.referenceURI = "body";
        }
        const std::string signedDocument = sign(request, context);
        const std::string reference = between(signedDocument, "<ds:Reference ", "</ds:Reference>");
        std::string edited = signedDocument;
        if (shape == Shape::listed || shape == Shape::listedSmev) {
            std::string list;
            for (std::size_t i = 0; i < 30; ++i) {
                list += changed(reference, exclusive,
                                R"(<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#">)"
                                R"(<ec:InclusiveNamespaces xmlns:ec="http://www.w3.org/2001/10/xml-exc-c14n#" )"
                                "PrefixList=\"p" +
                                    std::to_string(i) + "\"/></ds:Transform>");
            }
            edited = changed(edited, reference, list);
        }
        edited = resigned(changed(edited, "<ds:SignedInfo>", R"(<ds:SignedInfo Id="signed-info">)"), false);
        const std::string signature = between(edited, "<ds:Signature", "</ds:Signature>");
        std::string copies;
        for (std::size_t i = 1; i < signatures; ++i) {
            copies += signature;
        }
        return changed(edited, "</r:Tail>", copies + "</r:Tail>");
    }

    // A register of entries of about that many bytes, each with its own enveloped signature over itself: signed alone
    // (Reference ""), the Reference then named by the entry's Id, which leaves its digest as it was, and SignedInfo
    // signed again over libxml2's form of it.
    static std::string signedRegister(std::size_t entries, std::size_t bytes) {
        std::string items;
        while (items.size() < bytes) {
            items += "<r:Item n=\"1\">запись</r:Item>";
        }
        std::string all;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::string id = "e-" + std::to_string(i);
            const std::string entry =
                R"(<r:Entry xmlns:r="urn://example/request" Id=")" + id + "\">" + items + "</r:Entry>";
            std::string made = changed(sign(entry, gost()), R"(URI="")", "URI=\"#" + id + "\"");
            made = changed(made, "<ds:SignedInfo>", R"(<ds:SignedInfo Id="si">)");
            const std::string value = between(made, "<ds:SignatureValue>", "</ds:SignatureValue>");
            made = changed(made, value,
                           "<ds:SignatureValue>" + signatureOver(testsupport::canonicalXmlOf(made, "si", true, false)) +
                               "</ds:SignatureValue>");
            all += between(made, "<r:Entry", "</r:Entry>");
        }
        return R"(<r:Register xmlns:r="urn://example/request">)" + all + "</r:Register>";
    }

    // The Base64 signature value over the bytes by the test key, in the order an XML signature carries it (the
    // reverse of the provider's).
    static std::string signatureOver(const std::string& bytes) {
        auto hash = provider_->hash({}, oid::cpGostR3411_12_256);
        std::istringstream input(bytes);
        hash->create(input);
        const std::string value = hash->sign();
        return base64::encode(std::string(value.rbegin(), value.rend()));
    }
};

TEST_F(SignatureWork, ManySignaturesOverOneElementStopAtTheDocumentsBound) {
    struct Row {
        const char* name;
        std::size_t bytes;        // the element the References name
        const std::string& item;  // what the element repeats
        Shape shape;
        std::size_t signatures;  // copies of the signature
        bool refused;
    };
    const Row rows[] = {
        // 30 times the element, the most one signature asks: about two thirds of the bound.
        {"one signature of 30 References, under the bound", 100 * 1000, text, Shape::listed, 1, false},
        // 90 digests of the element, 1.6 times the bound (a hundred of them over 1 MB took 100 s).
        {"three of them", 100 * 1000, text, Shape::listed, 3, true},
        // The SMEV forms are small: the canonical forms they are made of count.
        {"three of them through the SMEV transform over white space", 100 * 1000, blanks, Shape::listedSmev, 3, true},
        // What the stream prepares counts as it is digested.
        {"ten signatures of the SMEV Reference the stream prepares", 100 * 1000, text, Shape::elementSmev, 10, false},
        {"fifty signatures of Reference \"\" the stream prepares, 1.4 times the bound", 200 * 1000, text, Shape::whole,
         50, true},
        // The node set's canonical octets count, which the SMEV form is made of.
        {"eighty signatures through the SMEV transform alone, 1.2 times the bound", 200 * 1000, text, Shape::smevAlone,
         80, true},
    };
    bool textSeen = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string bytes = manySigned(request(row.bytes, row.item), row.shape, row.signatures);
        const Answer expected = row.refused ? Answer{{}, 20022} : Answer{std::vector<bool>(row.signatures, true)};
        Answer answers[2];
        int digests[2] = {};
        testsupport::runWithin(std::chrono::seconds(120), row.name, [&] {
            int before = provider_->hashesMade();
            answers[0] = parsed(bytes);
            digests[0] = provider_->hashesMade() - before;
            before = provider_->hashesMade();
            answers[1] = streamed(bytes);
            digests[1] = provider_->hashesMade() - before;
        });
        EXPECT_EQ(answers[0], expected);
        EXPECT_EQ(answers[1], expected);
        if (row.shape == Shape::listed || row.shape == Shape::listedSmev) {
            // Each Reference's digest reads the element whole: no more of them than the bound allows, beside three
            // digests for each signature checked.
            const std::size_t allowed = (32 * bytes.size() + (std::size_t(1) << 20)) / row.bytes + 3 * row.signatures;
            EXPECT_LE(static_cast<std::size_t>(digests[0]), allowed);
            EXPECT_LE(static_cast<std::size_t>(digests[1]), allowed);
        }
        if (row.refused && !textSeen) {
            textSeen = true;
            EXPECT_NE(refusalText([&] { return verify(bytes); }).find("octets canonicalised and digested"),
                      std::string::npos);
        }
    }
}

// 300 entries of 4 KB, each with its own enveloped signature: each signature digests its entry and its SignedInfo,
// about the register's size in all, well inside the bound.
TEST_F(SignatureWork, ARegisterOfEntriesEachSignedOnceVerifiesOnBothRoads) {
    const std::string bytes = signedRegister(300, 4000);
    const Answer expected{std::vector<bool>(300, true)};
    EXPECT_EQ(parsed(bytes), expected);
    EXPECT_EQ(streamed(bytes), expected);
    // A changed entry fails its own signature alone.
    std::vector<bool> one(300, true);
    one[0] = false;
    EXPECT_EQ(parsed(changed(bytes, "запись", "запас")), Answer{one});
}

// Each enveloped signature of a register selects its own entry, and its check walks that entry, not the register: the
// check of four times the entries costs about four times as much (each walked the whole register once: sixteen times).
TEST_F(SignatureWork, ARegistersCheckGrowsWithItsEntriesNotWithTheirSquare) {
    struct Timed {
        Answer answers[2];
        std::chrono::steady_clock::duration took{};
    };
    const auto check = [](std::size_t entries) {
        const std::string bytes = signedRegister(entries, 4000);
        Timed timed;
        const auto start = std::chrono::steady_clock::now();
        timed.answers[0] = parsed(bytes);
        timed.answers[1] = streamed(bytes);
        timed.took = std::chrono::steady_clock::now() - start;
        for (const Answer& answer : timed.answers) {
            EXPECT_EQ(answer, Answer{std::vector<bool>(entries, true)}) << entries << " entries";
        }
        return timed;
    };
    const Timed few = check(100);
    const Timed many = check(400);
    const auto ms = [](std::chrono::steady_clock::duration took) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    };
    EXPECT_LE(many.took, 8 * few.took + std::chrono::seconds(1))
        << "400 entries took " << ms(many.took) << " ms, 100 took " << ms(few.took) << " ms";
}

}  // namespace
}  // namespace korvo::plugin::xml_test::work
