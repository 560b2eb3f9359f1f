// The CryptoAPI signature factory and the choice of a back end's factory, against the stand-in: signatures made
// through the factory are judged by openssl cms -verify with the GOST engine, time stamps of the loopback authority
// by openssl ts -verify, and the factory's validator by changed bytes and other signers.
#include "signing_fixture.h"

#include "crypto_core/format/records.h"
#include "crypto_core/format/signature.h"
#include "crypto_select/signature_factory_selection.h"
#include "process/crypto_exception.h"
#include "shared/file_info.h"
#include "ssl/cadest.h"
#include "wincrypt/signature_factory.h"

#include "testsupport/error_code.h"

#include <testsupport/cms_time_stamp.h>
#include <testsupport/time_stamp_authority.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace korvo::plugin::wincrypt_test {
namespace {

using crypto::createSignatureFactory;
using crypto::SignatureFactory;

using testsupport::codeOf;

// The CryptoAPI back end's factory for the kind as the chooser hands it out for a request without a provider text:
// CAdES-T by the OpenSSL back end, certificates loaded through the catalogue.
std::unique_ptr<SignatureFactory> cryptoApiFactory(const std::string& kind) {
    crypto::format::Signature request;
    request.type = kind;
    // The session pointer is empty, so a request that names no provider must be answered without a
    // session. For an unknown kind this call throws, and the caller's codeOf sees the error before
    // the cast below runs.
    auto factory = crypto::createSignatureFactory(boost::weak_ptr<Session>(), request);
    EXPECT_TRUE(dynamic_cast<const wincrypt::SignatureFactory*>(factory.get()) != nullptr);
    return factory;
}

// Leaves the time-stamp fields as the request type sets them, which the tests rely on to mean that
// no stamp is asked for. The default empty provider selects the CryptoAPI factory.
crypto::format::Signature signing(const std::string& type, const std::string& provider = {}) {
    crypto::format::Signature request;
    request.type = type;
    request.provider = provider;
    return request;
}

// Only the path is filled in. The extension checks work on its text, so the tests pass paths they
// never create.
FileInfo named(const std::string& path) {
    FileInfo file;
    file.path = path;
    return file;
}

// Adds a signer whose certificate may sign, and two helpers that run a factory's creator and
// validator over strings, so that each test deals in whole messages rather than streams.
class SignatureFactoryTest : public SigningFixture {
protected:
    // A certificate whose key usage allows digital signatures.
    boost::shared_ptr<wincrypt::Certificate> signer(const std::string& name) {
        // The first 80 is the provider type, the second the key-usage bits. The leading space
        // matters: issue() appends this text directly after the subject in its command.
        return issue(name, "1", "80", " key-usage=80");
    }

    // Signs content in one go. The creator is a temporary that lives until the end of the full
    // expression, and str() returns a copy, so nothing returned depends on it. Errors pass through
    // to the caller's codeOf.
    static std::string create(const SignatureFactory& factory, const crypto::format::Signature& request,
                              const boost::shared_ptr<crypto::ICertificate>& certificate, const std::string& content) {
        std::istringstream in(content);
        return (*factory.creator(request))(certificate, in)->str();
    }

    // A null certificate accepts whichever signer the message names. A null content means an
    // attached message, whose document travels inside it. The streams are made anew for each call,
    // so one signature can be judged many times.
    static bool valid(const SignatureFactory& factory, const std::string& type,
                      const boost::shared_ptr<crypto::ICertificate>& certificate, const std::string& signature,
                      const std::string* content) {
        crypto::format::VerifySignature request;
        request.type = type;
        std::istringstream message(signature);
        // Built even for attached messages so that it outlives the call below. Its address is
        // passed on only when there is content, so an attached message gets a null stream, not an
        // empty document.
        std::istringstream data(content ? *content : std::string());
        return (*factory.validator(request))(certificate, message, content ? &data : nullptr);
    }
};

TEST_F(SignatureFactoryTest, KindsAreExactAndDecideFlagsExtensionsAndTimeStamps) {
    // The first two differ from valid kinds only in case, which shows that the match is
    // case-sensitive. The empty kind has no default either.
    for (const char* kind : {"Attached", "DETACHED", "", "xml", "cms"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(codeOf([&] { cryptoApiFactory(kind); }), 30009);
    }

    // The attached and detached kinds append to the file's own extension, while xmldsig puts its
    // mark in front: report.pdf gives .pdf.p7s, .pdf.sig and .sgn.pdf. The flags of the xmldsig
    // row are not compared, because the loop leaves that row early.
    const struct {
        const char* kind;
        unsigned long flags;
        const char* pdf;        // extension for report.pdf
        const char* bare;       // for a file without an extension
        const char* dottedDir;  // for a file without an extension in a folder with a dot
    } kinds[] = {
        {"attached", 0, ".pdf.p7s", ".p7s", ".p7s"},
        {"detached", CMSG_DETACHED_FLAG, ".pdf.sig", ".sig", ".sig"},
        {"xmldsig", 0, ".sgn.pdf", ".sgn", ".sgn"},
    };
    for (const auto& row : kinds) {
        SCOPED_TRACE(row.kind);
        const auto made = cryptoApiFactory(row.kind);
        const SignatureFactory& factory = *made;
        EXPECT_EQ(factory.extension(named("/tmp/report.pdf")), row.pdf);
        EXPECT_EQ(factory.extension(named("/tmp/README")), row.bare);
        // The last dot of this path belongs to the folder v1.2. Searching the whole path for it
        // would take ".2/README" for the extension.
        EXPECT_EQ(factory.extension(named("/tmp/v1.2/README")), row.dottedDir);

        // This one request is changed step by step through the rest of the iteration, so the order
        // of the checks matters.
        auto request = signing(row.kind);
        request.attributes.insert({"cn", "utf8string", "x"});
        // No transformer is a null pointer, not an error. It is the same whether the time-stamp
        // requirement was left alone or says "false".
        EXPECT_FALSE(factory.transformer(request)) << "no time stamp asked for";
        request.timestamp.require = "false";
        EXPECT_FALSE(factory.transformer(request));

        if (std::string(row.kind) == "xmldsig") {
            // Its creators, transformer and validator: xmldsig_test.cpp.
            continue;
        }
        const auto creator = factory.creator(request);
        // The cast pointer is borrowed from creator, which has to stay alive while the flags and
        // attributes are read.
        const auto* binary = dynamic_cast<const wincrypt::binary::Creator*>(creator.get());
        ASSERT_NE(binary, nullptr);
        EXPECT_EQ(binary->flags, row.flags);
        ASSERT_EQ(binary->attributes.size(), 1u);
        // The attribute was given by the short name cn; the creator already holds it resolved to
        // its object identifier.
        EXPECT_EQ(binary->attributes[0].oid, "2.5.4.3");
        EXPECT_TRUE(dynamic_cast<const wincrypt::binary::Validator*>(factory.validator({}).get()));

        // Unlike the kind, this text is accepted in either case, and "1" counts as true.
        for (const char* require : {"true", "TRUE", "1"}) {
            request.timestamp.require = require;
            // An empty address makes the transformer fall back to the default authority, which the
            // check of url below relies on.
            request.timestamp.tsaUrl.clear();
            const auto transformer = factory.transformer(request);
            const auto* cadesT = dynamic_cast<const ssl::cadest::binary::Transformer*>(transformer.get());
            ASSERT_NE(cadesT, nullptr) << require;
            EXPECT_EQ(cadesT->url, constant::defaultTsaUrl);
            EXPECT_EQ(cadesT->contentType, "application/timestamp-query");
            EXPECT_EQ(cadesT->timeout, 3);
        }
        // The requirement still holds "1" from the last pass of the loop, so a transformer is made
        // here with the address taken as given.
        request.timestamp.tsaUrl = "https://tsa.example/stamp";
        const auto transformer = factory.transformer(request);
        EXPECT_EQ(dynamic_cast<const crypto::CadesT&>(*transformer).url, "https://tsa.example/stamp");

        // A request attribute that cannot be used fails before anything is signed.
        request.attributes = {{"cn", "no such type", "x"}};
        // The name cn was accepted above, so the unknown value type alone causes the error. It
        // comes from making the creator, before a certificate or a document is given.
        EXPECT_EQ(codeOf([&] { factory.creator(request); }), 30050);
    }
}

// Each message is judged twice, by openssl and by the factory's own validator, so that a mistake
// shared by the creator and the validator would still show.
TEST_F(SignatureFactoryTest, SignaturesOpenSslAcceptsAndTheValidatorJudges) {
    const auto certificate = signer("Signer");
    const auto other = signer("Other");
    const std::string content = std::string(5000, 'a') + "the document's last line\n";
    writeWork("content.bin", capi_test::toBytes(content));
    std::string changed = content;
    // Flips one bit inside the run of 5000 letters. The length stays the same, so only the digest
    // can give the change away.
    changed[4096] ^= 0x01;

    for (const std::string kind : {"attached", "detached"}) {
        SCOPED_TRACE(kind);
        const bool detached = kind == "detached";
        const auto made = cryptoApiFactory(kind);
        const SignatureFactory& factory = *made;
        auto request = signing(kind);
        request.attributes.insert({"1.2.3.4.5.1", "utf8string", "Договор №5"});
        const std::string signature = create(factory, request, certificate, content);
        writeWork(kind + ".p7s", capi_test::toBytes(signature));
        // For a detached message openssl needs the document from the work folder; for an attached
        // one it takes it out of the message. In both cases it writes the content back, which is
        // compared whole.
        EXPECT_EQ(verified(kind + ".p7s", detached ? "content.bin" : ""), content);
        // openssl has no name for this identifier and prints it in dotted form after a colon,
        // which is the text searched for.
        const capi_test::ToolRun shown = openssl({"asn1parse", "-inform", "DER", "-in", kind + ".p7s"});
        EXPECT_NE(shown.out.find(":1.2.3.4.5.1"), std::string::npos) << "the request's attribute is signed";
        // Bytes 4000 to 4063 are all the letter a. Such a run must appear in the attached message
        // and be absent from the detached one.
        EXPECT_EQ(signature.find(content.substr(4000, 64)) != std::string::npos, !detached);

        EXPECT_TRUE(valid(factory, kind, nullptr, signature, detached ? &content : nullptr));
        EXPECT_TRUE(valid(factory, kind, certificate, signature, detached ? &content : nullptr));
        // A signature by any other signer than the named certificate is not valid.
        EXPECT_FALSE(valid(factory, kind, other, signature, detached ? &content : nullptr));
        if (detached) {
            // The message is intact and only the document differs. The validator must answer false
            // here; an exception would fail the test.
            EXPECT_FALSE(valid(factory, kind, certificate, signature, &changed));
        } else {
            std::string altered = signature;
            // The 16 bytes sought are all the letter a, so find stops at the first such run in the
            // message, not necessarily at document offset 4090. Offset 6 is still inside that run,
            // so the flip changes content and leaves the encoding's lengths alone.
            const auto at = altered.find(content.substr(4090, 16));
            ASSERT_NE(at, std::string::npos);
            altered[at + 6] ^= 0x01;
            EXPECT_FALSE(valid(factory, kind, certificate, altered, nullptr));
        }
    }
}

TEST_F(SignatureFactoryTest, CertificateLoaderPrefersTheInstalledCopy) {
    const auto certificate = signer("Loaded");
    // The installed copy is linked to the container that signer() has just created under the same
    // name. The provider name contains spaces, which also separate the fields of the command, so
    // it goes through encoded().
    controlOk("store.add store=my link-type=80 link-provider=" + encoded("Crypto-Pro GOST R 34.10-2012 KC1 CSP") +
                  " link-container=Loaded link-keyspec=1",
              certificate->raw());
    // The file holds nothing but the certificate's bytes. A container known after loading can
    // therefore come only from the installed copy.
    const FileInfo file({}, writeWork("loaded.cer", capi_test::toBytes(certificate->raw())).string());
    const FileInfo empty({}, writeWork("empty.cer", {}).string());
    for (const char* kind : {"attached", "detached", "xmldsig"}) {
        SCOPED_TRACE(kind);
        const auto made = cryptoApiFactory(kind);
        const SignatureFactory& factory = *made;
        // Naming no certificate gives a null pointer, whereas naming a file with nothing in it is
        // an error, checked at the end of the loop.
        EXPECT_FALSE(factory.certificate(FileInfo(), "")) << "a record that names nothing";
        const auto loaded = factory.certificate(file, "");
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->raw(), certificate->raw());
        EXPECT_TRUE(loaded->container()) << "the copy in my knows its container";
        EXPECT_EQ(codeOf([&] { factory.certificate(empty, ""); }), 30014);
    }
}

// A missing key-usage extension is refused just like one that lacks the needed bit. The creator is
// made without the certificate, so the refusal comes when it is called to sign.
TEST_F(SignatureFactoryTest, CertificatesThatMayNotSign) {
    // No key-usage extension, and one without the digital-signature bit.
    const boost::shared_ptr<crypto::ICertificate> certificates[] = {issue("NoUsage"),
                                                                    issue("Encipher", "1", "80", " key-usage=20")};
    const auto made = cryptoApiFactory("attached");
    const SignatureFactory& factory = *made;
    for (const auto& certificate : certificates) {
        SCOPED_TRACE(certificate->subject());
        EXPECT_EQ(codeOf([&] { create(factory, signing("attached"), certificate, "data"); }), 30029);
    }
}

TEST_F(SignatureFactoryTest, FailedSigningHandsOutNothing) {
    const auto certificate = signer("Failing");
    const auto made = cryptoApiFactory("detached");
    const SignatureFactory& factory = *made;
    // Every attempt (the first and the retry with the signature key) fails halfway through the message.
    controlOk("fail CryptMsgUpdate error=0x80090020 count=always");
    // Declared outside the lambda so that it can be inspected afterwards. When the creator throws,
    // the assignment never happens and the pointer stays null.
    std::unique_ptr<std::stringstream> result;
    const int code = codeOf([&] {
        std::istringstream in(std::string(10000, 'x'));
        result = (*factory.creator(signing("detached")))(certificate, in);
    });
    EXPECT_NE(code, 0);
    EXPECT_FALSE(result);
    // The rule was set to fail always, so without this the signing below would fail too. That
    // signing uses the same factory and certificate, to show that the failure left neither
    // unusable.
    controlOk("fail.clear");
    EXPECT_FALSE(create(factory, signing("detached"), certificate, "data").empty());
}

// The signature is made first and the transformer then exchanges it for a stamped one, so the test
// checks three things: the signature still verifies, the token verifies against the authority, and
// the validator accepts the result.
TEST_F(SignatureFactoryTest, CadesTThroughTheLoopbackAuthority) {
    const auto certificate = signer("Stamped");
    testsupport::TimeStampAuthority tsa;
    const std::string content = "a document to be signed and stamped\n";
    writeWork("content.bin", capi_test::toBytes(content));

    for (const std::string kind : {"attached", "detached"}) {
        SCOPED_TRACE(kind);
        const auto made = cryptoApiFactory(kind);
        const SignatureFactory& factory = *made;
        auto request = signing(kind);
        request.timestamp.require = "true";
        request.timestamp.tsaUrl = tsa.url();
        const auto creator = factory.creator(request);
        const auto transformer = factory.transformer(request);
        ASSERT_TRUE(transformer);

        std::istringstream in(content);
        const auto signature = (*creator)(certificate, in);
        const std::string stamped = (*transformer)(*creator, *signature)->str();
        writeWork(kind + ".p7s", capi_test::toBytes(stamped));
        // The token is added to the unsigned attributes, so the signer's signature must still
        // verify after stamping.
        EXPECT_EQ(verified(kind + ".p7s", kind == "detached" ? "content.bin" : ""), content);

        // Stops the test when there is no token, so that the openssl check below is not run on an
        // unstamped message.
        ASSERT_FALSE(testsupport::cmsTimeStamp(stamped).token.empty()) << "the first signer carries the token";
        const testsupport::OpensslRun checked =
            testsupport::verifyTimeStamp(stamped, tsa.caCertificateFile(), work(kind));
        EXPECT_EQ(checked.exitCode, 0) << checked.output;
        EXPECT_NE(checked.output.find("Verification: OK"), std::string::npos) << checked.output;

        const std::string* data = kind == "detached" ? &content : nullptr;
        EXPECT_TRUE(valid(factory, kind, certificate, stamped, data));
    }

    // An authority that refuses: the error, and no signature that looks stamped.
    tsa.setMode(testsupport::TimeStampAuthority::Mode::status);
    // Status 2 is the rejection answer of the time-stamp protocol: the authority replies, but its
    // reply carries no token.
    tsa.setPkiStatus(2);
    const auto made = cryptoApiFactory("attached");
    const SignatureFactory& factory = *made;
    auto request = signing("attached");
    request.timestamp.require = "true";
    request.timestamp.tsaUrl = tsa.url();
    std::istringstream in(content);
    const auto creator = factory.creator(request);
    // Signing stays outside codeOf, since it must succeed even though the authority refuses. Only
    // the stamping below may fail.
    const auto signature = (*creator)(certificate, in);
    std::unique_ptr<std::stringstream> stamped;
    EXPECT_EQ(codeOf([&] { stamped = (*factory.transformer(request))(*creator, *signature); }), 20016);
    EXPECT_FALSE(stamped);
}

// Each row is tried with a signing request and with a verification request, because both overloads
// must choose the same factory or fail with the same code.
TEST_F(SignatureFactoryTest, SelectionByProviderText) {
    const boost::weak_ptr<Session> session = Session::instance();
    const auto isCryptoApi = [](const std::unique_ptr<SignatureFactory>& factory) {
        return dynamic_cast<const wincrypt::SignatureFactory*>(factory.get()) != nullptr;
    };
    // The lower-case and upper-case rows show that provider text, unlike the kind, is matched
    // without regard to case. An unknown provider gives 30004 and an unknown kind 30009.
    const struct {
        const char* provider;
        const char* type;
        int code;  // 0: the CryptoAPI factory
    } rows[] = {
        {"", "detached", 0},
        {"crypto-pro gost r 34.10-2012", "attached", 0},
        {"CRYPTO-PRO GOST R 34.10-2012 STRONG CRYPTOGRAPHIC SERVICE PROVIDER", "xmldsig", 0},
        // The provider's name inside the text counts as well.
        {"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider, version 5", "attached", 0},
        // A CSP of the library that no row of the provider table names.
        {"stand-in rsa test provider", "detached", 0},
        {"no such provider", "attached", 30004},
        {"Rutoken ECP 0A1B2C3D", "detached", 30004},
        {"", "Attached", 30009},
        {"crypto-pro", "", 30009},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.provider) + " / " + row.type);
        std::unique_ptr<SignatureFactory> bySigning;
        EXPECT_EQ(codeOf([&] { bySigning = createSignatureFactory(session, signing(row.type, row.provider)); }),
                  row.code);
        crypto::format::VerifySignature verification;
        verification.provider = row.provider;
        verification.type = row.type;
        std::unique_ptr<SignatureFactory> byVerification;
        EXPECT_EQ(codeOf([&] { byVerification = createSignatureFactory(session, verification); }), row.code);
        // In the failing rows both pointers are still null, so the factories may be used only when
        // a code of 0 was expected.
        if (row.code == 0) {
            EXPECT_TRUE(isCryptoApi(bySigning));
            EXPECT_TRUE(isCryptoApi(byVerification));
            // The kind travels unchanged: the extension tells it.
            EXPECT_EQ(bySigning->extension(named("a.txt")), byVerification->extension(named("a.txt")));
        }
    }
    // The loop only compares the two factories with each other, so this fixes one actual value:
    // a.txt signed detached gets .txt.sig.
    EXPECT_EQ(createSignatureFactory(session, signing("detached"))->extension(named("a.txt")), ".txt.sig");
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
