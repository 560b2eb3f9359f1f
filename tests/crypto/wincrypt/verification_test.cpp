// CMS signature verification over streams against the stand-in: messages that the stand-in and openssl cms -sign
// make, attached and detached, streamed and not, verified with the signer certificate they carry; a changed content
// byte, another signer than the one named, a cut message and an unreadable stream are not valid.
#include "wincrypt_backend_support.h"

#include "../../standins/capi/message_helpers.h"

#include "ssl/certificate.h"
#include "wincrypt/certificate.h"
#include "wincrypt/message_tools.h"
#include "wincrypt/provider.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/wincrypt_api.h"

#include <testsupport/failing_input.h>
#include <testsupport/log_capture.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <sstream>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::Bytes;
using capi_test::controlOk;
using capi_test::SignRequest;
using Format = crypto::ICertificate::Format;

// Gives `good` bytes of its text, then fails: a disk that stops answering halfway.
class VerificationTest : public BackendTest {
protected:
    // A container with a key and a self-signed certificate stored with it, and a context on it.
    SignRequest signer(const std::string& name) {
        makeContainer(80, name);
        SignRequest request;
        request.certificate =
            capi_test::toBytes(controlOk("container.issue type=80 name=" + name + " subject=CN=" + name + " store=1"));
        request.provider = acquire(name, "", 80, 0);
        // A helper that returns a value cannot use ASSERT, so a failed acquisition is recorded and
        // the test goes on with a zero handle.
        EXPECT_NE(request.provider, 0u);
        // The fixture keeps the handle for release in TearDown. Copies of the request share it and
        // must not release it themselves.
        contexts_.push_back(request.provider);
        return request;
    }
    void TearDown() override {
        // The contexts are released before the base fixture takes down its own part.
        for (const ::HCRYPTPROV context : contexts_) {
            wincrypt::CryptReleaseContext(context, 0);
        }
        BackendTest::TearDown();
    }
    static std::string signedBy(const SignRequest& request, const std::string& content) {
        Bytes message;
        // signMessage reports its outcome as an error number, 0 for success. After a failure the
        // caller still gets whatever is in the buffer, with the failure recorded.
        EXPECT_EQ(capi_test::signMessage(request, capi_test::toBytes(content), message), 0u);
        return capi_test::toString(message);
    }
    static boost::shared_ptr<crypto::ICertificate> certificateOf(const SignRequest& request) {
        return boost::make_shared<wincrypt::Certificate>(capi_test::toString(request.certificate), Format::Der);
    }
    // The verdict on a message, over its own content or over `content` when that is given.
    static bool verify(const std::string& message, const std::string* content = nullptr,
                       const boost::shared_ptr<crypto::ICertificate>& named = {}) {
        // Each call builds its own streams, so one message can be verified many times and is read
        // from its beginning each time.
        std::istringstream signature(message);
        // A null pointer means that the content travels in the message. A pointer to an empty
        // string is something else: detached content of zero bytes, which the size 0 cases rely
        // on.
        if (content == nullptr) {
            return wincrypt::tools::verify(signature, nullptr, named);
        }
        std::istringstream data(*content);
        return wincrypt::tools::verify(signature, &data, named);
    }
    // A self-signed GOST certificate and key of openssl's own, in the work folder.
    void opensslSigner(const std::string& name) {
        // These ASSERTs leave only this helper. A test whose key could not be made runs on and
        // fails later, when OpenSSL is asked to sign.
        ASSERT_EQ(openssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", name + ".key"})
                      .exitCode,
                  0);
        ASSERT_EQ(openssl({"req", "-new", "-x509", "-key", name + ".key", "-subj", "/CN=" + name, "-days", "30", "-out",
                           name + ".pem"})
                      .exitCode,
                  0);
    }
    // Signs the file data.bin in the work folder, which the test must have written beforehand. The
    // message is read back from the output file, so OpenSSL's printed text cannot mix with it.
    std::string opensslSigned(const std::string& name, const std::string& file, std::vector<std::string> options) {
        std::vector<std::string> args{"cms",      "-sign",   "-binary",     "-nosmimecap", "-in",
                                      "data.bin", "-signer", name + ".pem", "-inkey",      name + ".key",
                                      "-outform", "DER",     "-out",        file};
        // The case's own options come last. Without -nodetach among them, OpenSSL leaves the
        // content out and the signature is detached.
        args.insert(args.end(), options.begin(), options.end());
        const capi_test::ToolRun run = openssl(args);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        return capi_test::toString(readWork(file));
    }

private:
    // Raw handles with no owner of their own; they live until TearDown.
    std::vector<::HCRYPTPROV> contexts_;
};

std::string patterned(std::size_t size) {
    return capi_test::toString(capi_test::patterned(size));
}

// The message with one byte of its carried content changed.
std::string withChangedContent(std::string message, const std::string& content) {
    // Looks for the first 64 bytes only, because a streamed message may carry its content in
    // several pieces and the whole would then not be found in one run.
    const std::size_t at = message.find(content.substr(0, 64));
    EXPECT_NE(at, std::string::npos) << "the content travels in the message";
    // EXPECT does not stop the function, so this test keeps a failed search from writing at a
    // meaningless offset.
    if (at != std::string::npos) {
        // One bit changes and the length stays the same, so the message keeps its structure and
        // only the digest can tell the difference.
        message[at + 10] = static_cast<char>(message[at + 10] ^ 0x01);
    }
    return message;
}

// Each size is signed attached and detached, streamed and with definite lengths, which makes 24
// messages. Each must verify with no signer named and with the signer named through either back
// end.
TEST_F(VerificationTest, MessagesOfTheStandInEveryShape) {
    const SignRequest base = signer("Signer");
    const auto named = certificateOf(base);
    // The same certificate read by the other back end names the same signer.
    const auto namedElsewhere = boost::make_shared<ssl::Certificate>(named->raw(), Format::Der);
    // The sizes lie on multiples of 4096 and a few bytes past them (8197 and 69635), so that
    // content ending on a block and content with a short rest are both covered, along with none at
    // all.
    for (const std::size_t size : {std::size_t(0), std::size_t(100), std::size_t(4096), std::size_t(8192 + 5),
                                   std::size_t(65536), std::size_t(65536 + 4096 + 3)}) {
        for (const bool detached : {false, true}) {
            for (const bool definite : {false, true}) {
                SCOPED_TRACE(testing::Message() << size << (detached ? " detached" : " attached")
                                                << (definite ? " definite" : " streamed"));
                SignRequest request = base;
                request.detached = detached;
                request.definite = definite;
                const std::string content = patterned(size);
                const std::string message = signedBy(request, content);
                // Attached messages are verified with no outside content, detached ones with the
                // text that was signed.
                const std::string* data = detached ? &content : nullptr;
                EXPECT_TRUE(verify(message, data));
                EXPECT_TRUE(verify(message, data, named));
                EXPECT_TRUE(verify(message, data, namedElsewhere));
                // Empty content has no byte to change or drop, and size - 1 would wrap around to a
                // huge index.
                if (size == 0) {
                    continue;
                }
                if (detached) {
                    std::string changed = content;
                    // The last byte is the one changed, so a reader that loses the tail of the
                    // content would be found out.
                    changed[size - 1] = static_cast<char>(changed[size - 1] ^ 0x80);
                    EXPECT_FALSE(verify(message, &changed)) << "a changed content byte";
                    const std::string shorter = content.substr(0, size - 1);
                    EXPECT_FALSE(verify(message, &shorter)) << "a missing content byte";
                    // A valid detached signature given without its content must be refused, not
                    // taken as a signature over nothing.
                    EXPECT_FALSE(verify(message)) << "detached signature verified without its content";
                } else if (size >= 64) {
                    // The helper searches for 64 bytes, and shorter content would make that match
                    // less certain. The smallest size that gets here is 100.
                    EXPECT_FALSE(verify(withChangedContent(message, content))) << "a changed content byte";
                }
            }
        }
    }
}

TEST_F(VerificationTest, OnlyTheNamedSignerIsValid) {
    const SignRequest alice = signer("Alice");
    const SignRequest mallory = signer("Mallory");
    const std::string content = patterned(5000);
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        // The second signer signs in both rounds, and the first one only serves as the wrong name.
        SignRequest request = mallory;
        request.detached = detached;
        const std::string message = signedBy(request, content);
        const std::string* data = detached ? &content : nullptr;
        testsupport::LogCapture log;
        EXPECT_TRUE(verify(message, data)) << "a good signature of its own signer";
        EXPECT_TRUE(verify(message, data, certificateOf(mallory)));
        EXPECT_FALSE(verify(message, data, certificateOf(alice))) << "signed by someone other than the one named";
        EXPECT_FALSE(verify(message, data,
                            boost::make_shared<ssl::Certificate>(capi_test::toString(alice.certificate), Format::Der)));
        // The capture covers all four calls of the round. A wrong signer gives a plain false,
        // while the "Verify failed: " entry is kept for messages that could not be processed.
        EXPECT_EQ(log.texts("Verify failed: ").size(), 0u) << "a good signature of another signer is no failure";
    }
}

TEST_F(VerificationTest, CutAndMalformedMessagesAreNotValid) {
    const SignRequest request = signer("Cut");
    const std::string content = patterned(6000);
    const std::string message = signedBy(request, content);
    // The whole message has to verify first, or the refusals below would prove nothing about the
    // cuts.
    ASSERT_TRUE(verify(message));
    testsupport::LogCapture log;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"last byte cut", message.substr(0, message.size() - 1)},
        {"half", message.substr(0, message.size() / 2)},
        {"only the header", message.substr(0, 40)},
        {"empty", std::string()},
        {"not a message", "plain text, no CMS at all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The entries are counted per case, so those of the case before are dropped.
        log.clear();
        EXPECT_FALSE(verify(c.bytes));
        // Handing over the right content separately must not rescue a message that cannot be read.
        EXPECT_FALSE(verify(c.bytes, &content));
        // Two calls were made and each has to log its own failure.
        ASSERT_EQ(log.texts("Verify failed: ").size(), 2u);
    }
}

TEST_F(VerificationTest, MessagesOfOpenSslSign) {
    opensslSigner("Signer");
    opensslSigner("Other");
    const std::string content = patterned(70000);
    // The signing helper reads this file, so it must be written before the loop.
    writeWork("data.bin", capi_test::toBytes(content));
    const auto named = boost::make_shared<ssl::Certificate>(capi_test::toString(readWork("Signer.pem")), Format::Pem);
    const auto other = boost::make_shared<ssl::Certificate>(capi_test::toString(readWork("Other.pem")), Format::Pem);
    // The first two cases carry the content, once with -stream. The last two leave it out, and one
    // of them also names the digest.
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool detached;
    } cases[] = {
        {"attached", {"-nodetach"}, false},
        {"attached-streamed", {"-nodetach", "-stream"}, false},
        {"detached", {}, true},
        {"detached-digest-named", {"-md", "md_gost12_256"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes a message file of its own, named after the case.
        const std::string message = opensslSigned("Signer", std::string(c.name) + ".p7s", c.options);
        const std::string* data = c.detached ? &content : nullptr;
        EXPECT_TRUE(verify(message, data));
        EXPECT_TRUE(verify(message, data, named));
        EXPECT_FALSE(verify(message, data, other)) << "another signer named";
        // Two bytes off the end must be enough to refuse a message, in the attached and the
        // detached form alike.
        EXPECT_FALSE(verify(message.substr(0, message.size() - 2), data)) << "cut";
        if (c.detached) {
            std::string changed = content;
            changed[4096] = static_cast<char>(changed[4096] ^ 0x01);
            EXPECT_FALSE(verify(message, &changed));
        } else {
            // The search text is taken from offset 8192 on, so the changed byte need not be at the
            // start of the content.
            EXPECT_FALSE(verify(withChangedContent(message, content.substr(8192))));
        }
    }
}

TEST_F(VerificationTest, SignerCertificateMissingFromTheMessage) {
    opensslSigner("Signer");
    opensslSigner("Other");
    writeWork("data.bin", capi_test::toBytes(std::string("data")));
    testsupport::LogCapture log;
    // No certificate at all: refused, and logged.
    EXPECT_FALSE(verify(opensslSigned("Signer", "bare.p7s", {"-nodetach", "-nocerts"})));
    const auto failed = log.texts("Verify failed: ");
    // Must hold before the next line reads the first entry.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("30003"), std::string::npos) << failed[0];
    // Only someone else's certificate: refused quietly.
    log.clear();
    // The signer's certificate is still left out, but -certfile puts in the other one. The result
    // is false as before, and only the log tells the two cases apart.
    EXPECT_FALSE(verify(opensslSigned("Signer", "other.p7s", {"-nodetach", "-nocerts", "-certfile", "Other.pem"})));
    EXPECT_TRUE(log.texts("Verify failed: ").empty());
}

TEST_F(VerificationTest, UnreadableContentIsNoSignature) {
    SignRequest request = signer("Streams");
    request.detached = true;
    const std::string content = patterned(10000);
    const std::string message = signedBy(request, content);
    testsupport::LogCapture log;
    // The stream fails after the first block: the signature over the part read must not pass.
    testsupport::FailingInput failing(content.substr(0, 5000));
    // The stream reads straight from the failing buffer, which has half of the 10000 signed bytes
    // to give.
    std::istream data(&failing);
    std::istringstream signature(message);
    EXPECT_FALSE(wincrypt::tools::verify(signature, &data));
    // The broken read must be logged as a failure of its own.
    EXPECT_EQ(log.texts("Verify failed: ").size(), 1u);
}

TEST_F(VerificationTest, LibraryFailuresAreNotValid) {
    const SignRequest request = signer("Refused");
    const std::string message = signedBy(request, patterned(100));
    // Each rule makes one library call refuse with the same error, among them opening the message,
    // feeding it, reading its parameters, opening the store and the final control call. For the
    // repeated call, the "when" value picks which parameter is refused.
    const char* const rules[] = {
        "fail CryptMsgOpenToDecode error=0x80090020",     "fail CryptMsgUpdate error=0x80090020",
        "fail CryptMsgGetParam error=0x80090020 when=11", "fail CertOpenStore error=0x80090020",
        "fail CryptMsgGetParam error=0x80090020 when=7",  "fail CryptMsgControl error=0x80090020 when=1",
    };
    for (const char* rule : rules) {
        SCOPED_TRACE(rule);
        testsupport::LogCapture log;
        // The rule is set only after the message was signed, so it can strike nothing but the
        // verification.
        controlOk(rule);
        EXPECT_FALSE(verify(message));
        const auto failed = log.texts("Verify failed: ");
        ASSERT_EQ(failed.size(), 1u);
        // The log shows the code as a signed decimal, so 0x80090020 is looked for as -2146893792.
        EXPECT_NE(failed[0].find(std::to_string(static_cast<std::int32_t>(0x80090020u))), std::string::npos)
            << failed[0];
        // Removes whatever is left of the rule. The same message must then verify again, which
        // shows that a failed round leaves nothing behind that spoils the next.
        controlOk("fail.clear");
        EXPECT_TRUE(verify(message));
    }
}

TEST_F(VerificationTest, DigestOfAPublicKey) {
    const SignRequest request = signer("Keyed");
    const wincrypt::Certificate certificate(capi_test::toString(request.certificate), Format::Der);
    // This refers into the certificate's context, so the certificate object has to outlive each
    // use of the key.
    const CERT_PUBLIC_KEY_INFO& key = certificate.context()->info->subjectPublicKeyInfo;
    const wincrypt::Provider provider(crypto::IProvider::Type(PROV_GOST_2012_256), cryptoPro2012);
    const std::string digest = wincrypt::tools::exportHashInfoFromPubKey(provider, &key, CALG_GR3411_2012_256);
    // Only the bytes of the key's bit string are written, without the algorithm identifier,
    // because the digest is expected to cover just those.
    writeWork("key.bits", Bytes(key.publicKey.data, key.publicKey.data + key.publicKey.length));
    // With -binary OpenSSL writes the raw digest, which can be compared byte for byte without
    // going through hex.
    const capi_test::ToolRun run = openssl({"dgst", "-md_gost12_256", "-binary", "-out", "key.digest", "key.bits"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(digest, capi_test::toString(readWork("key.digest")));
    // A missing key gives an empty string and no exception, so a caller has to test for emptiness.
    EXPECT_TRUE(wincrypt::tools::exportHashInfoFromPubKey(provider, nullptr, CALG_GR3411_2012_256).empty());
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
