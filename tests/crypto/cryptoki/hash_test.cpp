// Digests computed on the soft token through the token provider, judged by `openssl dgst` with the gost engine; the
// mechanism checks and the failures that come before any PIN login; the blocks and mechanisms the token received,
// judged through its call log.
#include "soft_token.h"

#include "crypto_core/device.h"
#include "cryptoki/certificate.h"
#include "cryptoki/hash.h"
#include "cryptoki/provider.h"

#include "process/crypto_exception.h"
#include "process/exception.h"

#include <softtoken/gost_pkcs11.h>
#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/make_shared.hpp>

#include <sstream>

namespace korvo::plugin::cryptokitest {
namespace {

using softtoken_test::Bytes;
using softtoken_test::KeyFiles;
using softtoken_test::openssl;

// Bytes as hexadecimal, so that a mismatch shows.
std::string hexOf(const std::string& bytes) {
    return softtoken_test::hexOf(Bytes(bytes.begin(), bytes.end()));
}

// GOST R 34.11-94, then GOST R 34.11-2012 with 256 and with 512 bits. The rows below pair them
// with the openssl options -md_gost94, -md_gost12_256 and -md_gost12_512.
const std::string oid94 = "1.2.643.2.2.9";
const std::string oid256 = "1.2.643.7.1.1.2.2";
const std::string oid512 = "1.2.643.7.1.1.2.3";

// index * 7 alone repeats after 256 bytes, which would make all blocks of 4096 equal. The second
// term shifts the sequence: byte 0 is 0, while byte 4096 is 28672 + 16, which leaves 16. A block
// skipped, repeated or swapped thus changes the digest.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<char>(index * 7 + index / 251);
    }
    return bytes;
}

// What a failed call left: its code and the message attached to it.
struct Failure {
    // Stays 0 when create succeeded, which none of the expected codes is.
    int code = 0;
    std::string message;
};

class TokenHashTest : public TokenTest {
protected:
    // Takes the first device of the set and gives null for an empty one instead of reading past
    // its end, so callers assert on the result before they use it.
    boost::shared_ptr<cryptoki::Device> device() {
        const auto devices = token.devices();
        EXPECT_FALSE(devices.empty());
        return devices.empty() ? nullptr : *devices.begin();
    }

    // The digest that `openssl dgst` gives for the bytes.
    std::string opensslDigest(const std::string& option, const std::string& data) {
        writeWork("digested", Bytes(data.begin(), data.end()));
        // With -binary openssl writes the raw digest bytes, the form in which create returns them,
        // rather than hexadecimal text.
        const auto run =
            openssl({"dgst", option, "-binary", "-out", work("digest").string(), work("digested").string()}, work("."));
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const Bytes digest = readWork("digest");
        return std::string(digest.begin(), digest.end());
    }

    // The failure of create on the data, or a test failure when it succeeded.
    static Failure failureOf(crypto::IHash& hash, const std::string& data = "abc") {
        std::istringstream in(data);
        try {
            hash.create(in);
        } catch (const crypto::exception::CryptoException& e) {
            // The message is optional error info: when none was attached the pointer is null and
            // the failure carries an empty text.
            const std::string* message = boost::get_error_info<exception::Message_>(e);
            return {e.code().value(), message ? *message : std::string()};
        }
        ADD_FAILURE() << "create succeeded";
        return {};
    }

    SoftToken token;
};

TEST_F(TokenHashTest, DigestsEqualOpensslInBlocksOf4096) {
    root().addToken(neutralToken(0));
    const auto dev = device();
    ASSERT_NE(dev, nullptr);
    const cryptoki::Provider provider(dev);
    struct Row {
        std::string algorithm;
        std::string option;
        std::size_t size;
        std::size_t updates;  // C_DigestUpdate calls: whole blocks, then the short or empty last one
        std::string parameter;
    };
    // A stream of n bytes takes n / 4096 + 1 updates. 0 bytes give one empty update, 4096 a whole
    // block and an empty one, 10000 two blocks and 1808 bytes, 8193 two blocks and a single byte.
    const Row rows[] = {
        {oid256, "-md_gost12_256", 0, 1, "06082a85030701010202"},
        {oid256, "-md_gost12_256", 4096, 2, "06082a85030701010202"},
        {oid512, "-md_gost12_512", 10000, 3, "06082a85030701010203"},
        {oid94, "-md_gost94", 8192 + 1, 3, "06072a850302021e01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.algorithm + " " + std::to_string(row.size));
        // Switching the log off and on starts it afresh, since the counts below are per row.
        // Without this the second row would count its 2 updates on top of the first row's 1.
        root().setCallLog(false);
        root().setCallLog(true);
        const std::string data = pattern(row.size);
        // No certificate is passed, so the hash has no key to work with: it digests without a
        // login, sign gives an empty string and verify refuses even the right digest.
        const auto hash = provider.hash(nullptr, row.algorithm);
        ASSERT_NE(hash, nullptr);
        std::istringstream in(data);
        const std::string digest = hash->create(in);
        EXPECT_EQ(hexOf(digest), hexOf(opensslDigest(row.option, data)));
        EXPECT_EQ(calls("C_DigestUpdate"), row.updates);
        EXPECT_EQ(calls("C_Login"), 0u);
        EXPECT_EQ(hash->sign(), "");
        EXPECT_FALSE(hash->verify(digest));
        // The hash object is still alive here, so its calls have to close their sessions
        // themselves and not leave that to the destructor.
        EXPECT_EQ(calls("C_OpenSession"), calls("C_CloseSession"));
        const auto lines = callLog();
        const auto init = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find(" C_DigestInit ") != std::string::npos;
        });
        ASSERT_NE(init, lines.end());
        EXPECT_NE(init->find("/param=" + row.parameter), std::string::npos) << *init;
    }
}

TEST_F(TokenHashTest, EsmartTokensDigestWithoutTheParameter) {
    // The model decides this case: for it the mechanism goes to the token without a parameter, and
    // the digest must still equal the one from openssl.
    root().addToken(tokenSpec(0, "ESMARTToken GOST"));
    const auto dev = device();
    ASSERT_NE(dev, nullptr);
    cryptoki::Hash hash(dev, nullptr, oid256);
    std::istringstream in("abc");
    EXPECT_EQ(hexOf(hash.create(in)), hexOf(opensslDigest("-md_gost12_256", "abc")));
    const auto lines = callLog();
    const auto init = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(" C_DigestInit ") != std::string::npos;
    });
    ASSERT_NE(init, lines.end());
    // The space after the number makes the match cover the whole mechanism value and not just its
    // beginning.
    EXPECT_NE(init->find("mechanism=0xD4321012 "), std::string::npos) << *init;
    EXPECT_EQ(init->find("/param="), std::string::npos) << *init;
}

TEST_F(TokenHashTest, MechanismsTheTokenLacksFailBeforeAnySession) {
    using softtoken::gost::CKM_GOSTR3410_512;
    using softtoken::gost::CKM_GOSTR3411_2012_256;
    using softtoken::gost::CKM_GOSTR3411_2012_512;
    struct Row {
        std::vector<CK_MECHANISM_TYPE> mechanisms;
        std::string algorithm;
        std::string message;
    };
    const std::string digestAbsent = "Отсутствуют поддерживаемые механизмы хеширования для алгоритма ";
    const std::string signatureAbsent = "Отсутствуют поддерживаемые механизмы подписи для алгоритма ";
    // Each row passes the checks of the rows before it and fails at the next: no mechanisms at
    // all, an algorithm with no known mechanism, a digest the token lacks, a signature it lacks.
    // The last two rows mix lengths: a 512-bit digest with the shorter signature mechanism, then
    // the reverse.
    const Row rows[] = {
        {{}, oid256, "Нет механизмов."},
        {{CKM_GOSTR3411_2012_256, CKM_GOSTR3410},
         "1.2.840.113549.2.5",
         "Механизм хэширования для алгоритма 1.2.840.113549.2.5 не поддерживается"},
        {{CKM_GOSTR3411_2012_256, CKM_GOSTR3410}, oid512, digestAbsent + oid512},
        // No certificate: the signature mechanism is checked all the same.
        {{CKM_GOSTR3411_2012_512, CKM_GOSTR3410}, oid512, signatureAbsent + oid512},
        {{CKM_GOSTR3411_2012_256, CKM_GOSTR3410_512}, oid256, signatureAbsent + oid256},
    };
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.message);
        auto spec = tokenSpec(static_cast<CK_SLOT_ID>(index), "Rutoken ECP");
        spec.mechanisms = row.mechanisms;
        root().addToken(spec);
        boost::shared_ptr<cryptoki::Device> dev;
        // Tokens of earlier rows stay on their slots, so the row's device is picked by slot number
        // and not as the first of the set.
        for (const auto& candidate : token.devicesImpl()) {
            if (candidate->slot == index) {
                dev = candidate;
            }
        }
        ASSERT_NE(dev, nullptr);
        // Sessions opened while the devices were listed are left out by comparing with this count,
        // so any increase would come from the hash.
        const auto sessions = calls("C_OpenSession");
        // Building the hash must not throw; the checks take place in create. All rows share code
        // 30020, so the message alone tells which check refused.
        cryptoki::Hash hash(dev, nullptr, row.algorithm);
        const Failure failure = failureOf(hash);
        EXPECT_EQ(failure.code, 30020);
        EXPECT_EQ(failure.message, row.message);
        EXPECT_EQ(calls("C_OpenSession"), sessions);
    }
}

TEST_F(TokenHashTest, CertificatesNotOnTheTokenAndMissingLibrariesAreErrors) {
    root().addToken(neutralToken(0));
    const auto dev = device();
    ASSERT_NE(dev, nullptr);
    const KeyFiles files = makeKey("stranger", "gost2012_256", "A");
    // The certificate is bound to the device but was not imported to its token. The hash looks for
    // it in a session, and the refusal comes before any PIN is needed.
    const auto stranger = tokenCertificate(dev, testsupport::readFile(files.certificate));
    cryptoki::Hash foreign(dev, stranger, oid256);
    EXPECT_EQ(failureOf(foreign).code, 30019);
    EXPECT_EQ(calls("C_Login"), 0u);
    EXPECT_EQ(calls("C_OpenSession"), calls("C_CloseSession"));

    // A device whose module is gone gives no digest rather than an empty one.
    auto orphan = boost::make_shared<cryptoki::Device>(*dev);
    // The hash is made from a copy, so dev itself keeps its module. 30011 is also the code for a
    // device that is built without an interface.
    orphan->token = nullptr;
    cryptoki::Hash lost(orphan, nullptr, oid256);
    EXPECT_EQ(failureOf(lost).code, 30011);
}

}  // namespace
}  // namespace korvo::plugin::cryptokitest
