// Token keys through the engine stand-in over the GOST soft token: the driver runs the product's engine sequence
// (session, login, engine, wrap, sign, free, release, logout, close); OpenSSL's command line judges the CMS
// signatures and certificate requests, the soft token's call log what reached the token.
#include "gost_tools.h"
#include "product_engine.h"

#include "rtengine/standin_control.h"
#include "softtoken_fixture.h"
#include "ssl/rtengine_api.h"

#include <testsupport/files.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace rtengine_test {
namespace {

using softtoken_test::Bytes;
using softtoken_test::p11;
using softtoken_test::root;
using ::testing::HasSubstr;

namespace admin = softtoken::admin;

// The list that disarm walks before and after each test, so that a point armed in one test does
// not reach the next.
constexpr const char* failPoints[] = {"load", "get0", "init", "unload", "session_wrap", "key_pair_wrap", "sign"};

// Takes the free function as a template argument, so the owning pointers below need no function
// passed when they are made and can be built from a bare pointer. The function must return void:
// BIO_free_all fits, while BIO_free returns an int and does not.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Request = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;

// Everything a test opens it closes; the engine is unloaded and no key is left wrapped after every test.
class RtEngineTokenTest : public softtoken_test::SoftTokenTest {
protected:
    void SetUp() override {
        // The base fixture comes first, then the token, then a session on it. The login comes last
        // because it needs that session, and the token's private keys are used under it.
        SoftTokenTest::SetUp();
        disarm();
        root().addToken(neutralToken());
        // The tests count the calls that reach the token, so logging is on before the session is
        // opened.
        root().setCallLog(true);
        session_ = openSession();
        ASSERT_EQ(login(session_, userPin), CKR_OK);
    }
    void TearDown() override {
        p11().C_Logout(session_);
        p11().C_CloseSession(session_);
        disarm();
        // Checked after each test, so a wrapped key or a load that a test forgot shows up in the
        // test that left it.
        EXPECT_EQ(rt_eng_standin_load_count(), 0u);
        EXPECT_EQ(rt_eng_standin_live_keys(), 0u);
    }
    static void disarm() {
        for (const char* point : failPoints) {
            rt_eng_standin_fail(point, 0);
        }
        ERR_clear_error();
    }

    // Lines of the call log that name the function, from the given line on.
    std::vector<std::string> calls(const std::string& function, std::size_t from = 0) const {
        const auto lines = callLog();
        std::vector<std::string> found;
        for (std::size_t at = from; at < lines.size(); ++at) {
            // The spaces on both sides make the name match whole: a search for C_Sign does not
            // count the lines of C_SignInit.
            if (lines[at].find(" " + function + " ") != std::string::npos) {
                found.push_back(lines[at]);
            }
        }
        return found;
    }

    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

// The trailing space ends the number, so that session 1 is not found in a line about session 12.
std::string sessionArgument(CK_SESSION_HANDLE session) {
    return "session=" + std::to_string(session) + " ";
}

// The certificate's DER bytes as OpenSSL reads them from the PEM file.
Certificate readCertificate(const softtoken_test::fs::path& file) {
    Bio bio(BIO_new_file(file.c_str(), "r"));
    // A file that cannot be opened gives an empty certificate, which the callers check for.
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// What was written into the memory BIO; empty when the writer failed.
std::string written(BIO* out, int writerResult) {
    char* data = nullptr;
    // A failed writer may have left part of its output in the BIO; that part is not read, so
    // callers get either the whole text or nothing.
    const long length = writerResult > 0 ? BIO_get_mem_data(out, &data) : 0;
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string derOf(CMS_ContentInfo* cms) {
    Bio out(BIO_new(BIO_s_mem()));
    // The argument is evaluated before the call, so the bytes are in the BIO when written reads
    // them. They are copied into the string before the BIO is freed.
    return written(out.get(), i2d_CMS_bio(out.get(), cms));
}

std::string pemOf(X509_REQ* request) {
    Bio out(BIO_new(BIO_s_mem()));
    return written(out.get(), PEM_write_bio_X509_REQ(out.get(), request));
}

// One key type and parameter set to sign with. A detached signature leaves the content out, so the
// verifier has to be given it separately.
struct CmsRow {
    const char* algorithm;
    const char* paramSet;
    bool detached;
};

TEST_F(RtEngineTokenTest, TokenKeysSignCmsThatOpensslVerifies) {
    const CmsRow rows[] = {
        {"gost2001", "A", false},     {"gost2012_256", "A", true}, {"gost2012_256", "XB", false},
        {"gost2012_512", "A", false}, {"gost2012_512", "B", true},
    };
    const std::string content = patternBytes(10000);
    // Written once for all rows; only the detached ones hand this file to the verifier.
    writeWork("content", Bytes(content.begin(), content.end()));
    for (const CmsRow& row : rows) {
        SCOPED_TRACE(std::string(row.algorithm) + " " + row.paramSet + (row.detached ? " detached" : " attached"));
        // Key type and parameter set together, such as gost2012_256XB, give each row a key name of
        // its own.
        const std::string name = std::string(row.algorithm) + row.paramSet;
        const auto files = makeKey(name, row.algorithm, row.paramSet);
        const admin::KeyPairHandles pair = root().importKey(0, files.key, name, "");
        const auto certificate = readCertificate(files.certificate);
        ASSERT_TRUE(certificate);
        // The log grows over all rows, so its length here marks where this row's calls begin.
        const std::size_t logFrom = callLog().size();

        ProductEngine engine;
        const Outcome created = engine.create();
        ASSERT_EQ(created.failed, Step::None) << created.text;
        // Wraps the session that the fixture opened and logged in, so the engine needs no login of
        // its own.
        rt_eng_p11_session* wrapped = rt_eng_p11_session_wrap(&p11(), session_, 0, nullptr);
        ASSERT_NE(wrapped, nullptr) << openSslErrorText();
        // The key belongs to the wrapped session: the test does not free it, and the live key
        // count falls to 0 when the session is freed.
        EVP_PKEY* key = rt_eng_p11_key_pair_wrap(wrapped, pair.privateKey, pair.publicKey);
        ASSERT_NE(key, nullptr) << openSslErrorText();
        EXPECT_EQ(rt_eng_standin_live_keys(), 1u);
        std::string signature;
        {
            // The block ends the CMS structure and its input before the session and its key are
            // freed.
            Bio data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
            // Binary keeps the content from being converted as text, which would break the byte
            // comparison below. The next flag leaves out the list of S/MIME capabilities, and
            // CAdES adds a signed reference to the signer's certificate.
            const unsigned flags = CMS_BINARY | CMS_NOSMIMECAP | CMS_CADES | (row.detached ? CMS_DETACHED : 0);
            // Without a streaming or partial flag CMS_sign reads the content and signs before it
            // returns, so the token has been used by then.
            const Cms cms(CMS_sign(certificate.get(), key, nullptr, data.get(), flags));
            ASSERT_TRUE(cms) << openSslErrorText();
            signature = derOf(cms.get());
        }
        rt_eng_p11_session_free(wrapped);
        EXPECT_EQ(rt_eng_standin_live_keys(), 0u);
        const Outcome released = engine.release();
        EXPECT_EQ(released.failed, Step::None) << released.text;

        writeWork("signature", Bytes(signature.begin(), signature.end()));
        // The noverify option skips the check of the certificate chain but not that of the
        // signature, since the test certificate has no trusted issuer here.
        std::vector<std::string> verify = {"cms",     "-verify",
                                           "-inform", "DER",
                                           "-in",     work("signature").string(),
                                           "-binary", "-noverify",
                                           "-out",    work("verified").string()};
        if (row.detached) {
            verify.insert(verify.end(), {"-content", work("content").string()});
        }
        const auto verified = softtoken_test::openssl(verify, work("."));
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
        // The verifier writes out the content it checked, which must equal the input byte for
        // byte, attached or detached.
        EXPECT_EQ(readWork("verified"), Bytes(content.begin(), content.end()));

        // One signature on the driver's session; the stand-in opened, closed and logged nothing in or out.
        const auto inits = calls("C_SignInit", logFrom);
        const auto signs = calls("C_Sign", logFrom);
        // Exactly one, so a second attempt or a trial signature by the engine would be noticed.
        ASSERT_EQ(inits.size(), 1u);
        ASSERT_EQ(signs.size(), 1u);
        // Shows that the engine signed on the session it was given and not on another one.
        EXPECT_THAT(inits[0], HasSubstr(sessionArgument(session_)));
        EXPECT_THAT(signs[0], HasSubstr("-> 0x0"));
        for (const char* untouched : {"C_OpenSession", "C_CloseSession", "C_Login", "C_Logout"}) {
            EXPECT_TRUE(calls(untouched, logFrom).empty()) << untouched;
        }
    }
}

// A parameter set for a new key pair, the name of the digest to sign with, and whether the two go
// together.
struct RequestRow {
    const char* paramSet;
    const char* digest;
    bool signs;
};

// A request for a new token key pair signed with the digest named after the key type verifies; a 512-bit key
// refuses the 256-bit digest.
TEST_F(RtEngineTokenTest, RequestsForNewTokenKeysVerifyWithOpensslReq) {
    const RequestRow rows[] = {
        {"1.2.643.7.1.2.1.1.1", "gost2012_256", true},
        {"1.2.643.2.2.35.1", "gost2012_256", true},
        {"1.2.643.7.1.2.1.2.1", "gost2012_512", true},
        {"1.2.643.7.1.2.1.2.2", "gost2012_256", false},
    };
    for (const RequestRow& row : rows) {
        SCOPED_TRACE(std::string(row.paramSet) + " " + row.digest);
        const admin::KeyPairHandles pair = root().generate(0, row.paramSet, std::string("box ") + row.paramSet);
        ProductEngine engine;
        const Outcome created = engine.create();
        ASSERT_EQ(created.failed, Step::None) << created.text;
        rt_eng_p11_session* wrapped = rt_eng_p11_session_wrap(&p11(), session_, 0, nullptr);
        ASSERT_NE(wrapped, nullptr);
        EVP_PKEY* key = rt_eng_p11_key_pair_wrap(wrapped, pair.privateKey, pair.publicKey);
        ASSERT_NE(key, nullptr) << openSslErrorText();
        std::string pem;
        {
            const Request request(X509_REQ_new());
            // This name is part of the request and is freed with it. The -1 below lets OpenSSL
            // measure the text, and the next -1 appends the entry.
            X509_NAME* subject = X509_REQ_get_subject_name(request.get());
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>("token request"), -1, -1, 0);
            // Puts the public half of the wrapped key into the request, where the verifier will
            // find it.
            ASSERT_EQ(X509_REQ_set_pubkey(request.get(), key), 1) << openSslErrorText();
            // Returns the size of the signature, or 0 on failure, hence the comparison with zero
            // rather than with 1.
            const int signedSize = X509_REQ_sign(request.get(), key, EVP_get_digestbyname(row.digest));
            EXPECT_EQ(signedSize > 0, row.signs) << openSslErrorText();
            // The row that is meant to be refused leaves its errors on the queue, and they must
            // not show up in later texts.
            ERR_clear_error();
            pem = pemOf(request.get());
        }
        rt_eng_p11_session_free(wrapped);
        const Outcome released = engine.release();
        EXPECT_EQ(released.failed, Step::None) << released.text;
        if (!row.signs) {
            // A refused request carries no signature to verify. The session and engine are already
            // released at this point.
            continue;
        }
        writeWork("request.pem", Bytes(pem.begin(), pem.end()));
        // The request is checked against the public key it contains, so success shows that the
        // token's private key matches the public half the wrap read.
        const auto verified =
            softtoken_test::openssl({"req", "-verify", "-noout", "-in", work("request.pem").string()}, work("."));
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
        EXPECT_THAT(verified.output, HasSubstr("verify OK"));
    }
}

// What is not a GOST key pair of one type the wrap refuses with the cause on OpenSSL's queue, and keeps nothing.
TEST_F(RtEngineTokenTest, WrapRefusesWhatIsNoGostKeyPair) {
    // Two good pairs of different key sizes, from which the rows build their wrong combinations.
    const admin::KeyPairHandles small = root().generate(0, "1.2.643.7.1.2.1.1.1", "small");
    const admin::KeyPairHandles large = root().generate(0, "1.2.643.7.1.2.1.2.1", "large");
    // A public key object with a value of 2 bytes, where a key of this size needs 64.
    const CK_OBJECT_HANDLE shortValue =
        root().addObject(0, {"CKA_CLASS=ulong:2", "CKA_KEY_TYPE=ulong:48", "CKA_VALUE=hex:0102",
                             "CKA_GOSTR3410_PARAMS=hex:06092A8503070102010101"});
    // The value has 128 hex digits, so 64 bytes, and passes the length check. That leaves the
    // parameter set as the thing to be refused.
    const CK_OBJECT_HANDLE unknownSet = root().addObject(
        0, {"CKA_CLASS=ulong:2", "CKA_KEY_TYPE=ulong:48", std::string("CKA_VALUE=hex:") + std::string(128, '1'),
            "CKA_GOSTR3410_PARAMS=hex:06092A8503070102017F01"});
    struct Row {
        const char* what;
        CK_OBJECT_HANDLE privateKey;
        CK_OBJECT_HANDLE publicKey;
        const char* cause;
    };
    // Each row goes wrong at a different check: object class, key type, length of the value,
    // decoding, and reading from the token. The last one expects 0x82, PKCS#11's code for an
    // invalid object handle.
    const Row rows[] = {
        {"handles swapped", small.publicKey, small.privateKey, "not a public and a private key"},
        {"two types", large.privateKey, small.publicKey, "not a GOST key pair of one type"},
        {"short value", small.privateKey, shortValue, "a public value of 2 bytes, 64 expected"},
        {"unknown parameter set", small.privateKey, unknownSet, "does not decode"},
        {"no such object", small.privateKey, 9999, "C_GetAttributeValue of 0x0 failed: 0x82"},
    };
    ProductEngine engine;
    const Outcome created = engine.create();
    ASSERT_EQ(created.failed, Step::None) << created.text;
    rt_eng_p11_session* wrapped = rt_eng_p11_session_wrap(&p11(), session_, 0, nullptr);
    ASSERT_NE(wrapped, nullptr);
    // All rows share one wrapped session, so a refusal must also leave it usable for the next
    // attempt.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(rt_eng_p11_key_pair_wrap(wrapped, row.privateKey, row.publicKey), nullptr);
        EXPECT_THAT(openSslErrorText(), HasSubstr(row.cause));
        EXPECT_EQ(rt_eng_standin_live_keys(), 0u);
    }
    rt_eng_p11_session_free(wrapped);
    EXPECT_EQ(engine.release().failed, Step::None);
}

// Signing a digest with the wrapped key through OpenSSL; the signature, empty when it failed.
std::string signDigest(EVP_PKEY* key, std::size_t digestSize) {
    std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context || EVP_PKEY_sign_init(context.get()) <= 0) {
        return {};
    }
    // The content of the digest does not matter, as the signature is not verified here; its length
    // is what the rows vary.
    const std::string digest(digestSize, '\x5A');
    std::size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(digest.data());
    // With no output buffer the call reports the size needed; the call below makes the signature.
    if (EVP_PKEY_sign(context.get(), nullptr, &length, in, digest.size()) <= 0) {
        return {};
    }
    std::string signature(length, '\0');
    if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, in, digest.size()) <=
        0) {
        return {};
    }
    // The second call sets the length it really wrote, which may be less than the size announced.
    signature.resize(length);
    return signature;
}

// The token's refusals reach OpenSSL as the stand-in's texts; a key held past its session's free signs no more,
// without a token call.
TEST_F(RtEngineTokenTest, SignFailuresAndReleasedKeys) {
    const admin::KeyPairHandles pair = root().generate(0, "1.2.643.7.1.2.1.1.2", "held");
    ProductEngine engine;
    ASSERT_EQ(engine.create().failed, Step::None);
    rt_eng_p11_session* wrapped = rt_eng_p11_session_wrap(&p11(), session_, 0, nullptr);
    EVP_PKEY* key = rt_eng_p11_key_pair_wrap(wrapped, pair.privateKey, pair.publicKey);
    ASSERT_NE(key, nullptr) << openSslErrorText();
    // Shows first that the key works: a 32-byte digest gives a 64-byte signature. The failures
    // below then come from what each row changes.
    EXPECT_EQ(signDigest(key, 32).size(), 64u) << openSslErrorText();

    struct Row {
        const char* fault;
        std::size_t digestSize;
        const char* text;
    };
    // Two rows make the token refuse, at the start of the signature and at the signature itself.
    // The third has no fault and hands in a digest one byte short.
    const Row rows[] = {
        {"C_SignInit rv=0x68", 32, "C_SignInit failed: 0x68"},
        {"C_Sign rv=0x30", 32, "C_Sign failed: 0x30"},
        {"", 31, "a digest of 31 bytes, 32 expected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        if (*row.fault != '\0') {
            root().addFault(row.fault);
        }
        EXPECT_EQ(signDigest(key, row.digestSize), "");
        EXPECT_THAT(openSslErrorText(), HasSubstr(row.text));
        // Cleared after each row, so that a fault does not carry over to the next one.
        root().clearFaults();
    }
    rt_eng_standin_fail("sign", 1);
    EXPECT_EQ(signDigest(key, 32), "");
    EXPECT_THAT(openSslErrorText(), HasSubstr("forced sign failure"));

    // Freeing the session gives up its own reference to the key. This extra one keeps the object
    // valid for the attempt that follows, and EVP_PKEY_free gives it back below.
    ASSERT_EQ(EVP_PKEY_up_ref(key), 1);
    rt_eng_p11_session_free(wrapped);
    // The count drops to 0 although the test still holds the key, so it follows the session and
    // not the last reference.
    EXPECT_EQ(rt_eng_standin_live_keys(), 0u);
    const std::size_t logFrom = callLog().size();
    EXPECT_EQ(signDigest(key, 32), "");
    EXPECT_THAT(openSslErrorText(), HasSubstr("wrapped session is freed"));
    // The attempt is refused before any call to the token, which matters because the session
    // handle may no longer be open by then.
    EXPECT_TRUE(calls("C_SignInit", logFrom).empty());
    EVP_PKEY_free(key);
    EXPECT_EQ(engine.release().failed, Step::None);
}

// Two threads, each with its own session, engine and wrapped key, overlap their lifetimes: both signatures verify
// and each went to its own session.
TEST_F(RtEngineTokenTest, TwoThreadsWithOverlappingEnginesBothSign) {
    const auto files = makeKey("shared", "gost2012_256", "A");
    const admin::KeyPairHandles pair = root().importKey(0, files.key, "shared", "");
    const auto certificate = readCertificate(files.certificate);
    ASSERT_TRUE(certificate);
    std::atomic<int> created{0};
    std::atomic<int> signedCount{0};
    std::string failures[2];
    std::string signatures[2];
    // PKCS#11 shares the login among an application's sessions on a token, so the fixture's login
    // serves these two as well.
    CK_SESSION_HANDLE sessions[2] = {openSession(), openSession()};
    const auto run = [&](int index) {
        ProductEngine engine;
        const Outcome outcome = engine.create();
        if (outcome.failed != Step::None) {
            failures[index] = "create: " + outcome.text;
            // Counted on failure too, so the other thread does not wait for an engine that will
            // not come.
            ++created;
            return;
        }
        ++created;
        // Both engines are alive before either signs.
        for (int spin = 0; created.load() < 2 && spin < 2000000; ++spin) {
            std::this_thread::yield();
        }
        rt_eng_p11_session* wrapped = rt_eng_p11_session_wrap(&p11(), sessions[index], 0, nullptr);
        // A failed session wrap leads to a null key, and both cases are reported by the same
        // branch.
        EVP_PKEY* key = wrapped ? rt_eng_p11_key_pair_wrap(wrapped, pair.privateKey, pair.publicKey) : nullptr;
        if (key == nullptr) {
            failures[index] = "wrap: " + openSslErrorText();
        } else {
            // Each thread signs a text of its own, so mixed-up signatures would be noticed when
            // the content is printed below.
            const std::string data = "thread " + std::to_string(index);
            Bio in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
            const Cms cms(CMS_sign(certificate.get(), key, nullptr, in.get(), CMS_BINARY | CMS_NOSMIMECAP));
            signatures[index] = cms ? derOf(cms.get()) : "";
            if (!cms) {
                failures[index] = "sign: " + openSslErrorText();
            }
            ++signedCount;
            // The first to finish releases while the other may still sign.
        }
        // Also reached when a wrap failed, with a null session at worst, which the call accepts.
        rt_eng_p11_session_free(wrapped);
        const Outcome released = engine.release();
        if (released.failed != Step::None) {
            failures[index] += "release: " + released.text;
        }
    };
    // The threads use this test's variables by reference, so both are joined before the results
    // are read.
    std::thread first(run, 0);
    std::thread second(run, 1);
    first.join();
    second.join();
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(failures[index], "");
        writeWork("signature", Bytes(signatures[index].begin(), signatures[index].end()));
        // The content is attached and no output file is named, so the verifier prints it and the
        // thread's text can be looked for in its output.
        const auto verified = softtoken_test::openssl(
            {"cms", "-verify", "-inform", "DER", "-in", work("signature").string(), "-binary", "-noverify"}, work("."));
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
        EXPECT_THAT(verified.output, HasSubstr("thread " + std::to_string(index)));
        // The whole log is read, with both threads' calls in it; the session number tells them
        // apart. Exactly one signature per session rules out that both went through the same one.
        const auto signs = calls("C_Sign");
        EXPECT_EQ(std::count_if(signs.begin(), signs.end(),
                                [&](const std::string& line) {
                                    return line.find(sessionArgument(sessions[index])) != std::string::npos;
                                }),
                  1);
        p11().C_CloseSession(sessions[index]);
    }
    EXPECT_EQ(signedCount.load(), 2);
}

}  // namespace
}  // namespace rtengine_test
