// The token signature factory and its creators over the soft token, in-process: the kinds, file names, time-stamp
// steps and XML contexts of the factory; CMS signatures made on the token after the PIN dialog (offscreen) that
// openssl cms -verify accepts; and each refusal with its code, before or after the PIN, leaving no session open and
// no login behind.
#include "soft_token.h"

#include "crypto_select/signature_factory_selection.h"
#include "cryptoki/certificate.h"
#include "cryptoki/hash.h"
#include "cryptoki/signature_factory.h"
#include "cryptoki/xmldsig.h"
#include "xml_dsign/request_signing.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/device.h"
#include "crypto_core/format/records.h"
#include "crypto_core/format/signature.h"
#include "fake_auth_handle.h"
#include "process/crypto_exception.h"
#include "process/cryptoki_exception.h"
#include "shared/constants.h"
#include "shared/file_info.h"
#include "ssl/cadest.h"
#include "ui/pin_dialog.h"

#include <testsupport/error_code.h>
#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>

namespace korvo::plugin::cryptokitest {
namespace {

namespace c = crypto::constant;
namespace fs = boost::filesystem;
using softtoken_test::KeyFiles;
using testsupport::codeOf;

// Puts one neutral token on slot 0 and keeps its device for the tests. sign() drives a whole
// signing with its PIN dialog, and expectNothingLeftOpen() then judges the sessions and logins it
// left.
class TokenSignatureTest : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        // A PIN remembered by an earlier test would let a signing go through without a dialog, and
        // the tests count the dialogs shown.
        ui::fake::clearCache();
        root().addToken(neutralToken(0));
        const auto devices = token.devices();
        ASSERT_FALSE(devices.empty());
        device = *devices.begin();
    }
    void TearDown() override {
        // Cleared again on the way out, because SignaturesThroughTwoModulesTakeTurnsOnTheToken has
        // its PIN remembered.
        ui::fake::clearCache();
        TokenTest::TearDown();
    }

    // The certificate comes from a file and not from the token, so a test can also try to sign
    // with one that the token does not hold.
    boost::shared_ptr<cryptoki::Certificate> certificateOf(const fs::path& file) const {
        return tokenCertificate(device, testsupport::readFile(file));
    }

    // A certificate of the key without any key-usage extension.
    fs::path withoutKeyUsage(const KeyFiles& files) const {
        const fs::path out = work("no-usage.pem");
        const auto made = softtoken_test::openssl(
            {"req", "-new", "-x509", "-key", files.key.string(), "-subj", "/CN=no usage", "-out", out.string()},
            work("."));
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return out;
    }

    // Signs with the creator of that kind on a worker thread; `act` answers each PIN dialog.
    ui::fake::PromptOutcome sign(const std::string& kind, const boost::shared_ptr<crypto::ICertificate>& signer,
                                 const std::string& data, std::string* signature,
                                 const std::function<void(ui::PinDialog&)>& act) {
        // The factory is bound to the device and the request carries nothing but the kind. Both it
        // and the creator are made on the calling thread; an unknown kind would therefore throw
        // here and not show up in the outcome.
        const auto factory = crypto::createSignatureFactory(device, kind);
        crypto::format::Signature request;
        request.type = kind;
        const auto creator = factory->creator(request);
        // The worker's lambda refers to this function's parameters and locals, so promptOnWorker
        // must not return before the worker is done.
        return ui::fake::promptOnWorker(
            [&] {
                // If the creator throws, the assignment below is not reached and the caller's
                // string stays as it was. A null result, in contrast, is turned into an empty
                // string.
                std::istringstream in(data);
                const auto made = (*creator)(signer, in);
                *signature = made ? made->str() : std::string();
                return 0;
            },
            act);
    }

    // The PIN is not to be remembered here, so a later signing shows its dialog again; the test
    // with two modules passes true for that.
    static void answerPin(ui::PinDialog& dialog) { ui::fake::enterPin(dialog, userPin); }

    void expectNothingLeftOpen() const {
        // Without this check a run that opened no session at all would pass the comparison below
        // as 0 == 0.
        EXPECT_GT(calls("C_OpenSession"), 0u);
        EXPECT_EQ(calls("C_OpenSession"), calls("C_CloseSession"));
        if (calls("C_Login") > 0) {
            EXPECT_GE(calls("C_Logout"), 1u) << "a login without a logout";
        }
        // The token's own count of open sessions confirms what the call log says. tokenInfo is not
        // const while this method is, hence the cast.
        EXPECT_EQ(const_cast<TokenSignatureTest*>(this)->tokenInfo(0).ulSessionCount, 0u);
    }

    // Declared before device, and so destroyed after it: the device holds a plain pointer to this
    // module.
    SoftToken token;
    boost::shared_ptr<cryptoki::Device> device;
};

TEST_F(TokenSignatureTest, FactoryKindsFileNamesAndTimeStampSteps) {
    // The kinds are matched exactly: "Attached" and "XMLDSIG" fail by their case alone, and an
    // empty kind gets no default.
    for (const char* unknown : {"Attached", "XMLDSIG", "", "pkcs7"}) {
        EXPECT_EQ(codeOf([&] { crypto::createSignatureFactory(device, unknown); }), 30009) << unknown;
    }
    FileInfo byPath;
    byPath.path = "/docs/report.txt";
    FileInfo inlineOnly;
    inlineOnly.content = "eA==";
    // byPath and inlineOnly are the suffixes expected with and without a file name. For
    // "/docs/report.txt" the CMS kinds add their own after ".txt", while xmldsig puts ".sgn"
    // before it; with inline content there is only the kind's own.
    struct Row {
        const char* kind;
        const char* byPath;
        const char* inlineOnly;
        std::uint32_t flags;
    };
    for (const Row& row : {Row{"attached", ".txt.p7s", ".p7s", 0x101280}, Row{"detached", ".txt.sig", ".sig", 0x101240},
                           Row{"xmldsig", ".sgn.txt", ".sgn", 0}}) {
        SCOPED_TRACE(row.kind);
        const auto factory = crypto::createSignatureFactory(device, row.kind);
        // Checking needs no key: the token's factory verifies with the validator a request without a provider gets.
        crypto::format::VerifySignature verification;
        verification.type = row.kind;
        ASSERT_TRUE(factory->validator) << "a verification through the token would raise";
        const auto checks = factory->validator(verification);
        const auto usual =
            crypto::createSignatureFactory(boost::weak_ptr<Session>(), verification)->validator(verification);
        ASSERT_TRUE(checks && usual);
        // typeid gives the dynamic type for an object but not for a pointer, so the validators are
        // compared through references. Comparing the pointers' types would hold for any two
        // validators.
        const auto& checker = *checks;
        const auto& usualChecker = *usual;
        EXPECT_EQ(typeid(checker), typeid(usualChecker));
        EXPECT_EQ(factory->extension(byPath), row.byPath);
        EXPECT_EQ(factory->extension(inlineOnly), row.inlineOnly);

        crypto::format::Signature request;
        request.attributes.insert({"cn", "utf8string", "x"});
        const auto creator = factory->creator(request);
        // A cast to a reference throws when the creator is of another class, which fails the test
        // without a null check.
        const auto& made = dynamic_cast<const cryptoki::Creator&>(*creator);
        EXPECT_EQ(made.flags, row.flags);
        EXPECT_EQ(made.device, device);
        EXPECT_EQ(made.attributes.size(), 1u);

        request.timestamp.require = "yes";
        EXPECT_FALSE(factory->transformer(request)) << "only true, TRUE and 1 ask for a stamp";
        request.timestamp.require = "TRUE";
        // step owns the object and stamp merely points into it, so step has to live as long as
        // stamp is read. With tsaUrl still empty the default address is used.
        const auto step = factory->transformer(request);
        const auto* stamp = dynamic_cast<const crypto::CadesT*>(step.get());
        ASSERT_NE(stamp, nullptr);
        EXPECT_EQ(stamp->url, constant::defaultTsaUrl);
        EXPECT_EQ(stamp->contentType, "application/timestamp-query");
        EXPECT_EQ(stamp->timeout, 3);
        // For xmldsig the step must be a CadesT and the XML transformer at once; for the two CMS
        // kinds it must not be the XML one.
        EXPECT_EQ(std::string(row.kind) == "xmldsig",
                  dynamic_cast<const ssl::cadest::xmldsig::Transformer*>(step.get()) != nullptr);
        request.timestamp.tsaUrl = "http://127.0.0.1:1/tsp";
        // The temporary step lasts until the end of the statement, long enough for its url to be
        // compared.
        EXPECT_EQ(dynamic_cast<const crypto::CadesT&>(*factory->transformer(request)).url, "http://127.0.0.1:1/tsp");
    }
}

// Each XML type makes its creator with the context of the kinds' table: "gost" and "xades" take nothing of the
// request's XML options, "detached" only its XPaths and reference values, the empty type all of them.
TEST_F(TokenSignatureTest, XmlCreatorsFollowTheXmlType) {
    const auto factory = crypto::createSignatureFactory(device, "xmldsig");
    crypto::format::Signature request;
    // Differs from the exclusive canonicalization that the fixed types use, so the rows show
    // whether the request's own value was taken. addKeyInfo "false" below serves the same end, as
    // the fixed types expect true.
    request.xml.canonicalization = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
    request.xml.referenceNS = "wsu";
    request.xml.referenceURI = "id";
    request.xml.elementToSignXPath = "//body";
    request.xml.signToElementXPath = "//header";
    request.xml.transforms = {"http://www.w3.org/2000/09/xmldsig#enveloped-signature"};
    request.xml.addKeyInfo = "false";
    request.timestamp.require = "1";
    request.attributes.insert({"cn", "utf8string", "x"});
    const std::string exclusive = "http://www.w3.org/2001/10/xml-exc-c14n#";
    const std::string enveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
    const std::string smev = "urn://smev-gov-ru/xmldsig/transform";
    using Made = const crypto::SignatureFactory::Creator*;
    struct Row {
        const char* type;
        // Tells whether the creator is of the class that belongs to the type. The first three rows
        // can ask with dynamic_cast. The last compares typeid, because the other creators also
        // pass as cryptoki::xmldsig::Creator and a cast would accept them too.
        std::function<bool(Made)> is;
        xml::SignatureContext context;
    };
    // Names the fields by position: the last three flags are xades, keyInfo and timestamp, in this
    // order.
    const auto context = [](std::string type, std::string canonicalization, std::string referenceNS,
                            std::string referenceURI, std::string toSign, std::string target,
                            crypto::TransformChain transforms, bool xades, bool keyInfo, bool timestamp) {
        return xml::SignatureContext{std::move(type),
                                     std::move(canonicalization),
                                     std::move(referenceNS),
                                     std::move(referenceURI),
                                     std::move(toSign),
                                     std::move(target),
                                     std::move(transforms),
                                     xades,
                                     keyInfo,
                                     timestamp};
    };
    // The request asks for a stamp with "1", yet "gost" and "detached" expect none. "xades" gives
    // a context of type "detached" with the xades flag set, so type alone does not tell the two
    // apart. "detached" also swaps the request's transforms for its own pair.
    const Row rows[] = {
        {"gost", [](Made m) { return dynamic_cast<const cryptoki::xmldsig::gost::Creator*>(m) != nullptr; },
         context("gost", exclusive, "", "", "", "", {enveloped, exclusive}, false, true, false)},
        {"detached", [](Made m) { return dynamic_cast<const cryptoki::xmldsig::detached::Creator*>(m) != nullptr; },
         context("detached", exclusive, "wsu", "id", "//body", "//header", {exclusive, smev}, false, true, false)},
        {"xades", [](Made m) { return dynamic_cast<const cryptoki::xmldsig::xades::Creator*>(m) != nullptr; },
         context("detached", exclusive, "", "", "", "", {enveloped, exclusive}, true, true, true)},
        // The stamp that the request requires goes into the XAdES frame, which it therefore gets.
        {"", [](Made m) { return typeid(*m) == typeid(cryptoki::xmldsig::Creator); },
         context("", request.xml.canonicalization, "wsu", "id", "//body", "//header", {enveloped}, true, false, true)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // The one field that changes from row to row, so any difference between the contexts comes
        // from the type.
        request.xml.type = row.type;
        const auto creator = factory->creator(request);
        ASSERT_TRUE(row.is(creator.get()));
        const auto& xml = dynamic_cast<const cryptoki::xmldsig::Creator&>(*creator);
        EXPECT_EQ(xml.device, device);
        EXPECT_EQ(xml.flags, 0u);
        EXPECT_EQ(xml.attributes.size(), 1u);
        // A reference into the creator, which stays alive until the end of the round.
        const xml::SignatureContext& made = xml.context();
        EXPECT_EQ(made.type, row.context.type);
        EXPECT_EQ(made.canonicalization, row.context.canonicalization);
        EXPECT_EQ(made.referenceNS, row.context.referenceNS);
        EXPECT_EQ(made.referenceURI, row.context.referenceURI);
        EXPECT_EQ(made.elementToSignXPath, row.context.elementToSignXPath);
        EXPECT_EQ(made.signToElementXPath, row.context.signToElementXPath);
        EXPECT_EQ(made.transforms, row.context.transforms);
        EXPECT_EQ(made.xades, row.context.xades);
        EXPECT_EQ(made.addKeyInfo, row.context.addKeyInfo);
        EXPECT_EQ(made.timestamp, row.context.timestamp);
    }
    // Without a stamp the empty type keeps a plain signature.
    request.xml.type = "";
    // "yes" is not one of the values that ask for a stamp, so the empty type loses both the stamp
    // and the XAdES frame that came with it.
    request.timestamp.require = "yes";
    const auto plain = factory->creator(request);
    EXPECT_FALSE(dynamic_cast<const cryptoki::xmldsig::Creator&>(*plain).context().xades);
    EXPECT_FALSE(dynamic_cast<const cryptoki::xmldsig::Creator&>(*plain).context().timestamp);
    // The XML type is checked when the creator is made, not when the factory is, and its case
    // counts: "Gost" is not "gost".
    for (const char* unknown : {"Gost", "smev3"}) {
        request.xml.type = unknown;
        EXPECT_EQ(codeOf([&] { factory->creator(request); }), 30009) << unknown;
    }
}

TEST_F(TokenSignatureTest, CmsOnTheTokenVerifiesWithOpenssl) {
    const KeyFiles files = makeKey("signer", "gost2012_256", "A");
    // The key pair and the certificate share the ID "signer".
    root().importKey(0, files.key, "signer", "");
    root().importCertificate(0, files.certificate, "signer", "");
    // A public key without a value comes first on the token: it matches no certificate.
    root().addObject(0, {"CKA_CLASS=ulong:2", "CKA_TOKEN=true", "CKA_ID=valueless"});
    // The newline and the non-ASCII text would show a conversion to text mode on the way, which is
    // why openssl is called with -binary and the output is compared byte for byte.
    const std::string data = "Договор № 12\n" + std::string(10000, 'x');
    writeWork("data", softtoken_test::Bytes(data.begin(), data.end()));
    for (const std::string kind : {"attached", "detached"}) {
        SCOPED_TRACE(kind);
        std::string signature;
        // The second kind has its own dialog, since answerPin does not have the PIN remembered:
        // one per signature.
        const auto outcome = sign(kind, certificateOf(files.certificate), data, &signature, answerPin);
        ASSERT_FALSE(outcome.error) << outcome.errorCode();
        EXPECT_EQ(outcome.dialogsShown, 1);
        writeWork(kind + ".p7s", softtoken_test::Bytes(signature.begin(), signature.end()));
        // The signer's certificate is its own trust anchor, and -purpose any lifts openssl's
        // default demand that it be meant for S/MIME signing.
        std::vector<std::string> args = {"cms",
                                         "-verify",
                                         "-inform",
                                         "DER",
                                         "-in",
                                         work(kind + ".p7s").string(),
                                         "-CAfile",
                                         files.certificate.string(),
                                         "-purpose",
                                         "any",
                                         "-binary",
                                         "-out",
                                         work(kind + ".out").string()};
        // A detached signature does not contain the data, so openssl needs the file to check
        // against. In both kinds it writes the verified content out, and that must equal the data.
        if (kind == "detached") {
            args.insert(args.end(), {"-content", work("data").string()});
        }
        const auto verified = softtoken_test::openssl(args, work("."));
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
        EXPECT_EQ(testsupport::readFile(work(kind + ".out")), data);
        // The token signs once, then the creator logs out and closes its session.
        const auto lines = callLog();
        // Collects the three functions of interest in call order. The log still holds the calls of
        // the first kind when the second is checked, so the last three entries are compared and
        // not the whole list.
        std::vector<std::string> tail;
        for (const auto& line : lines) {
            for (const char* function : {" C_Sign ", " C_Logout ", " C_CloseSession "}) {
                if (line.find(function) != std::string::npos) {
                    tail.push_back(function);
                }
            }
        }
        // Stepping back three from the end of a shorter vector would be undefined, hence an
        // assertion and not an expectation.
        ASSERT_GE(tail.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(tail.end() - 3, tail.end()),
                  (std::vector<std::string>{" C_Sign ", " C_Logout ", " C_CloseSession "}));
    }
    expectNothingLeftOpen();
}

TEST_F(TokenSignatureTest, RefusalsHaveTheirCodesAndLeaveNothingOpen) {
    const KeyFiles files = makeKey("signer", "gost2012_256", "A");
    const KeyFiles other = makeKey("other", "gost2012_256", "A");
    const fs::path rsa = work("rsa.pem");
    // The certificate is given the digital-signature usage so that its algorithm is what gets
    // refused. It is not on the token either, yet 30021 and not 30019 is expected: the algorithm
    // is judged before the token is searched.
    ASSERT_EQ(
        softtoken_test::openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", work("rsa.key").string(),
                                 "-subj", "/CN=rsa", "-addext", "keyUsage=digitalSignature", "-out", rsa.string()},
                                work("."))
            .exitCode,
        0);
    struct Row {
        const char* name;
        std::function<fs::path()> arrange;  // what the token holds; the certificate to sign with
        int code;
        bool pin;  // whether the PIN is asked before the refusal
    };
    // The first three rows are refused from the certificate and the token's certificates alone,
    // without a dialog. The rest differ in the keys found after the PIN: no public key gives
    // 30002, one that does not match gives 30005, a matching one whose private key is gone gives
    // 30001. The last row has all it needs and fails by the cancelled dialog.
    const Row rows[] = {
        {"a certificate not on the token", [&] { return files.certificate; }, 30019, false},
        {"no digital-signature key usage",
         [&] {
             const fs::path plain = withoutKeyUsage(files);
             root().importCertificate(0, plain, "signer", "");
             return plain;
         },
         30029, false},
        {"an algorithm the system does not sign with", [&] { return rsa; }, 30021, false},
        {"no public key on the token",
         [&] {
             root().importCertificate(0, files.certificate, "signer", "");
             return files.certificate;
         },
         30002, true},
        {"another key pair only",
         [&] {
             root().importKey(0, other.key, "other", "");
             root().importCertificate(0, files.certificate, "signer", "");
             return files.certificate;
         },
         30005, true},
        {"the public key without its private key",
         [&] {
             const auto pair = root().importKey(0, files.key, "signer", "");
             root().deleteObject(0, pair.privateKey);
             root().importCertificate(0, files.certificate, "signer", "");
             return files.certificate;
         },
         30001, true},
        {"the PIN dialog cancelled",
         [&] {
             root().importKey(0, files.key, "signer", "");
             root().importCertificate(0, files.certificate, "signer", "");
             return files.certificate;
         },
         20003, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The token is set up again for each row, so keys and certificates of the row before
        // cannot satisfy this one.
        root().reset();
        root().addToken(neutralToken(0));
        token.setCache(false, true);
        const auto devices = token.devices();
        ASSERT_FALSE(devices.empty());
        // Read again after the reset, since sign() and certificateOf() use this member and it
        // would otherwise still be the device of the previous round.
        device = *devices.begin();
        const fs::path signer = row.arrange();
        // expectNothingLeftOpen counts calls from this log, so it has to be on before the signing
        // starts.
        root().setCallLog(true);
        std::string signature;
        // 20003 marks the single row in which the user cancels; the others get the right PIN, so a
        // refusal there cannot come from the login.
        const bool cancel = row.code == 20003;
        const auto outcome =
            sign("detached", certificateOf(signer), "data", &signature, [cancel](ui::PinDialog& dialog) {
                if (cancel) {
                    ui::fake::button(dialog, "cancelButton")->click();
                } else {
                    answerPin(dialog);
                }
            });
        EXPECT_EQ(outcome.errorCode(), row.code);
        EXPECT_EQ(outcome.dialogsShown, row.pin ? 1 : 0);
        // The string is assigned only after the creator returns, so it is still empty when the
        // creator threw.
        EXPECT_TRUE(signature.empty());
        expectNothingLeftOpen();
    }

    // A refusal of the token itself is its own error, and the session is closed all the same.
    root().reset();
    root().addToken(neutralToken(0));
    token.setCache(false, true);
    device = *token.devices().begin();
    root().importKey(0, files.key, "signer", "");
    root().importCertificate(0, files.certificate, "signer", "");
    root().setCallLog(true);
    // The token holds a matching key and certificate, so the fault alone can cause the failure. It
    // hits the object search that comes before the dialog, which is why no dialog is expected
    // below.
    root().addFault("C_FindObjectsInit rv=0x30");
    std::string signature;
    const auto refused = sign("detached", certificateOf(files.certificate), "data", &signature, answerPin);
    // An assertion, because rethrowing a null exception pointer is undefined.
    ASSERT_TRUE(refused.error);
    EXPECT_THROW(std::rethrow_exception(refused.error), cryptoki::exception::CryptokiException);
    EXPECT_EQ(refused.dialogsShown, 0);
    expectNothingLeftOpen();
}

// Two token modules over one library reach one token: CMS signatures through one module's device and raw signatures
// (as an XML signature makes them) through the other's take turns on the token, so that one's logout never ends the
// other's login in the middle of its signing.
TEST_F(TokenSignatureTest, SignaturesThroughTwoModulesTakeTurnsOnTheToken) {
    const KeyFiles files = makeKey("signer", "gost2012_256", "A");
    root().importKey(0, files.key, "signer", "");
    root().importCertificate(0, files.certificate, "signer", "");
    // A module of its own over the same soft token, so a lock kept inside one module object would
    // not be enough to order the signings.
    SoftToken otherModule;
    const auto otherDevices = otherModule.devices();
    ASSERT_EQ(otherDevices.size(), 1u);
    const auto otherDevice = *otherDevices.begin();
    // The PIN typed once and remembered, so that the signings below ask nobody.
    std::string first;
    // The third argument of enterPin asks to remember the PIN. It is typed through the first
    // module's device, but the raw signatures through the other module rely on it as well.
    ASSERT_FALSE(sign("attached", certificateOf(files.certificate), "data", &first, [](ui::PinDialog& dialog) {
                     ui::fake::enterPin(dialog, userPin, true);
                 }).error);
    // Each signature holds its login for a while, and both kinds start together.
    root().addFault("C_Sign count=0 delay=60");

    std::mutex failuresMutex;
    std::vector<std::string> failures;
    // An exception that left a std::thread would end the process, so each failure is caught here
    // and noted as text. Both threads add to the list, hence the mutex.
    const auto attempt = [&](const std::string& what, const std::function<void()>& signing) {
        try {
            signing();
        } catch (const std::exception& e) {
            const std::lock_guard<std::mutex> lock(failuresMutex);
            failures.push_back(what + ": " + e.what());
        }
    };
    const auto factory = crypto::createSignatureFactory(device, "attached");
    // One creator serves all four CMS signatures of its thread, so it must be reusable; the raw
    // signatures get a new hash each time.
    const auto cmsCreator = factory->creator(crypto::format::Signature());
    // Bound to the other module's device, which is what sends the raw signatures through that
    // module.
    const auto rawSigner = tokenCertificate(otherDevice, testsupport::readFile(files.certificate));
    // The threads run inside promptOnWorker so that a dialog shown against expectation is met by
    // the handler below.
    const auto outcome = ui::fake::promptOnWorker(
        [&] {
            std::vector<std::thread> kinds;
            kinds.emplace_back([&] {
                for (int i = 0; i < 4; ++i) {
                    attempt("cms", [&] {
                        std::istringstream in("data");
                        const auto made = (*cmsCreator)(certificateOf(files.certificate), in);
                        if (!made || made->str().empty()) {
                            throw std::runtime_error("no signature");
                        }
                    });
                }
            });
            kinds.emplace_back([&] {
                for (int i = 0; i < 4; ++i) {
                    attempt("raw", [&] {
                        // The digest is made first and sign() then works on it, so create has to
                        // come before sign on the same hash.
                        const auto hash = rawSigner->provider(true)->hash(rawSigner, "1.2.643.7.1.1.2.2");
                        std::istringstream in("data");
                        hash->create(in);
                        // A GOST R 34.10-2012 signature with a 256-bit key is two numbers of 32
                        // bytes, 64 in all. An empty result would mean that nothing was signed.
                        if (hash->sign().size() != 64) {
                            throw std::runtime_error("no signature");
                        }
                    });
                }
            });
            // Joined before the lambda returns: the threads use its surroundings by reference, and
            // the list of failures is read below without the mutex.
            for (auto& kind : kinds) {
                kind.join();
            }
            return 0;
        },
        [](ui::PinDialog& dialog) {
            ADD_FAILURE() << "no dialog expected";
            // Closes the unexpected dialog, so that the signing that waits for it fails instead of
            // hanging.
            dialog.reject();
        });
    EXPECT_FALSE(outcome.error);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
    // No session logs in while another is logged in.
    std::string loggedIn;
    // Replays the log in order and remembers the session that is logged in; a further login before
    // its logout is an overlap of the two modules.
    for (const auto& line : callLog()) {
        const auto field = [&line](const std::string& name) {
            const auto at = line.find(" " + name + "=");
            // Returns the field with its name: from " session=7 " it takes "session=7". For the
            // last field of a line find gives npos, the length becomes larger than the rest, and
            // substr stops at the end.
            return at == std::string::npos ? std::string() : line.substr(at + 1, line.find(' ', at + 1) - at - 1);
        };
        if (line.find(" C_Login ") != std::string::npos) {
            EXPECT_EQ(loggedIn, "") << "a login while " << loggedIn << " is logged in: " << line;
            // A login that the token refused does not count, as it leaves nobody logged in.
            if (line.find("-> 0x0") != std::string::npos) {
                loggedIn = field("session");
            }
        } else if (line.find(" C_Logout ") != std::string::npos && field("session") == loggedIn) {
            // A logout by another session leaves the record alone, so it cannot hide a later
            // overlap.
            loggedIn.clear();
        }
    }
    expectNothingLeftOpen();
}

}  // namespace
}  // namespace korvo::plugin::cryptokitest
