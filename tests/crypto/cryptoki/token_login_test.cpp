// The token PIN prompt over the soft token, on the offscreen platform, run once per edition: the handle's states and
// texts, and certificates installed and deleted after a PIN typed into the real dialog. The token's call log judges
// what reached it (no PIN bytes, logout before close), pkcs11-tool what it holds afterwards.
#include "soft_token.h"

#include "crypto_select/token_auth_handle.h"

#include "crypto_core/device.h"
#include "cryptoki/certificate.h"
#include "cryptoki/csr_creator.h"
#include "cryptoki/provider.h"
#include "cryptoki/tools.h"

#include "crypto_core/csr_creator_params.h"
#include "crypto_core/i_hash.h"
#include "fake_auth_handle.h"
#include "process/crypto_exception.h"
#include "session/session.h"
#include "shared/cache.h"
#include "shared/converter.h"
#include "ui/gui_registry.h"
#include "ui/pin_dialog.h"

#include <QPushButton>

#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <boost/optional/optional_io.hpp>
#include <sstream>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace korvo::plugin::cryptokitest {
namespace {

using crypto::TokenAuthHandle;
using softtoken_test::KeyFiles;
using softtoken_test::p11;
using Bits = std::bitset<8>;

const std::wstring mainOpening = L"<html style='color: #CF1818;'>";
const std::wstring secondOpening = L"<html style='color: #E11432;'>";
// Only the beginning of the image is fixed here. Tests compare what stands before and after the
// image data, so the picture itself can change freely.
const std::wstring icon = L"<img style='float: left;' src='data:image/png;base64,";

bool secondEdition() {
    const char* edition = std::getenv("KORVO_TEST_EDITION");
    // An unset variable means the first edition. The null check has to come first, since a
    // std::string cannot be built from a null pointer.
    return edition != nullptr && std::string(edition) == "tavrin.plugin";
}

class TokenLoginTest : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        // Remembered PINs live in the session of the whole process. One left over from another
        // test would keep the dialog from showing, so the cache is emptied both before and after
        // each test.
        ui::fake::clearCache();
    }
    void TearDown() override {
        ui::fake::clearCache();
        TokenTest::TearDown();
    }

    boost::shared_ptr<cryptoki::Device> device() {
        const auto devices = token.devices();
        // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. An
        // empty listing therefore records a failure and hands the caller a null device. With
        // several tokens the result is the first in set order, not the one in the lowest slot.
        EXPECT_FALSE(devices.empty());
        return devices.empty() ? nullptr : *devices.begin();
    }

    boost::shared_ptr<cryptoki::Certificate> certificate(const std::string& name) {
        const KeyFiles files = makeKey(name, "gost2012_256", "A");
        // The certificate is tied to the device but not written to the token, so a test that needs
        // it there has to install or import it.
        return tokenCertificate(device(), testsupport::readFile(files.certificate));
    }

    // The calls that reached the token, from the first of that function on.
    std::vector<std::string> callsFrom(const std::string& function) const {
        const auto lines = callLog();
        // Finds the earliest call in the whole log, not the latest. Without a match the result is
        // empty, so callers check its size before they index it.
        auto first = std::find_if(lines.begin(), lines.end(), [&function](const std::string& line) {
            return line.find(" " + function + " ") != std::string::npos;
        });
        return std::vector<std::string>(first, lines.end());
    }

    // Every session opened was closed, and every login ended by a logout.
    void expectNothingLeftOpen() const {
        // Sessions a test opens through the library itself are counted too, so it has to close
        // them before calling this.
        EXPECT_EQ(calls("C_OpenSession"), calls("C_CloseSession"));
        if (calls("C_Login") > 0) {
            EXPECT_GE(calls("C_Logout"), 1u);
        }
        // The session count comes from the library and checks the log's tally independently. It is
        // asked of slot 0, so a token must be there. The cast is needed because tokenInfo is
        // called from a const method.
        const auto info = const_cast<TokenLoginTest*>(this)->tokenInfo(0);
        EXPECT_EQ(info.ulSessionCount, 0u);
    }

    // No test here calls initialize, so no watch follows the slots. Tests that change the tokens
    // after a listing call setCache(true, true) before they list again.
    SoftToken token;
};

TEST_F(TokenLoginTest, ErrorTextsOfBothEditions) {
    const std::wstring mainLast = L" Неверный ПИН. Осталась последняя попытка ввода ПИНа</html>";
    const std::wstring mainLocked = L" Токен заблокирован. Обратитесь к администратору</html>";
    // Bits without a text of their own: 0xD3 is 1, 2, 0x10, 0x40 and 0x80 together. That leaves 4
    // for a wrong PIN, 8 for the last try and 0x20 for a locked token.
    for (const int bits : {0, 1, 2, 0x10, 0x40, 0x80, 0xD3}) {
        EXPECT_EQ(TokenAuthHandle::what(Bits(bits), "korvo.plugin"), L"") << bits;
        EXPECT_EQ(TokenAuthHandle::what(Bits(bits), "tavrin.plugin"), L"") << bits;
    }
    EXPECT_EQ(TokenAuthHandle::what(Bits(4), "korvo.plugin"), mainOpening + L" Неверный ПИН</html>");
    // 0x0C is 8 with 4, so the last try takes precedence over the plain wrong PIN.
    for (const int bits : {0x08, 0x0C}) {
        const std::wstring text = TokenAuthHandle::what(Bits(bits), "korvo.plugin");
        // A search from the end that may only match at position 0 is a test for the beginning. The
        // tail is compared separately, which skips the image data in between.
        EXPECT_EQ(text.rfind(mainOpening + icon, 0), 0u);
        EXPECT_EQ(text.substr(text.size() - mainLast.size()), mainLast);
    }
    for (const int bits : {0x20, 0x28, 0x2C}) {
        const std::wstring text = TokenAuthHandle::what(Bits(bits), "korvo.plugin");
        EXPECT_EQ(text.rfind(mainOpening + icon, 0), 0u);
        EXPECT_EQ(text.substr(text.size() - mainLocked.size()), mainLocked) << "locked wins";
    }
    // These texts carry no image, so they can be compared whole. 0x0C and 0x2C follow the same
    // precedence as above: locked, then last try, then wrong PIN.
    EXPECT_EQ(TokenAuthHandle::what(Bits(4), "tavrin.plugin"), secondOpening + L" Неверный ПИН-код</html>");
    EXPECT_EQ(TokenAuthHandle::what(Bits(0x0C), "tavrin.plugin"),
              secondOpening + L" Неверный ПИН-код. Осталась последняя попытка</html>");
    EXPECT_EQ(TokenAuthHandle::what(Bits(0x2C), "tavrin.plugin"),
              secondOpening + L" Токен заблокирован. Обратитесь к администратору</html>");
    // Without an edition argument the text must be that of the running edition, so this line and
    // the next tie the handle and the GUI registry to the same choice.
    EXPECT_EQ(TokenAuthHandle::what(Bits(4)),
              TokenAuthHandle::what(Bits(4), secondEdition() ? "tavrin.plugin" : "korvo.plugin"));
    EXPECT_EQ(ui::GuiRegistry::instance().isSecondEdition(), secondEdition());
}

TEST_F(TokenLoginTest, HandleTextsAndStates) {
    root().addToken(neutralToken(0));
    const auto dev = device();
    const CK_SESSION_HANDLE session = openSession();
    TokenAuthHandle handle({session, *dev});
    EXPECT_EQ(handle.cacheCategory(), "category_token");
    // The slot is part of the key, so a PIN remembered for a token is not found once that token
    // sits in another slot.
    EXPECT_EQ(handle.cacheKey(), "Rutoken ECP 00000001 in slot 0");
    if (secondEdition()) {
        EXPECT_EQ(handle.entity(), L"Rutoken ECP (S/N 00000001)");
        EXPECT_EQ(handle.promptText(), L"Введите ПИН-код от токена \nRutoken ECP (S/N 00000001)");
        EXPECT_EQ(handle.savePasswordText(), L"Запомнить на этот сеанс работы с токеном");
    } else {
        EXPECT_EQ(handle.entity(), L"Rutoken ECP • S/N 00000001");
        EXPECT_EQ(handle.promptText(), L"Введите ПИН пользователя от токена \nRutoken ECP • S/N 00000001");
        EXPECT_EQ(handle.savePasswordText(), L"Запомнить ПИН на сеанс работы с этим токеном");
    }
    // The status is 1 until a login succeeds and 0 afterwards. A fresh handle therefore reads 1
    // with no state bits and no error text.
    EXPECT_EQ(handle.status(), 1);
    EXPECT_EQ(handle.states(), Bits(0));
    EXPECT_EQ(handle.errorText(), L"");
    EXPECT_FALSE(handle.isLocked());

    handle.login("00000000");
    EXPECT_EQ(handle.status(), 1);
    EXPECT_EQ(handle.states(), Bits(4));
    EXPECT_EQ(handle.errorText(), TokenAuthHandle::what(Bits(4)));
    // The right PIN also clears bit 4 left by the wrong one, so the error text goes away with it.
    handle.login(userPin);
    EXPECT_EQ(handle.status(), 0);
    EXPECT_EQ(handle.states(), Bits(0));
    // Logged in already: still a login.
    handle.login("whatever");
    // PKCS#11 keeps the login per token and application, so the library answers this way whatever
    // PIN is given. The handle takes that answer as success, while lastResult still shows the raw
    // code.
    EXPECT_EQ(handle.lastResult(), static_cast<CK_RV>(CKR_USER_ALREADY_LOGGED_IN));
    EXPECT_EQ(handle.status(), 0);
    for (const auto& line : callLog()) {
        EXPECT_EQ(line.find(userPin), std::string::npos) << "no PIN in the token's log: " << line;
    }
    // The login was made on this session by the handle, so the test has to end it before the
    // second token is listed.
    EXPECT_EQ(p11().C_Logout(session), CKR_OK);
    EXPECT_EQ(p11().C_CloseSession(session), CKR_OK);

    // The token's CP1251 texts are shown as they read.
    admin::TokenSpec cyrillic = neutralToken(1);
    cyrillic.serial = "Ж0000002";
    root().addToken(cyrillic);
    // The listing made for the first device would otherwise still be in use, and the token just
    // added would be missing from it.
    token.setCache(true, true);
    const auto devices = token.devices();
    ASSERT_EQ(devices.size(), 2u);
    // The Cyrillic serial sorts after the digits, so the new token is the last in the set. Session
    // 0 is no valid PKCS#11 handle, which does for a text built from the device alone.
    const std::wstring shown = TokenAuthHandle({0, **devices.rbegin()}).entity();
    EXPECT_NE(shown.find(L"S/N Ж0000002"), std::wstring::npos) << converter::utf16_to_utf8(shown);
}

TEST_F(TokenLoginTest, FinalTryLockAndEmptyPins) {
    root().addToken(neutralToken(0));
    // The lambda is called on the spot, which lets the spec be adjusted inside the argument.
    root().addToken([] {
        auto spec = neutralToken(1);
        spec.model = "ESMARTToken GOST";
        spec.serial = "00000002";
        return spec;
    }());
    const auto devices = token.devices();
    ASSERT_EQ(devices.size(), 2u);
    // The set puts ESMARTToken GOST before Rutoken ECP, the reverse of their slots. The assertion
    // on the model guards this, since the rest of the test would otherwise act on the wrong token.
    const auto esmart = *devices.begin();
    const auto rutoken = *devices.rbegin();
    ASSERT_EQ(esmart->model, "ESMARTToken GOST");

    // The final try shows on a fresh handle; the wrong PIN on it locks the token.
    root().changePin(0, {false, std::nullopt, 1ul, false, false});
    const CK_SESSION_HANDLE session = openSession(0);
    TokenAuthHandle last({session, *rutoken});
    EXPECT_EQ(last.states(), Bits(8));
    EXPECT_EQ(last.errorText(), TokenAuthHandle::what(Bits(8)));
    last.login("00000000");
    EXPECT_TRUE(last.isLocked());
    // 0x24 is 0x20 with 4: locked, and the PIN was wrong. The last-try bit 8 is gone, as no try is
    // left.
    EXPECT_EQ(last.states(), Bits(0x24));
    // Counted before the attempt with the right PIN, so an unchanged number proves that the handle
    // refused by itself and sent nothing to the token.
    const std::size_t logins = calls("C_Login");
    last.login(userPin);
    EXPECT_EQ(calls("C_Login"), logins) << "a locked token is not asked";
    EXPECT_EQ(last.status(), 1);
    EXPECT_TRUE(TokenAuthHandle({session, *rutoken}).isLocked()) << "locked from the start";

    // An empty PIN: ESMART tokens are not asked, others get no bytes.
    const CK_SESSION_HANDLE other = openSession(1);
    TokenAuthHandle empty({other, *esmart});
    empty.login("");
    EXPECT_EQ(empty.status(), 1);
    // The user sees the same state as after a wrong PIN, although the login count below has not
    // moved.
    EXPECT_EQ(empty.states(), Bits(4));
    EXPECT_EQ(calls("C_Login"), logins);
    root().changePin(0, {false, std::string(userPin), std::nullopt, false, true});
    // The token in slot 0 was locked above. It gets its PIN back first, and a new handle is made
    // after that, so the login really is sent and the count rises by one.
    TokenAuthHandle nothing({session, *rutoken});
    nothing.login("");
    EXPECT_EQ(calls("C_Login"), logins + 1);
    const auto lines = callLog();
    // Searched from the end, because the log still holds the earlier login with the wrong PIN.
    const auto lastLogin = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
        return line.find(" C_Login ") != std::string::npos;
    });
    ASSERT_NE(lastLogin, lines.rend());
    EXPECT_NE(lastLogin->find("pin=NULL"), std::string::npos) << *lastLogin;
    EXPECT_EQ(nothing.status(), 1);
    EXPECT_EQ(p11().C_CloseSession(session), CKR_OK);
    EXPECT_EQ(p11().C_CloseSession(other), CKR_OK);
}

TEST_F(TokenLoginTest, InstallAndDeleteAfterThePinDialog) {
    root().addToken(neutralToken(0));
    const auto dev = device();
    const auto installed = certificate("installed");

    const std::wstring wrong = TokenAuthHandle::what(Bits(4));
    // Set by the dialog callback and read after promptOnWorker has returned.
    bool errorShown = false;
    const auto added = ui::fake::promptOnWorker(
        [&] { return token.addCertificate(*dev, *installed, L"holder") ? 0 : 1; },
        [&](ui::PinDialog& dialog) {
            EXPECT_NE(ui::fake::labelWithText(dialog, QString::fromStdWString(TokenAuthHandle({0, *dev}).promptText())),
                      nullptr);
            // A wrong PIN and then the right one go into the same window. The count of one dialog
            // below shows that it stays open after the error. The last argument ticks "remember",
            // which the deletion further down relies on.
            ui::fake::enterPin(dialog, "00000000");
            errorShown = ui::fake::labelWithText(dialog, QString::fromStdWString(wrong)) != nullptr;
            ui::fake::enterPin(dialog, userPin, true);
        });
    ASSERT_FALSE(added.error) << added.errorCode();
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(added.dialogsShown, 1);
    EXPECT_TRUE(errorShown);

    // The template as sent: CKA_ID first, the placeholder subject, the DER serial number; then logout, then close.
    const auto sent = callsFrom("C_CreateObject");
    // Creation, logout and close are indexed below, so a shorter log has to end the test here.
    ASSERT_GE(sent.size(), 3u);
    const std::string serialHex = softtoken_test::hexOf(cryptoki::serial(*installed));
    // 686f6c646572 is "holder" in ASCII, and 0x0=0100000000000000 is the object class 1, a
    // certificate, as an eight-byte number with its lowest byte first. The value after 0x11
    // differs with each generated certificate, so the match stops there.
    EXPECT_NE(sent[0].find("template=[0x102=686f6c646572,0x1=01,0x101=0101010101010101,0x0=0100000000000000,"
                           "0x80=0000000000000000,0x11="),
              std::string::npos)
        << sent[0];
    // The closing bracket pins the serial number as the last attribute of the template.
    EXPECT_NE(sent[0].find(",0x82=" + serialHex + "]"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find(" C_Logout "), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find(" C_CloseSession "), std::string::npos) << sent[2];
    expectNothingLeftOpen();

    // pkcs11-tool sees it.
    const auto listed = softtoken_test::pkcs11Tool({"-O"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("Certificate Object"), std::string::npos) << listed.out;
    // The tool prints ids in hex, so this is the container name "holder" again, now read back by a
    // separate program.
    EXPECT_NE(listed.out.find("ID:         686f6c646572"), std::string::npos) << listed.out;
    EXPECT_EQ(token.certificates(*dev).size(), 1u);

    // Deleting it: the PIN is remembered, no window; a second delete finds nothing and asks no PIN.
    const auto deleted = ui::fake::promptOnWorker([&] { return token.deleteCertificate(*dev, *installed) ? 0 : 1; },
                                                  [](ui::PinDialog&) { ADD_FAILURE() << "no window expected"; });
    ASSERT_FALSE(deleted.error) << deleted.errorCode();
    EXPECT_EQ(deleted.dialogsShown, 0);
    const auto gone = softtoken_test::pkcs11Tool({"-O"});
    EXPECT_EQ(gone.out.find("Certificate Object"), std::string::npos) << gone.out;
    EXPECT_TRUE(token.certificates(*dev).empty());

    // With the remembered PIN gone, asking for one would have to open a window. The missing
    // certificate must therefore be noticed before the login, and the result is 30019 with no
    // dialog.
    ui::fake::clearCache();
    const auto missing = ui::fake::promptOnWorker([&] { return token.deleteCertificate(*dev, *installed) ? 0 : 1; },
                                                  [](ui::PinDialog&) { ADD_FAILURE() << "no window expected"; });
    EXPECT_EQ(missing.errorCode(), 30019);
    EXPECT_EQ(missing.dialogsShown, 0);
    expectNothingLeftOpen();
}

TEST_F(TokenLoginTest, TokenSignaturesReversedVerifyWithOpenssl) {
    root().addToken(neutralToken(0));
    const auto dev = device();
    ASSERT_NE(dev, nullptr);
    // A public key without a value comes first on the token: it matches no certificate.
    root().addObject(0, {"CKA_CLASS=ulong:2", "CKA_TOKEN=true", "CKA_ID=valueless"});
    const cryptoki::Provider provider(dev);
    struct Row {
        std::string algorithm;
        std::string keyAlgorithm;
        std::string option;
        std::size_t signatureSize;
    };
    // A signature is two numbers of the key's size: 2 x 32 = 64 bytes for the 256-bit key and 2 x
    // 64 = 128 for the 512-bit one.
    const Row rows[] = {{"1.2.643.7.1.1.2.2", "gost2012_256", "-md_gost12_256", 64},
                        {"1.2.643.7.1.1.2.3", "gost2012_512", "-md_gost12_512", 128}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.algorithm);
        const KeyFiles files = makeKey(row.keyAlgorithm, row.keyAlgorithm, "A");
        root().importKey(0, files.key, row.keyAlgorithm, "");
        root().importCertificate(0, files.certificate, row.keyAlgorithm, "");
        const auto signer = tokenCertificate(dev, testsupport::readFile(files.certificate));
        const std::string data(5000, 'x');
        std::string digest;
        std::string signature;
        const auto signed_ = ui::fake::promptOnWorker(
            [&] {
                // The hash is made and used on the worker, since the login may need the dialog
                // served by the other callback. The digest comes first, and sign then signs that
                // digest.
                const auto hash = provider.hash(signer, row.algorithm);
                std::istringstream in(data);
                digest = hash->create(in);
                signature = hash->sign();
                return 0;
            },
            [&](ui::PinDialog& dialog) { ui::fake::enterPin(dialog, userPin, true); });
        ASSERT_FALSE(signed_.error) << signed_.errorCode();
        ASSERT_EQ(signature.size(), row.signatureSize);

        writeWork("data", softtoken_test::Bytes(data.begin(), data.end()));
        const auto dgst = softtoken_test::openssl(
            {"dgst", row.option, "-binary", "-out", work("expected").string(), work("data").string()}, work("."));
        ASSERT_EQ(dgst.exitCode, 0) << dgst.output;
        const auto expected = readWork("expected");
        // OpenSSL hashes the same 5000 bytes on its own. Comparing the digests first separates a
        // wrong hash from a wrong signature.
        EXPECT_EQ(softtoken_test::hexOf(softtoken_test::Bytes(digest.begin(), digest.end())),
                  softtoken_test::hexOf(expected));

        // The value travels least significant byte first; OpenSSL takes it the other way round.
        const softtoken_test::Bytes value(signature.begin(), signature.end());
        writeWork("digest", softtoken_test::Bytes(digest.begin(), digest.end()));
        // Each run overwrites the signature file, so the two candidates are checked against the
        // same digest and certificate.
        const auto verify = [&](const softtoken_test::Bytes& candidate) {
            writeWork("signature", candidate);
            return softtoken_test::openssl({"pkeyutl", "-verify", "-certin", "-inkey", files.certificate.string(),
                                            "-in", work("digest").string(), "-sigfile", work("signature").string()},
                                           work("."));
        };
        const auto reversedRun = verify(softtoken_test::reversed(value));
        EXPECT_EQ(reversedRun.exitCode, 0) << reversedRun.output;
        // The value as returned has to fail. Without this check a change of byte order would not
        // be tied to the reversal above.
        EXPECT_NE(verify(value).exitCode, 0);

        const auto sent = callsFrom("C_Sign");
        ASSERT_GE(sent.size(), 4u);
        // Signing takes two calls: one without a buffer asks for the length, and the next fetches
        // the signature. That puts the logout at index 2 and the close at index 3.
        EXPECT_NE(sent[0].find("out=NULL"), std::string::npos) << sent[0];
        EXPECT_NE(sent[2].find(" C_Logout "), std::string::npos) << sent[2];
        EXPECT_NE(sent[3].find(" C_CloseSession "), std::string::npos) << sent[3];
        expectNothingLeftOpen();
    }
}

// New key pairs of both sizes under the container name, their requests signed on the token through the engine with
// the digest that suits the key; an exportable key is asked for and refused with one warning.
TEST_F(TokenLoginTest, RequestsForNewTokenKeysVerifyWithOpenssl) {
    root().addToken(neutralToken(0));
    const auto dev = device();
    ASSERT_NE(dev, nullptr);
    const cryptoki::CsrCreator creator;
    struct Row {
        const char* paramSet;
        std::size_t publicKeySize;
    };
    // The public key is a point with two coordinates, so its size is 64 bytes for the 256-bit set
    // and 128 for the 512-bit one.
    for (const Row& row : {Row{"1.2.643.7.1.2.1.1.1", 64}, Row{"1.2.643.7.1.2.1.2.1", 128}}) {
        SCOPED_TRACE(row.paramSet);
        // The warning is counted for each parameter set, so lines from the round before have to
        // go.
        log.clear();
        auto params = boost::make_shared<crypto::CsrCreatorParams>();
        params->provider = boost::make_shared<cryptoki::Provider>(dev);
        // The name differs from round to round because the first pair stays on the token. The
        // searches by id below expect exactly one key of each kind.
        params->container = std::string("box ") + row.paramSet;
        params->subject = "CN=Token request";
        params->publicKeyAlgorithmParamSet = row.paramSet;
        params->exportable = true;
        boost::shared_ptr<crypto::ICsrCreator::Result> result;
        const auto made = ui::fake::promptOnWorker(
            [&] {
                result = creator(params);
                return 0;
            },
            [](ui::PinDialog& dialog) { ui::fake::enterPin(dialog, userPin, true); });
        ASSERT_FALSE(made.error) << made.errorCode();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->container, params->container);
        EXPECT_FALSE(result->exportable);
        // The creator switches the flag off in the caller's parameters as well as in the result,
        // so parameters used again no longer ask for an exportable key.
        EXPECT_FALSE(params->exportable);
        EXPECT_EQ(
            log.count(boost::log::trivial::warning, "cryptoki: csr.param.exportable=true unsupported, switch to false"),
            1);

        // The request comes as one line of Base64 without the PEM frame.
        writeWork("request.b64", softtoken_test::bytesOf(result->request));
        // With -A OpenSSL reads the Base64 as one line, the form in which the request comes.
        const auto decoded = softtoken_test::openssl(
            {"base64", "-d", "-A", "-in", work("request.b64").string(), "-out", work("request.der").string()},
            work("."));
        ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
        const auto verified = softtoken_test::openssl(
            {"req", "-verify", "-noout", "-inform", "DER", "-in", work("request.der").string()}, work("."));
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
        // Some OpenSSL releases exit with 0 even if the request's own signature does not verify,
        // so the text is checked too.
        EXPECT_NE(verified.output.find("verify OK"), std::string::npos) << verified.output;

        // Both keys carry the container name as their id; the result's public key is the token's value.
        const CK_SESSION_HANDLE session = openSession();
        // Private key objects are visible only after a login, so the search for them needs a
        // session of the test's own.
        ASSERT_EQ(login(session, userPin), CKR_OK);
        const auto publicKeys =
            find(session, softtoken_test::Template().ulong(CKA_CLASS, CKO_PUBLIC_KEY).text(CKA_ID, params->container));
        const auto privateKeys =
            find(session, softtoken_test::Template().ulong(CKA_CLASS, CKO_PRIVATE_KEY).text(CKA_ID, params->container));
        ASSERT_EQ(publicKeys.size(), 1u);
        EXPECT_EQ(privateKeys.size(), 1u);
        const auto value = attribute(session, publicKeys[0], CKA_VALUE);
        EXPECT_EQ(result->publicKey.size(), row.publicKeySize);
        EXPECT_EQ(softtoken_test::bytesOf(result->publicKey), value);
        // These calls are in the log too, so the test logs out and closes before it checks that
        // nothing is left open.
        p11().C_Logout(session);
        p11().C_CloseSession(session);
        expectNothingLeftOpen();
    }
}

TEST_F(TokenLoginTest, KeyPairsThatGiveNoRequestAreDestroyed) {
    root().addToken(neutralToken(0));
    const auto dev = device();
    ASSERT_NE(dev, nullptr);
    const cryptoki::CsrCreator creator;
    // Null parameters give a null result, with no exception and no prompt.
    EXPECT_EQ(creator(nullptr), nullptr);

    auto params = boost::make_shared<crypto::CsrCreatorParams>();
    params->provider = boost::make_shared<cryptoki::Provider>(dev);
    params->container = "box";
    params->publicKeyAlgorithmParamSet = "1.2.643.7.1.2.1.1.1";
    // The engine refuses the new pair: the request cannot be made, and the pair must not stay behind.
    ::setenv("RTENGINE_STANDIN_FAIL", "key_pair_wrap", 1);
    // The variable is set for this one call and removed before the first check, so the later
    // creator call and other tests do not inherit the failure.
    const auto made =
        ui::fake::promptOnWorker([&] { return creator(params) ? 0 : 1; },
                                 [](ui::PinDialog& dialog) { ui::fake::enterPin(dialog, userPin, true); });
    ::unsetenv("RTENGINE_STANDIN_FAIL");
    EXPECT_EQ(made.errorCode(), 50016);
    const auto sent = callsFrom("C_GenerateKeyPair");
    // One generation, two deletions, a logout and a close: five calls, indexed below.
    ASSERT_GE(sent.size(), 5u);
    // Sensitive and not extractable, whatever the token's defaults are.
    EXPECT_NE(sent[0].find("0x103=01,0x162=00"), std::string::npos) << sent[0];
    // One deletion for each half of the pair, both before the logout, since the private key cannot
    // be reached without the login.
    EXPECT_NE(sent[1].find(" C_DestroyObject "), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find(" C_DestroyObject "), std::string::npos) << sent[2];
    EXPECT_NE(sent[3].find(" C_Logout "), std::string::npos) << sent[3];
    EXPECT_NE(sent[4].find(" C_CloseSession "), std::string::npos) << sent[4];
    // The token itself confirms the log: a key left behind would show up as a container.
    EXPECT_TRUE(token.containers(*dev).empty());
    expectNothingLeftOpen();

    // A provider without a token device.
    params->provider = boost::make_shared<cryptoki::Provider>(nullptr);
    const auto lost = ui::fake::promptOnWorker([&] { return creator(params) ? 0 : 1; },
                                               [](ui::PinDialog&) { ADD_FAILURE() << "no window expected"; });
    // Without a device there is nothing to log in to, so the call ends with 30011 before any
    // dialog. The parameters are otherwise those used above.
    EXPECT_EQ(lost.errorCode(), 30011);
}

TEST_F(TokenLoginTest, LockedTokensCancelsAndEmptyContainers) {
    root().addToken(neutralToken(0));
    const auto dev = device();
    const auto first = certificate("first");

    // Cancelled: nothing written, the session logged out and closed.
    const auto cancelled =
        ui::fake::promptOnWorker([&] { return token.addCertificate(*dev, *first, L"") ? 0 : 1; },
                                 [](ui::PinDialog& dialog) { ui::fake::button(dialog, "cancelButton")->click(); });
    // Cancelling raises 20003 on the worker. The session had been opened for the prompt by then,
    // so it has to be closed on this path as well.
    EXPECT_EQ(cancelled.errorCode(), 20003);
    EXPECT_EQ(calls("C_CreateObject"), 0u);
    expectNothingLeftOpen();

    // Installed without a container name: no CKA_ID in the template.
    const auto plain = ui::fake::promptOnWorker([&] { return token.addCertificate(*dev, *first, L"") ? 0 : 1; },
                                                [](ui::PinDialog& dialog) { ui::fake::enterPin(dialog, userPin); });
    ASSERT_FALSE(plain.error) << plain.errorCode();
    const auto sent = callsFrom("C_CreateObject");
    ASSERT_FALSE(sent.empty());
    // The list now opens with 0x1, where an install with a container name opens with 0x102.
    EXPECT_NE(sent[0].find("template=[0x1=01,"), std::string::npos) << sent[0];

    // Locked: 30052 before any window.
    root().changePin(0, {false, std::nullopt, std::nullopt, true, false});
    // The certificate is on the token from the step before, so the deletion does not end early as
    // "not found" and really gets as far as the locked state.
    const auto locked = ui::fake::promptOnWorker([&] { return token.deleteCertificate(*dev, *first) ? 0 : 1; },
                                                 [](ui::PinDialog&) { ADD_FAILURE() << "no window expected"; });
    EXPECT_EQ(locked.errorCode(), 30052);
    EXPECT_EQ(locked.dialogsShown, 0);
    expectNothingLeftOpen();
}

TEST_F(TokenLoginTest, TwoCallersOnOneTokenNeverLogEachOtherOut) {
    root().addToken(neutralToken(0));
    const auto dev = device();
    Session::instance()->cache().enabled = true;
    // The PIN remembered, so neither caller shows a window; the token slows each login so that they would overlap.
    Session::instance()->cache().store(Cache::key("category_token", TokenAuthHandle({0, *dev}).cacheKey()), userPin);
    // The 100 ms hold for each login, as count=0 sets no limit. Without the delay the two callers
    // might run one after the other by chance and the test would prove little.
    root().addFault("C_Login delay=100 count=0");
    // Both certificates are made before the threads start, so the workers share the token and
    // nothing else that is still being built.
    std::vector<boost::shared_ptr<cryptoki::Certificate>> certificates = {certificate("one"), certificate("two")};
    std::vector<std::thread> workers;
    std::atomic<int> done{0};
    std::vector<ui::fake::PromptOutcome> outcomes(2);
    const auto outcome = ui::fake::promptOnWorker(
        [&] {
            for (int i = 0; i < 2; ++i) {
                // The index is captured by value because the loop goes on changing it. Each thread
                // writes only to its own outcome.
                workers.emplace_back([&, i] {
                    // An exception that leaves a thread function ends the whole process, so it is
                    // stored here and reported by the loop further down.
                    try {
                        outcomes[i].status = token.addCertificate(*dev, *certificates[i], L"") ? 0 : 1;
                    } catch (...) {
                        outcomes[i].error = std::current_exception();
                    }
                    ++done;
                });
            }
            for (auto& worker : workers) {
                worker.join();
            }
            return 0;
        },
        [](ui::PinDialog&) { ADD_FAILURE() << "no window expected"; });
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(done.load(), 2);
    for (const auto& each : outcomes) {
        EXPECT_FALSE(each.error) << each.errorCode();
        EXPECT_EQ(each.status, 0);
    }
    // One login, its create and its logout, then the other's: never interleaved.
    std::vector<std::string> order;
    for (const auto& line : callLog()) {
        // The names carry their surrounding spaces, so each log line matches at most one of them
        // and the list keeps the order of the log.
        for (const char* function : {" C_Login ", " C_CreateObject ", " C_Logout "}) {
            if (line.find(function) != std::string::npos) {
                order.push_back(function);
            }
        }
    }
    // The login belongs to the token and not to a session, so a logout by one caller would end the
    // other's login too. Two logins in a row, or a logout before the other's create, would break
    // this exact sequence.
    EXPECT_EQ(order, (std::vector<std::string>{" C_Login ", " C_CreateObject ", " C_Logout ", " C_Login ",
                                               " C_CreateObject ", " C_Logout "}));
    expectNothingLeftOpen();
}

// A remembered PIN never spends the user's tries: one the token rejects is tried once and forgotten; none is tried
// when the next wrong PIN would be the last, nor on another token in the slot than the one it was remembered for.
TEST_F(TokenLoginTest, ARememberedPinIsTriedOnceOnlyOnItsOwnTokenAndNeverAtTheLastTry) {
    root().addToken(neutralToken(0));
    const auto dev = device();
    const auto installed = certificate("installed");
    const auto cancel = [](ui::PinDialog& dialog) { ui::fake::button(dialog, "cancelButton")->click(); };
    // The same request is used throughout, so the cases differ in the state of the token and in
    // how the dialog is answered.
    const auto install = [&](const boost::shared_ptr<cryptoki::Device>& on,
                             const std::function<void(ui::PinDialog&)>& act) {
        return ui::fake::promptOnWorker([&] { return token.addCertificate(*on, *installed, L"") ? 0 : 1; }, act);
    };
    const auto rejectedLogins = [this] {
        std::size_t rejected = 0;
        for (const auto& line : callLog()) {
            // 0xA0 is the PKCS#11 code for an incorrect PIN. Each rejected login adds 1.
            rejected += line.find(" C_Login ") != std::string::npos && line.find("-> 0xA0") != std::string::npos;
        }
        return rejected;
    };
    // A fresh token whose PIN the user typed with "remember" ticked; the call log starts after it.
    const auto remember = [&] {
        root().reset();
        // The same spec goes into the same slot, so the device listed at the start still describes
        // this token and its cache key still fits.
        root().addToken(neutralToken(0));
        // A failed assertion leaves the lambda but not the test, so the checks that follow would
        // still run and report.
        ASSERT_FALSE(install(dev, [](ui::PinDialog& d) { ui::fake::enterPin(d, userPin, true); }).error);
        root().setCallLog(false);
        root().setCallLog(true);
    };

    // Changed elsewhere: of three requests, the first tries the remembered PIN once; each asks the user.
    remember();
    root().changePin(0, {false, std::string("11112222"), std::nullopt, false, false});
    for (int request = 0; request < 3; ++request) {
        SCOPED_TRACE(request);
        const auto asked = install(dev, cancel);
        EXPECT_EQ(asked.errorCode(), 20003);
        EXPECT_EQ(asked.dialogsShown, 1);
        // The log runs on through the three requests, so the count must be 1 after the first and
        // still 1 after the third: the rejected PIN has been forgotten and is not tried again.
        EXPECT_EQ(rejectedLogins(), 1u);
    }

    // The last try left: the remembered PIN (now a wrong one) would lock the token; the user is asked instead.
    remember();
    root().changePin(0, {false, std::string("11112222"), 1ul, false, false});
    const auto lastTry = install(dev, cancel);
    EXPECT_EQ(lastTry.errorCode(), 20003);
    EXPECT_EQ(lastTry.dialogsShown, 1);
    // No login at all, not even a rejected one: the number of tries left is looked at before the
    // remembered PIN is sent.
    EXPECT_EQ(calls("C_Login"), 0u);
    EXPECT_FALSE(TokenAuthHandle({0, *dev}).isLocked());

    // Another token put into the slot since the device was listed: the remembered PIN is not offered to it.
    remember();
    // The old device object is passed on purpose. Its cache key still finds the PIN, so what holds
    // it back has to be a look at the token now in the slot.
    replaceToken(0);
    const auto replaced = install(dev, cancel);
    EXPECT_EQ(replaced.errorCode(), 20003);
    EXPECT_EQ(replaced.dialogsShown, 1);
    EXPECT_EQ(calls("C_Login"), 0u);

    // The same token in another slot is asked for its PIN too.
    remember();
    root().deleteToken(0);
    root().addToken(neutralToken(1));
    token.setCache(true, true);
    // The device is listed again and now names slot 1. Its key ends in another slot number, so the
    // PIN remembered under slot 0 is not found.
    const auto moved = install(device(), cancel);
    EXPECT_EQ(moved.dialogsShown, 1);
    EXPECT_EQ(calls("C_Login"), 0u);
    // Compared directly because expectNothingLeftOpen asks slot 0 for its token, and that slot is
    // empty by now.
    EXPECT_EQ(calls("C_OpenSession"), calls("C_CloseSession"));
}

// What the PIN login is followed by, refused with its code: a request's key pair on a token without mechanisms
// (30016) or without the generation mechanism of the parameter set (30020); a raw signature on a token without
// public keys (30002) or without the private key of the certificate's public key (30001).
TEST_F(TokenLoginTest, RefusalsAfterTheLoginHaveTheirCodes) {
    const KeyFiles files = makeKey("signer", "gost2012_256", "A");
    struct Row {
        const char* name;
        // A callback and not a ready token, because the root is reset at the start of each round
        // and has to be filled after that.
        std::function<void()> arrange;  // the token in slot 0
        std::function<int()> run;       // on the worker thread
        int code;
    };
    const cryptoki::CsrCreator creator;
    const auto request = [&] {
        auto params = boost::make_shared<crypto::CsrCreatorParams>();
        params->provider = boost::make_shared<cryptoki::Provider>(device());
        params->container = "box";
        // The 512-bit set, so that the second row can offer a token with some mechanisms but not
        // the one this set needs.
        params->publicKeyAlgorithmParamSet = "1.2.643.7.1.2.1.2.1";
        return creator(params) ? 0 : 1;
    };
    const auto sign = [&] {
        const auto signer = tokenCertificate(device(), testsupport::readFile(files.certificate));
        const auto hash = cryptoki::Provider(device()).hash(signer, "1.2.643.7.1.1.2.2");
        std::istringstream in("data");
        // Only the digest is asked for. The refusal must come by this point, before sign is ever
        // called.
        hash->create(in);
        return 0;
    };
    // An empty list is a token that offers nothing, which is not the same as leaving the optional
    // unset.
    const auto tokenWith = [](std::optional<std::vector<CK_MECHANISM_TYPE>> mechanisms) {
        auto spec = neutralToken(0);
        spec.mechanisms = std::move(mechanisms);
        return spec;
    };
    const Row rows[] = {
        {"no mechanisms", [&] { root().addToken(tokenWith(std::vector<CK_MECHANISM_TYPE>{})); }, request, 30016},
        {"no 512-bit key pairs",
         [&] {
             // Three mechanisms, so the token passes the check for having none and fails on the
             // generation mechanism. That is what sets 30020 apart from 30016.
             root().addToken(tokenWith(std::vector<CK_MECHANISM_TYPE>{0x1200, 0x1201, 0xD4321012}));
         },
         request, 30020},
        {"no public key",
         [&] {
             root().addToken(neutralToken(0));
             root().importCertificate(0, files.certificate, "signer", "");
         },
         sign, 30002},
        {"the public key without its private key",
         [&] {
             root().addToken(neutralToken(0));
             const auto pair = root().importKey(0, files.key, "signer", "");
             // The import creates both halves. Removing the private one leaves a public key that
             // matches the certificate, so the search gets past 30002 and stops at 30001.
             root().deleteObject(0, pair.privateKey);
             root().importCertificate(0, files.certificate, "signer", "");
         },
         sign, 30001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        root().reset();
        // The reset drops what the fixture set up, so the log is turned on again before the token
        // is arranged.
        root().setCallLog(true);
        row.arrange();
        // The token object outlives the rounds, and its listing would otherwise still show the
        // token from the round before.
        token.setCache(true, true);
        const auto refused =
            ui::fake::promptOnWorker(row.run, [](ui::PinDialog& dialog) { ui::fake::enterPin(dialog, userPin); });
        EXPECT_EQ(refused.errorCode(), row.code);
        EXPECT_EQ(refused.dialogsShown, 1);
        // Both refusals come after the login but before the token is told to generate or sign, so
        // no key has to be cleaned up.
        EXPECT_EQ(calls("C_GenerateKeyPair") + calls("C_SignInit"), 0u);
        expectNothingLeftOpen();
    }
}

// Two certificate objects with one serial number: deleting either deletes the one the search returns first.
TEST_F(TokenLoginTest, DeletingOneOfTwoCertificatesWithOneSerialDeletesTheFirst) {
    root().addToken(neutralToken(0));
    std::vector<boost::filesystem::path> files;
    for (const char* name : {"first", "second"}) {
        const KeyFiles made = makeKey(name, "gost2012_256", "A");
        files.push_back(work(std::string(name) + ".serial7.pem"));
        // makeKey already gives a certificate, but here each key gets a new one with the serial
        // number forced to 7, so the serial cannot tell the two apart.
        const auto reissued =
            softtoken_test::openssl({"req", "-new", "-x509", "-key", made.key.string(), "-subj",
                                     std::string("/CN=") + name, "-set_serial", "7", "-out", files.back().string()},
                                    work("."));
        ASSERT_EQ(reissued.exitCode, 0) << reissued.output;
        root().importCertificate(0, files.back(), name, "");
    }
    const auto dev = device();
    // The deletion is asked for with the second certificate, the one imported last, so removing
    // the first match and removing the exact one give different results.
    const auto second = tokenCertificate(dev, testsupport::readFile(files[1]));
    const auto deleted = ui::fake::promptOnWorker([&] { return token.deleteCertificate(*dev, *second) ? 0 : 1; },
                                                  [](ui::PinDialog& dialog) { ui::fake::enterPin(dialog, userPin); });
    ASSERT_FALSE(deleted.error) << deleted.errorCode();
    const auto left = token.certificates(*dev);
    ASSERT_EQ(left.size(), 1u);
    // The raw bytes settle which one is left, as both have the serial 7.
    EXPECT_EQ((*left.begin())->raw(), second->raw()) << "the first one found is the one deleted";
    expectNothingLeftOpen();
}

}  // namespace
}  // namespace korvo::plugin::cryptokitest
