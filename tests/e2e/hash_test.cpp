/*
 * End-to-end checks of the host's "hash" method against digests computed independently by the
 * openssl tool. A fixture keeps one generated document on disk, and the tests splice JSON
 * fragments into requests that send it by path or as inline base64. Replies come back as an
 * Answer, whose digest, algorithm and provider are compared with what openssl and the request
 * imply. GOST digests are expected in upper-case hex and the hashes chosen by plain name in lower
 * case, so only the former go through upper().
 */
#include "crypto_host.h"

#include "crypto_core/format/records.h"
#include "shared/base64.h"
#include "shared/json/binding.h"
#include "testsupport/files.h"
#include "testsupport/memory.h"
#include "testsupport/openssl_tool.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using testsupport::runOpenssl;

const std::string gost94 = "1.2.643.2.2.9";
const std::string gost256 = "1.2.643.7.1.1.2.2";
const std::string gost512 = "1.2.643.7.1.1.2.3";

// Several hash blocks and a partial one, so the digest covers the block seams.
std::string documentBytes() {
    // 3 * 4096 + 1000 gives 13288 bytes, which is no multiple of a hash block size.
    std::string bytes(3 * 4096 + 1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The bytes depend on the index alone, so each call yields the same document: byte 0 is
        // 0x00, byte 1 is 0xEF. Tests rely on this when they compare inline content with a digest
        // taken from the file.
        bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
    }
    return bytes;
}

// The digest that `openssl dgst` prints for the file (lower-case hex).
std::string opensslDigest(const std::vector<std::string>& options, const fs::path& file) {
    std::vector<std::string> args{"dgst"};
    args.insert(args.end(), options.begin(), options.end());
    // With -r openssl prints the digest first, then " *" and the file name. The loop below cuts at
    // that mark and passes over lines without it, such as notices printed around the digest.
    args.push_back("-r");
    args.push_back(file.string());
    const auto run = runOpenssl(args);
    // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const std::string& line : testsupport::splitLines(run.output)) {
        const auto blank = line.find(" *");
        if (blank != std::string::npos) {
            return line.substr(0, blank);
        }
    }
    // The test is marked failed but goes on with an empty digest.
    ADD_FAILURE() << "no digest in: " << run.output;
    return {};
}

std::string upper(std::string text) {
    return boost::algorithm::to_upper_copy(text);
}

// The two hex digits of every byte exchanged.
std::string digitsExchanged(const std::string& hex) {
    // "12AB" becomes "21BA". Testing i + 1 against the size keeps empty text and an odd last digit
    // untouched.
    std::string swapped = hex;
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) {
        std::swap(swapped[i], swapped[i + 1]);
    }
    return swapped;
}

// The response keeps its default values when the host answers with an error code, so check the
// code before reading it.
struct Answer {
    std::string code;
    std::string error;
    crypto::format::HashResponse response;
};

class HashE2eTest : public CryptoHostTest {
protected:
    // The base set-up must come first, since document() asks the host for its work directory. A
    // document already there is reused.
    void SetUp() override {
        CryptoHostTest::SetUp();
        if (fs::exists(document())) {
            return;
        }
        testsupport::writeFile(document(), documentBytes());
    }

    static fs::path document() { return host().work() / "hash-document.bin"; }

    // A bare member without outer braces, so callers can append more fields; hash() adds the
    // braces. The path is inserted unescaped and must hold no quotes or backslashes.
    static std::string byPath() { return R"("file":{"path":")" + document().string() + R"("})"; }
    static std::string inlineBase64() {
        return R"("file":{"content":")" + base64::encode(documentBytes()) + R"(","contentEncoding":"base64"})";
    }

    static Answer hash(const std::string& fields) {
        const format::Message reply = host().call("hash", "{" + fields + "}");
        Answer answer{reply.code, reply.error, {}};
        // The result is parsed as JSON only for a success code, "0" or empty; an error reply is
        // passed on by its code and text.
        if (reply.code == "0" || reply.code.empty()) {
            answer.response = json_dto::from_json<crypto::format::HashResponse>(reply.method.result);
        }
        return answer;
    }
};

TEST_F(HashE2eTest, GostHashesEqualOpensslsByPathAndInline) {
    const std::string expected256 = upper(opensslDigest({"-engine", "gost", "-md_gost12_256"}, document()));
    const std::string expected512 = upper(opensslDigest({"-engine", "gost", "-md_gost12_512"}, document()));
    // GOST R 34.11-94 goes out with the two digits of each byte exchanged.
    const std::string expected94 = digitsExchanged(upper(opensslDigest({"-engine", "gost", "-md_gost94"}, document())));
    // 256 bits are 64 hex digits; this stops the test early if openssl gave no usable digest.
    ASSERT_EQ(expected256.size(), 64u);
    const struct {
        std::string algorithm;
        std::string digest;
    } cases[] = {{gost256, expected256}, {gost512, expected512}, {gost94, expected94}};
    // Three algorithms by two ways of sending the document make six requests.
    for (const auto& c : cases) {
        for (const std::string& file : {byPath(), inlineBase64()}) {
            const Answer answer = hash(file + R"(,"algorithm":")" + c.algorithm + R"(")");
            ASSERT_EQ(answer.code, "0") << c.algorithm << ": " << answer.error;
            EXPECT_EQ(answer.response.hash, c.digest) << c.algorithm;
            EXPECT_EQ(answer.response.algorithm, c.algorithm);
            EXPECT_FALSE(answer.response.provider.empty()) << c.algorithm;
        }
    }
}

TEST_F(HashE2eTest, TheProvidersThatHashChosenByTextCertificateOrPreference) {
    const std::string expected256 = upper(opensslDigest({"-engine", "gost", "-md_gost12_256"}, document()));
    // No algorithm and no certificate: the GOST R 34.11-2012 256-bit hash on a provider of a preferred type.
    Answer answer = hash(byPath());
    ASSERT_EQ(answer.code, "0") << answer.error;
    EXPECT_EQ(answer.response.algorithm, gost256);
    EXPECT_EQ(answer.response.hash, expected256);
    EXPECT_EQ(answer.response.provider, "Dravex GOST 2012/512 Cryptographic Service Provider");

    // A part of a provider's name in other letter case selects that provider.
    answer = hash(byPath() + R"(,"provider":"crypto-pro gost r 34.10-2012 cryptographic")");
    ASSERT_EQ(answer.code, "0") << answer.error;
    // The request text can't match the "Strong" provider, whose name has that word between "2012"
    // and "Cryptographic".
    EXPECT_EQ(answer.response.provider, cryptoPro2012);
    EXPECT_EQ(answer.response.hash, expected256);

    // The demonstration certificate names its algorithm and, through its key, its provider.
    const std::string certificate = R"("certificate":{"path":")" + host().demo().certificate.string() + R"("})";
    answer = hash(byPath() + "," + certificate);
    ASSERT_EQ(answer.code, "0") << answer.error;
    EXPECT_EQ(answer.response.algorithm, gost256);
    EXPECT_EQ(answer.response.provider, host().demo().provider);
    EXPECT_EQ(answer.response.hash, expected256);

    // A provider text that names no provider leaves a GOST hash without any.
    answer = hash(byPath() + R"(,"algorithm":")" + gost256 + R"(","provider":"No Such Provider")");
    // The reply is the unsupported-algorithm code, not one about the provider.
    EXPECT_EQ(answer.code, "30021");
    EXPECT_EQ(answer.error, "Алгоритм не поддерживается");
}

TEST_F(HashE2eTest, QtHashesByNameWhateverProviderIsNamed) {
    // OpenSSL 3 keeps MD4 in its legacy provider. Naming a provider explicitly stops the default
    // one from loading by itself, so it is named too.
    const struct {
        const char* name;
        std::vector<std::string> openssl;
    } cases[] = {
        {"md4", {"-md4", "-provider", "legacy", "-provider", "default"}},
        {"md5", {"-md5"}},
        {"sha1", {"-sha1"}},
        {"sha224", {"-sha224"}},
        {"sha256", {"-sha256"}},
        {"sha384", {"-sha384"}},
        {"sha512", {"-sha512"}},
    };
    for (const auto& c : cases) {
        const std::string expected = opensslDigest(c.openssl, document());
        for (const std::string& file : {byPath(), inlineBase64()}) {
            const Answer answer = hash(file + R"(,"algorithm":")" + c.name + R"(","provider":"No Such Provider")");
            ASSERT_EQ(answer.code, "0") << c.name << ": " << answer.error;
            EXPECT_EQ(answer.response.hash, expected) << c.name;
            // The same unknown provider text that makes a GOST hash fail is ignored here, and the
            // reply names no provider.
            EXPECT_EQ(answer.response.provider, "") << c.name;
            EXPECT_EQ(answer.response.algorithm, c.name);
        }
    }
}

// Documents of any size hash in blocks: the host's memory does not grow with the document.
TEST_F(HashE2eTest, ALargeDocumentHashesInFlatMemory) {
    const int pid = host().run().pid();
    if (!testsupport::resetPeakResident(pid)) {
        GTEST_SKIP() << "no peak-memory reset for the host here";
    }
    const fs::path large = host().work() / "large.bin";
    {
        // The inner scope closes the file before the host is asked to read it.
        std::ofstream out(large.string(), std::ios::binary);
        const std::string block = documentBytes();
        // Whole blocks are written until 64 MiB is reached: 5051 blocks, or 67117688 bytes.
        for (std::size_t written = 0; written < 64u * 1024 * 1024; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        ASSERT_TRUE(out.flush());
    }
    const std::string file = R"("file":{"path":")" + large.string() + R"("})";
    for (const std::string& algorithm : {std::string("sha256"), gost256}) {
        // Reset for each algorithm, or the peak left by the first would count against the second.
        ASSERT_TRUE(testsupport::resetPeakResident(pid));
        const long before = testsupport::residentKib(pid);
        const Answer answer = hash(file + R"(,"algorithm":")" + algorithm + R"(")");
        ASSERT_EQ(answer.code, "0") << algorithm << ": " << answer.error;
        // The limit is 16 MiB in KiB, a quarter of the document, so loading the whole file would
        // exceed it.
        EXPECT_LT(testsupport::peakResidentKib(pid) - before, 16 * 1024) << algorithm;
    }
    // The digest is checked outside the measured loop, showing that the large file was read
    // completely and in order.
    EXPECT_EQ(hash(file + R"(,"algorithm":"sha256")").response.hash, opensslDigest({"-sha256"}, large));
    fs::remove(large);
}

TEST_F(HashE2eTest, BadRequestsGetCodedErrors) {
    // Algorithm names are case-sensitive, unlike provider text: "sha256" works and "SHA256" is
    // refused. A file object without a path or content gets the same code as a missing file, while
    // a directory has its own.
    const struct {
        std::string fields;
        std::string code;
    } cases[] = {
        {R"("file":{},"algorithm":"sha256")", "20006"},
        {byPath() + R"(,"algorithm":"SHA256")", "30021"},
        {byPath() + R"(,"algorithm":"sha3-256")", "30021"},
        // Paths from requests name regular files only; a path where nothing is holds no data.
        {R"("file":{"path":")" + host().work().string() + R"("},"algorithm":"sha256")", "20009"},
        {R"("file":{"path":")" + (host().work() / "missing.bin").string() + R"("},"algorithm":"sha256")", "20006"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hash(c.fields).code, c.code) << c.fields;
    }
}

}  // namespace
}  // namespace korvo::plugin::e2e
