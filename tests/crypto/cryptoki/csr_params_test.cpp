// The generation mechanism and key templates of a new key pair on a token, for each of the twelve parameter sets and
// for the models with and without CKA_DERIVE.
#include "soft_token.h"

#include "crypto_core/device.h"
#include "cryptoki/csr_params.h"
#include "cryptoki/provider.h"

#include "crypto_core/csr_creator_params.h"
#include "process/crypto_exception.h"
#include "process/exception.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/make_shared.hpp>

namespace korvo::plugin::cryptokitest {
namespace {

// An attribute as "type=hex value", so that a mismatch shows what was sent.
std::string shown(const CK_ATTRIBUTE& attribute) {
    // The hex value comes first and the decimal type after the @, so a one-byte true of type 1
    // reads 01@1. The bytes are read through the attribute's pointer, so whatever the template
    // points to has to be alive still.
    const auto* bytes = static_cast<const unsigned char*>(attribute.pValue);
    return softtoken_test::hexOf(softtoken_test::Bytes(bytes, bytes + attribute.ulValueLen)) + "@" +
           std::to_string(attribute.type);
}

// Keeps the order of the attributes, so comparing two results also fixes the sequence of a
// template.
std::vector<std::string> shown(const std::vector<CK_ATTRIBUTE>& attributes) {
    std::vector<std::string> result;
    for (const auto& attribute : attributes) {
        result.push_back(shown(attribute));
    }
    return result;
}

// Takes the value as it lies in memory, since CK_ULONG differs in width and byte order between
// platforms: 0x30 is 30000000 with four little-endian bytes and 3000000000000000 with eight.
// Written-out hex would hold on one of them only.
std::string ulongHex(CK_ULONG value) {
    return softtoken_test::hexOf(softtoken_test::Bytes(reinterpret_cast<const unsigned char*>(&value),
                                                       reinterpret_cast<const unsigned char*>(&value) + sizeof value));
}

// A row of the table read while this program is still being initialised, before or after the back end's own sources:
// the table must not depend on the order in which sources are initialised (a build that cuts its batches otherwise
// once left the digest parameter of every row empty).
const std::string digestReadAtStart = [] {
    // at throws when the row is missing, and an exception at this stage, before main, ends the
    // program.
    const CK_ATTRIBUTE& digest = cryptoki::internal::keyParamsMap().at("1.2.643.7.1.2.1.1.1").gostR3411Params;
    // Copied out at once, so that the later check sees the bytes as they were at this moment.
    return std::string(static_cast<const char*>(digest.pValue), digest.ulValueLen);
}();

class CsrParamsTest : public TokenTest {
protected:
    // A request record for a device of that model.
    boost::shared_ptr<crypto::CsrCreatorParams> params(const std::string& model, const std::string& paramSet) {
        // The first device is dereferenced below, so a test has to add a token before it calls
        // this.
        const auto devices = token.devices();
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function has to return one.
        EXPECT_FALSE(devices.empty());
        // A copy, so that changing the model leaves the token's own device as it was.
        auto device = boost::make_shared<cryptoki::Device>(**devices.begin());
        device->model = model;
        auto record = boost::make_shared<crypto::CsrCreatorParams>();
        record->provider = boost::make_shared<cryptoki::Provider>(device);
        record->container = "box";
        record->publicKeyAlgorithmParamSet = paramSet;
        return record;
    }

    SoftToken token;
};

TEST_F(CsrParamsTest, TwelveParameterSetsGiveTheirMechanismKeyTypeAndOids) {
    root().addToken(neutralToken(0));
    struct Row {
        std::string oid;
        CK_MECHANISM_TYPE mechanism;
        CK_KEY_TYPE keyType;
        std::string paramSetDer;
        std::string digestDer;
    };
    const std::string d256 = "06082a85030701010202";
    const std::string d512 = "06082a85030701010203";
    // The expected DER follows from the OID: 1.2.643.2.2.35.1 gives tag 06, length 07, then 2a for
    // 1.2, 8503 for 643 (5 * 128 + 3), 02, 02, 23 for 35 and 01. The three sets for the longer key
    // go with d512, the other nine with d256.
    const Row rows[] = {
        {"1.2.643.7.1.2.1.2.1", 0xD4321005, 0xD4321003,
         "06092a850307010201020"
         "1",
         d512},
        {"1.2.643.7.1.2.1.2.2", 0xD4321005, 0xD4321003,
         "06092a850307010201020"
         "2",
         d512},
        {"1.2.643.7.1.2.1.2.3", 0xD4321005, 0xD4321003,
         "06092a850307010201020"
         "3",
         d512},
        {"1.2.643.7.1.2.1.1.1", 0x1200, 0x30, "06092a8503070102010101", d256},
        {"1.2.643.7.1.2.1.1.2", 0x1200, 0x30, "06092a8503070102010102", d256},
        {"1.2.643.7.1.2.1.1.3", 0x1200, 0x30, "06092a8503070102010103", d256},
        {"1.2.643.7.1.2.1.1.4", 0x1200, 0x30, "06092a8503070102010104", d256},
        {"1.2.643.2.2.35.1", 0x1200, 0x30, "06072a850302022301", d256},
        {"1.2.643.2.2.35.2", 0x1200, 0x30, "06072a850302022302", d256},
        {"1.2.643.2.2.35.3", 0x1200, 0x30, "06072a850302022303", d256},
        {"1.2.643.2.2.36.0", 0x1200, 0x30, "06072a850302022400", d256},
        {"1.2.643.2.2.36.1", 0x1200, 0x30, "06072a850302022401", d256},
    };
    // Equal sizes, together with the loop over distinct OIDs, rule out a table row that is not
    // listed here.
    EXPECT_EQ(cryptoki::internal::keyParamsMap().size(), std::size(rows));
    EXPECT_EQ(softtoken_test::hexOf(softtoken_test::Bytes(digestReadAtStart.begin(), digestReadAtStart.end())), d256);
    // The container name box in hex, 62 6f 78. It is the identifier in both templates, which ties
    // the two keys together.
    const std::string id = "626f78@258";
    // A prefix to which the attribute type is appended: yes + "1" gives 01@1.
    const std::string yes = "01@";
    const std::string no = "00@";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.oid);
        // A model without CKA_DERIVE, so the eleven private entries below are the whole template.
        const auto record = params("Rutoken ECP 3.0", row.oid);
        const cryptoki::CsrParams made(record);
        EXPECT_EQ(made.mechanism.mechanism, row.mechanism);
        EXPECT_EQ(made.mechanism.pParameter, nullptr);
        const std::string keyType = ulongHex(row.keyType) + "@256";
        const std::string paramSet = row.paramSetDer + "@592";
        const std::string digest = row.digestDer + "@593";
        // Sensitive and not extractable: the private value never leaves the token.
        const std::vector<std::string> privateTemplate = {id,          ulongHex(CKO_PRIVATE_KEY) + "@0",
                                                          yes + "1",   yes + "2",
                                                          yes + "263", yes + "264",
                                                          keyType,     paramSet,
                                                          digest,      yes + "259",
                                                          no + "354"};
        // Shares the identifier, key type, parameter set and digest with the private template, but
        // type 2 is false here and true there.
        const std::vector<std::string> publicTemplate = {
            id, ulongHex(CKO_PUBLIC_KEY) + "@0", yes + "1", yes + "262", no + "2", keyType, paramSet, digest};
        EXPECT_EQ(shown(made.privateKeyTemplate), privateTemplate);
        EXPECT_EQ(shown(made.publicKeyTemplate), publicTemplate);
    }
}

TEST_F(CsrParamsTest, DeriveForThreeExactModelsAndTheExportableFlagCleared) {
    root().addToken(neutralToken(0));
    // The match is on the full model name: "Rutoken ECP" gets the attribute, while the two longer
    // names that begin with it do not.
    const struct {
        std::string model;
        bool derive;
    } models[] = {{"Rutoken ECP", true},
                  {"JaCarta GOST 2.0", true},
                  {"ESMARTToken GOST", true},
                  {"Rutoken ECP 3.0", false},
                  {"Rutoken ECP 2.0", false}};
    for (const auto& model : models) {
        SCOPED_TRACE(model.model);
        // The warning is expected once per record, so the lines left by the row before have to go.
        log.clear();
        const auto record = params(model.model, "1.2.643.7.1.2.1.1.1");
        // Set on purpose: making the parameters writes to the caller's record and turns this back
        // to false.
        record->exportable = true;
        const cryptoki::CsrParams made(record);
        EXPECT_FALSE(record->exportable);
        EXPECT_EQ(
            log.count(boost::log::trivial::warning, "cryptoki: csr.param.exportable=true unsupported, switch to false"),
            1);
        const bool derive = std::any_of(made.privateKeyTemplate.begin(), made.privateKeyTemplate.end(),
                                        [](const CK_ATTRIBUTE& a) { return a.type == CKA_DERIVE; });
        EXPECT_EQ(derive, model.derive);
        if (derive) {
            // Where it is present, it comes last, after the other private attributes.
            EXPECT_EQ(made.privateKeyTemplate.back().type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_DERIVE));
        }
    }
}

TEST_F(CsrParamsTest, EmptyAndUnknownParameterSetsAreCodedErrors) {
    root().addToken(neutralToken(0));
    // An empty set and an unknown one have different codes; in both cases the OID as given is
    // expected as the message.
    const struct {
        std::string oid;
        int code;
    } rows[] = {{"", 30007}, {"1.2.643.7.1.2.1.1.9", 30008}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.oid);
        try {
            cryptoki::CsrParams made(params("Rutoken ECP", row.oid));
            // Reached only when nothing was thrown; without it such a row would pass in silence.
            ADD_FAILURE() << "made";
        } catch (const crypto::exception::CryptoException& e) {
            EXPECT_EQ(e.code().value(), row.code);
            // Null when the exception carries no message, which the next line reads as empty text.
            const std::string* message = boost::get_error_info<exception::Message_>(e);
            EXPECT_EQ(message ? *message : std::string(), row.oid);
        }
    }
}

}  // namespace
}  // namespace korvo::plugin::cryptokitest
