// Signing ranks a request's transforms by their places and writes that chain; a chain a check would refuse it refuses
// the same way (20022, the check's text) before anything is read or signed: one rule of a chain's order for both.
#include "xml_signature_fixture.h"

#include "crypto_core/crypto_constants.h"

#include <testsupport/error_code.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvo::plugin::xml_test::signing_rule {
namespace {

namespace c = crypto::constant;

class SigningChainRule : public XmlSignatureTest {};

const std::string request = R"(<r:Request xmlns:r="urn://example/request"><r:Data Id="data-1"><r:Value>второй)"
                            R"(</r:Value></r:Data><r:Tail/></r:Request>)";

// Every request listing of the transforms signing may add, in every order: signing refuses exactly where a check
// refuses the chain written in the order of the places (the check's answer over a signature that carries it), and
// every chain it signs verifies on both roads.
TEST_F(SigningChainRule, SigningRefusesExactlyTheChainsACheckRefusesBeforeAnythingIsSigned) {
    const char* const placed[] = {c::uri_envelope, c::uri_exc_c14n_noc, c::uri_smev_transform};
    xml::SignatureContext context = gost();
    context.referenceURI = "data-1";
    context.signToElementXPath = "/r:Request/r:Tail";
    context.transforms = {c::uri_exc_c14n_noc};
    const std::string good = sign(request, context);
    const std::string goodTransforms = "<ds:Transforms>" + transformOf(c::uri_exc_c14n_noc) + "</ds:Transforms>";
    int refusals = 0;
    for (unsigned mask = 1; mask < 8; ++mask) {
        std::vector<const char*> listed;
        std::string written;
        for (unsigned i = 0; i < 3; ++i) {
            if ((mask & (1u << i)) != 0) {
                listed.push_back(placed[i]);
                written += transformOf(placed[i]);
            }
        }
        const std::string check = refusalText(
            [&] { return verify(changed(good, goodTransforms, "<ds:Transforms>" + written + "</ds:Transforms>")); });
        std::vector<std::size_t> order(listed.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        do {
            context.transforms = {};
            std::string named;
            for (const std::size_t i : order) {
                context.transforms.add(listed[i]);
                named += std::string(listed[i]) + " ";
            }
            SCOPED_TRACE(named);
            for (const bool asRequest : {false, true}) {
                const auto signing = [&] { return asRequest ? signRequest(request, context) : sign(request, context); };
                if (check.empty()) {
                    const std::string made = signing();
                    EXPECT_NE(made.find("<ds:Transforms>" + written + "</ds:Transforms>"), std::string::npos) << made;
                    EXPECT_EQ(parsed(made), Answer{{true}});
                    EXPECT_EQ(streamed(made), Answer{{true}});
                    continue;
                }
                ++refusals;
                const int hashes = provider_->hashesMade();
                EXPECT_EQ(testsupport::codeOf([&] { signing(); }), 20022);
                EXPECT_EQ(refusalText([&] {
                              signing();
                              return std::vector<xml::SignatureInfo>{};
                          }),
                          check);
                EXPECT_EQ(provider_->hashesMade(), hashes) << "something was digested";
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
    // The enveloped-signature and the SMEV transforms, listed in either order, on both signing roads.
    EXPECT_EQ(refusals, 4);
}

}  // namespace
}  // namespace korvo::plugin::xml_test::signing_rule
