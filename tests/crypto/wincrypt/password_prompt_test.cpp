// The container password prompt against the stand-in: the handle's texts in the edition this process runs (the
// suite runs once per edition), each password presented to the container, three wrong ones ending the prompt, and
// the PIN dialog driven through ui::login when a private key is opened or a certificate installed into a container,
// held shut by its input gate as it shows.
#include "wincrypt_backend_support.h"

#include "crypto_select/crypto_factory.h"
#include "crypto_select/wincrypt_auth_handle.h"
#include "fake_auth_handle.h"
#include "process/crypto_exception.h"
#include "queued_input.h"
#include "session/session.h"
#include "shared/cache.h"
#include "shared/converter.h"
#include "testsupport/wait_until.h"
#include "ui/gui_registry.h"
#include "ui/pin_dialog.h"
#include "wincrypt/certificate.h"
#include "wincrypt/hash.h"
#include "wincrypt/private_key.h"
#include "wincrypt/provider.h"
#include "wincrypt/scoped_handle.h"

#include <testsupport/files.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <cstdlib>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::controlOk;
using crypto::WincryptAuthHandle;
using Bits = std::bitset<8>;

// This text must equal the name in the first row that installSignalComFirst writes, since contexts
// are acquired and certificates linked by the name.
const std::wstring signalCom = L"Signal-COM GOST R 34.10-2012 (256) Cryptographic Provider";
// The two editions open the red error text with different colours. The tests append the same
// Russian text to either opening, so a change of colour or of markup in the product has to be
// repeated here.
const std::wstring mainOpening = L"<html style='color: #CF1818;'>";
const std::wstring secondOpening = L"<html style='color: #E11432;'>";

// An unset variable, or any value other than the second edition's name, counts as the main
// edition. The tests choose their expected texts by this answer, so it must agree with what the
// product itself decides; ErrorTextsOfBothEditions compares the two.
bool secondEdition() {
    const char* edition = std::getenv("KORVO_TEST_EDITION");
    return edition != nullptr && std::string(edition) == "tavrin.plugin";
}

// Builds the full container name with its reader part: for Locked the result is
// \\.\STANDIN\Locked. Prompts for a linked certificate show this form and not the short name used
// in the control commands.
std::wstring unique(const std::string& name) {
    return L"\\\\.\\STANDIN\\" + capi_test::wide(name);
}

// Clears the session's password cache on both sides of each test. A password remembered by one
// test could otherwise open a container in another without a window, and the counts of shown
// dialogs would be wrong.
class PasswordPromptTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        ui::fake::clearCache();
    }
    void TearDown() override {
        ui::fake::clearCache();
        BackendTest::TearDown();
    }

    // A certificate of a new container of the CSP, linked to it; the container's password when one is given.
    // Made with the product's prompt unless `withPrompt` is false.
    boost::shared_ptr<wincrypt::Certificate> issue(const std::string& name, const std::string& pin,
                                                   const std::wstring& provider = cryptoPro2012,
                                                   const std::string& keySpec = "1", bool withPrompt = true) {
        // The strong CSP has type 81 and both others used here have type 80. The text goes into
        // the control commands and is turned back into a number for the link below.
        const std::string type = provider == cryptoPro2012Strong ? "81" : "80";
        if (provider == signalCom) {
            // The provider table has to be changed before the container is created, or the
            // commands for type 80 would go to another CSP's domain.
            installSignalComFirst();
        }
        controlOk("container.create type=" + type + " name=" + name + " keyspec=" + keySpec);
        // The certificate is issued while the container still has no password, so this command
        // carries no pin. The password is set only afterwards. A container that is guarded from
        // the start needs its pin in the issue command, as issueInto does further down.
        auto certificate = boost::make_shared<wincrypt::Certificate>(
            controlOk("container.issue type=" + type + " name=" + name + " keyspec=" + (keySpec == "2" ? "2" : "1") +
                      " self=1 store=1 subject=CN=" + name),
            withPrompt ? prompt() : nullptr);
        if (!pin.empty()) {
            controlOk("container.pin type=" + type + " name=" + name + " pin=" + pin);
        }
        const NamedProvider link(static_cast<crypto::IProvider::Type>(std::stoi(type)), provider, boost::none);
        // The link ties the certificate to its container, which is where the prompt gets its
        // container name when none is passed. It uses the full name, so the tests expect
        // unique(name) in the texts.
        EXPECT_TRUE(certificate->link(link, unique(name)));
        return certificate;
    }

    // The Signal-COM CSP first among those of type 80, so that control commands of that type reach its domain.
    void installSignalComFirst() {
        boost::filesystem::create_directories(root());
        testsupport::writeFile(
            root() / "providers.conf",
            "80\tSignal-COM GOST R 34.10-2012 (256) Cryptographic Provider\tsignalcom\t0304\n"
            "80\tCrypto-Pro GOST R 34.10-2012 KC1 CSP\tcryptopro\t0500\n"
            "81\tCrypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider\tcryptopro\t0500\n");
        boost::filesystem::permissions(root() / "providers.conf",
                                       boost::filesystem::owner_read | boost::filesystem::owner_write);
        // The reset follows the writing of the table, and callers create their containers only
        // after this method returns. Keep that order when adding a test that needs this CSP.
        controlOk("reset");
    }
};

// Drives the handle without any window by calling login directly. The status goes from 1 before
// the first password to 2 after a wrong one and 0 after the right one, while rejected() counts the
// wrong ones over the whole life of the handle.
TEST_F(PasswordPromptTest, TextsAndAttemptsOfTheHandle) {
    const auto certificate = issue("Locked", "1234");
    // This owner must stay in scope as long as the prompt is used, because the prompt works on its
    // raw handle and the context is released when the owner goes.
    wincrypt::HCRYPTPROV context(cryptoPro2012, unique("Locked"), PROV_GOST_2012_256, 0, nullptr);
    ASSERT_FALSE(context.empty());
    ::HCRYPTPROV handle = context.get();
    WincryptAuthHandle prompt({Session::instance(), certificate.get(), handle, ""});

    EXPECT_EQ(prompt.entity(), unique("Locked")) << "the certificate's container when none is given";
    EXPECT_EQ(prompt.promptText(), L"Введите пароль для доступа к ключевому контейнеру:\n" + unique("Locked"));
    EXPECT_EQ(prompt.savePasswordText(), L"Запомнить пароль к контейнеру на сеанс работы");
    EXPECT_EQ(prompt.cacheCategory(), "category_csp");
    // Remembered passwords are filed under the certificate's serial number and not under the
    // container's name.
    EXPECT_EQ(prompt.cacheKey(), certificate->serialNumber());
    EXPECT_EQ(prompt.maxAttempts(), boost::optional<int>(3));
    EXPECT_EQ(prompt.status(), 1);
    EXPECT_EQ(prompt.result(), Bits(1));
    EXPECT_EQ(prompt.errorText(), L"") << "nothing before the first password";
    EXPECT_TRUE(prompt.supportAuthentication());

    const std::wstring wrong = (secondEdition() ? secondOpening : mainOpening) + L" Неверный пароль</html>";
    prompt.login("0000");
    EXPECT_EQ(prompt.status(), 2);
    EXPECT_EQ(prompt.result(), Bits(4));
    EXPECT_EQ(prompt.errorText(), wrong) << "the red text of this edition";
    // The second refusal of three allowed: the count is 2 and the prompt goes on.
    prompt.login("1111");
    EXPECT_FALSE(prompt.isAuthRejected());
    prompt.login("1234");
    EXPECT_EQ(prompt.status(), 0);
    EXPECT_EQ(prompt.result(), Bits(1));
    EXPECT_EQ(prompt.rejected(), 2) << "a right password leaves the count";
    EXPECT_EQ(prompt.errorText(), L"");
    // The right password did not set the count back, so this wrong one raises it from 2 to 3, the
    // value of maxAttempts, and ends the prompt.
    prompt.login("2222");
    EXPECT_TRUE(prompt.isAuthRejected()) << "the third wrong password ends the prompt";
    EXPECT_EQ(prompt.rejected(), 3);

    // The first presentation accepted, the confirming one refused: a wrong password.
    WincryptAuthHandle confirming({Session::instance(), certificate.get(), handle, ""});
    // With skip=1 the first matching call passes and the second one fails. A login that presented
    // the password once would succeed here; status 2 shows that it is presented twice and that
    // both calls must accept it.
    controlOk("fail CryptSetProvParam error=0x8010006B when=32 skip=1");
    confirming.login("1234");
    EXPECT_EQ(confirming.status(), 2);
    // The count is 1 and not 4, because a new handle starts its own count even on the same context
    // and certificate.
    EXPECT_EQ(confirming.rejected(), 1);
}

// Covers the name shown when the certificate has no linked container: nothing at all, the last
// part of the path for a container file that exists, or the given text unchanged when there is no
// such file.
TEST_F(PasswordPromptTest, ContainerNamesShownAndCached) {
    controlOk("container.create type=80 name=Plain");
    const auto unlinked = boost::make_shared<wincrypt::Certificate>(
        controlOk("container.issue type=80 name=Plain keyspec=1 self=1 subject=CN=Plain"));
    ::HCRYPTPROV none = 0;
    // With a zero context, no link and no given name there is nothing to show. The prompt's text
    // then ends after its line break and raises no error.
    const WincryptAuthHandle empty({Session::instance(), unlinked.get(), none, ""});
    EXPECT_EQ(empty.entity(), L"");
    EXPECT_EQ(empty.promptText(), L"Введите пароль для доступа к ключевому контейнеру:\n");

    const boost::filesystem::path file = work("Контейнер.000");
    // The file has to exist, since that is what separates this case from the missing path below,
    // which is shown in full.
    testsupport::writeFile(file, "key");
    const WincryptAuthHandle byPath({Session::instance(), unlinked.get(), none, file.string()});
    EXPECT_EQ(byPath.entity(), L"Контейнер.000") << "a container file is shown by its name alone";
    const WincryptAuthHandle missing({Session::instance(), unlinked.get(), none, (work("gone") / "x").string()});
    EXPECT_EQ(missing.entity(), converter::utf8_to_utf16((work("gone") / "x").string()));
}

TEST_F(PasswordPromptTest, CspsWithoutContainerPasswords) {
    const struct {
        std::wstring name;
        DWORD type;
        bool prompts;
    } cases[] = {
        {cryptoPro2012, PROV_GOST_2012_256, true},
        {signalCom, PROV_GOST_2012_256, false},
        // Not in the provider table at all.
        {L"Stand-in RSA Test Provider", 24, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(converter::utf16_to_utf8(c.name));
        // A silent verification context needs no container, so each CSP can be asked about without
        // creating keys first.
        wincrypt::HCRYPTPROV context(c.name, L"", static_cast<crypto::IProvider::Type>(c.type),
                                     CRYPT_VERIFYCONTEXT | CRYPT_SILENT, nullptr);
        ASSERT_FALSE(context.empty());
        ::HCRYPTPROV handle = context.get();
        // No certificate is given, so the answer depends on the context's CSP alone. A CSP that
        // the provider table does not know is treated as one that prompts.
        EXPECT_EQ(WincryptAuthHandle({Session::instance(), nullptr, handle, "x"}).supportAuthentication(), c.prompts);
    }
}

// The texts depend on the bits of the result: 4 marks a wrong password and 8 the last attempt
// left. With 8 set the longer text is chosen, whether 4 is set too or not, and 0 and 1 give no
// text.
TEST_F(PasswordPromptTest, ErrorTextsOfBothEditions) {
    const std::wstring icon = L"<img style='float: left;' src='data:image/png;base64,";
    const std::wstring last = L" Неверный пароль. Осталась последняя попытка</html>";
    EXPECT_EQ(WincryptAuthHandle::what(Bits(0), "korvo.plugin"), L"");
    EXPECT_EQ(WincryptAuthHandle::what(Bits(1), "tavrin.plugin"), L"");
    EXPECT_EQ(WincryptAuthHandle::what(Bits(4), "korvo.plugin"), mainOpening + L" Неверный пароль</html>");
    EXPECT_EQ(WincryptAuthHandle::what(Bits(4), "tavrin.plugin"), secondOpening + L" Неверный пароль</html>");
    const std::wstring mainLast = WincryptAuthHandle::what(Bits(8 | 4), "korvo.plugin");
    // rfind with position 0 looks at the very start only, so it works as a test for a prefix. The
    // icon's data after that prefix is left out of the comparison, and the end of the text is
    // checked separately.
    EXPECT_EQ(mainLast.rfind(mainOpening + icon, 0), 0u) << "the warning icon in the main edition";
    EXPECT_EQ(mainLast.substr(mainLast.size() - last.size()), last);
    EXPECT_NE(mainLast.find(L"'/>"), std::wstring::npos);
    EXPECT_EQ(WincryptAuthHandle::what(Bits(8), "tavrin.plugin"), secondOpening + last) << "no icon in the second";
    // The handle's own text follows the edition of this process.
    EXPECT_EQ(WincryptAuthHandle::what(Bits(4)),
              WincryptAuthHandle::what(Bits(4), secondEdition() ? "tavrin.plugin" : "korvo.plugin"));
    // The expected texts follow the environment variable and the product follows its registry. If
    // the two disagreed, other tests of this suite would expect the wrong colour, and this line
    // points to the cause.
    EXPECT_EQ(ui::GuiRegistry::instance().isSecondEdition(), secondEdition());
}

// Opens the certificate's private key on a worker thread while the main thread answers the dialogs (`shown` runs as
// each dialog is first seen, as ui::fake::promptOnWorker's).
ui::fake::PromptOutcome openKey(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                const std::function<void(ui::PinDialog&)>& act,
                                boost::shared_ptr<wincrypt::PrivateKey>* key = nullptr,
                                const std::function<void(ui::PinDialog&)>& shown = {}) {
    // The constructor of PrivateKey blocks while its prompt is open, so it must not run on the
    // main thread, which has to answer the dialog.
    return ui::fake::promptOnWorker(
        [&] {
            auto opened = boost::make_shared<wincrypt::PrivateKey>(certificate);
            // Reached only when the constructor did not throw, so after a refused or cancelled
            // login the caller's pointer keeps its old value.
            if (key != nullptr) {
                *key = opened;
            }
            return 0;
        },
        act, shown);
}

TEST_F(PasswordPromptTest, OpeningAKeyAsksForThePassword) {
    const auto certificate = issue("Guarded", "1234");
    const std::wstring wrong = (secondEdition() ? secondOpening : mainOpening) + L" Неверный пароль</html>";

    // A wrong password, shown in red, then the right one, remembered for the session.
    bool errorShown = false;
    // Declared outside the callbacks so that the opened key outlives the worker's task and can be
    // examined after the dialog has gone.
    boost::shared_ptr<wincrypt::PrivateKey> key;
    const auto opened = openKey(
        certificate,
        [&](ui::PinDialog& dialog) {
            EXPECT_NE(ui::fake::labelWithText(
                          dialog, QString::fromStdWString(L"Введите пароль для доступа к ключевому контейнеру:\n" +
                                                          unique("Guarded"))),
                      nullptr);
            ui::fake::enterPin(dialog, "0000");
            // The error label is looked up between the two passwords, while the dialog is still
            // open. The right password closes it, and the label could no longer be examined.
            QLabel* error = ui::fake::labelWithText(dialog, QString::fromStdWString(wrong));
            errorShown = error != nullptr && error->isVisible();
            ui::fake::enterPin(dialog, "1234", true);
        },
        &key);
    ASSERT_FALSE(opened.error) << opened.errorCode();
    // Both passwords were typed into the same window: a wrong one keeps the dialog open and does
    // not start a new one.
    EXPECT_EQ(opened.dialogsShown, 1);
    EXPECT_TRUE(errorShown);
    ASSERT_TRUE(key);
    EXPECT_NE(key->prov(), 0u);
    EXPECT_EQ(key->keySpec(), AT_KEYEXCHANGE);
    // The context is unlocked: its key signs.
    wincrypt::Hash hash(certificate, "1.2.643.7.1.1.2.2");
    std::istringstream data("text");
    hash.create(data);

    // Remembered: the next key opens without a window.
    const auto silent = openKey(certificate, [](ui::PinDialog&) { ADD_FAILURE() << "no window expected"; });
    EXPECT_FALSE(silent.error);
    // The third argument of the last enterPin above asked to remember the password. Zero dialogs
    // here mean that the password came from the session's cache.
    EXPECT_EQ(silent.dialogsShown, 0);
}

// The prompt shows shut by its input gate: the password typed with Return and a click on OK as it shows, quicker than
// a person who reads it (keys meant for something else), reach neither its field nor the container. Once it takes
// input it is empty, and the password the person types then opens the key.
TEST_F(PasswordPromptTest, KeysAimedAtThePromptAsItShowsNeverReachTheContainer) {
    const auto certificate = issue("Hasty", "1234");
    // The starting text can be told from an empty field, so the check at the end also fails if the
    // second callback never ran.
    QString fieldOnceOpen = "never opened";
    boost::shared_ptr<wincrypt::PrivateKey> key;
    const auto opened = ui::fake::promptOnWorker(
        [&] {
            key = boost::make_shared<wincrypt::PrivateKey>(certificate);
            return 0;
        },
        [&](ui::PinDialog& dialog) {
            fieldOnceOpen = ui::fake::pinEdit(dialog)->text();
            ui::fake::enterPin(dialog, "1234");
        },
        [](ui::PinDialog& dialog) {
            // This callback runs as the dialog is first seen, before the one above it. It types
            // the right password on purpose: if the gate let the keys through, the key would open
            // with no help from the other callback.
            QTest::keyClicks(ui::fake::pinEdit(dialog), "1234");
            QTest::keyClick(ui::fake::pinEdit(dialog), Qt::Key_Return);
            QTest::mouseClick(ui::fake::button(dialog, "defaultButton"), Qt::LeftButton);
        });
    ASSERT_FALSE(opened.error) << opened.errorCode();
    EXPECT_EQ(opened.dialogsShown, 1) << "the keys typed as the prompt showed answered it";
    EXPECT_EQ(fieldOnceOpen, "");
    ASSERT_TRUE(key);
    EXPECT_NE(key->prov(), 0u);
}

// On a loaded machine the GUI thread comes late to the prompt's delay and to what the person did while it was shut
// (keys, a click on "remember", Return, a held key): all of it is dropped and starts the wait again, so the prompt
// takes input empty, having tried no password, and the password typed then opens the key.
TEST_F(PasswordPromptTest, WhatCameWhileThePromptWasShutIsDroppedAlsoWhenHandledLate) {
    const auto certificate = issue("Busy", "1234");
    const std::wstring wrong = (secondEdition() ? secondOpening : mainOpening) + L" Неверный пароль</html>";
    for (const ui::fake::QueuedAct& act : ui::fake::queuedActs()) {
        SCOPED_TRACE(act.what);
        // Every round uses the same certificate and so the same cache entry. If a queued click on
        // the remember box took effect, the next round would open without a window and hide which
        // act was to blame.
        ui::fake::clearCache();
        // The three values start out as failures. They become good only if the callback runs and
        // finds an empty field, a clear box and no error text.
        QString fieldOnceOpen = "never opened";
        bool tickedOnceOpen = true;
        bool triedOnceOpen = true;
        boost::shared_ptr<wincrypt::PrivateKey> key;
        const auto opened = openKey(
            certificate,
            [&](ui::PinDialog& dialog) {
                // The queued events are handled first and then the dialog's own check is awaited.
                // Reading the fields earlier could find them empty merely because the events had
                // not arrived yet.
                EXPECT_TRUE(testsupport::waitForPendingEvents());
                ui::fake::waitForCheck(dialog);
                fieldOnceOpen = ui::fake::pinEdit(dialog)->text();
                tickedOnceOpen = ui::fake::rememberBox(dialog)->isChecked();
                QLabel* error = ui::fake::labelWithText(dialog, QString::fromStdWString(wrong));
                triedOnceOpen = error != nullptr && error->isVisible();
                ui::fake::enterPin(dialog, "1234");
            },
            &key,
            [&](ui::PinDialog& dialog) {
                // The acts are queued only once the window is active. A failed ASSERT leaves just
                // this callback and not the test, so the checks after openKey still run.
                ASSERT_TRUE(testsupport::waitUntil([&] { return dialog.isActiveWindow(); }));
                ui::fake::queueBehindTheGate(
                    [&] { act.post(ui::fake::pinEdit(dialog), ui::fake::rememberBox(dialog)); });
            });
        ASSERT_FALSE(opened.error) << opened.errorCode();
        EXPECT_EQ(opened.dialogsShown, 1);
        EXPECT_EQ(fieldOnceOpen, "");
        EXPECT_FALSE(tickedOnceOpen);
        EXPECT_FALSE(triedOnceOpen) << "a password was tried";
        ASSERT_TRUE(key);
        EXPECT_NE(key->prov(), 0u);
    }
}

TEST_F(PasswordPromptTest, ThreeWrongPasswordsOrACancelEndTheLogin) {
    const auto certificate = issue("Strict", "1234");
    const auto rejected = openKey(certificate, [](ui::PinDialog& dialog) {
        ui::fake::enterPin(dialog, "1");
        ui::fake::enterPin(dialog, "2");
        ui::fake::enterPin(dialog, "3");
        EXPECT_FALSE(dialog.isVisible()) << "the third wrong password closes the dialog";
    });
    // Three wrong passwords and a cancel have different codes, 30053 and 20003, so a caller can
    // tell a refused login from one the person gave up.
    EXPECT_EQ(rejected.errorCode(), 30053);
    EXPECT_EQ(rejected.dialogsShown, 1);

    // The earlier refusal does not lock the certificate: a new opening brings up a new dialog,
    // with its own count of attempts, that can be cancelled.
    const auto cancelled =
        openKey(certificate, [](ui::PinDialog& dialog) { ui::fake::button(dialog, "cancelButton")->click(); });
    EXPECT_EQ(cancelled.errorCode(), 20003);
}

TEST_F(PasswordPromptTest, CspsOfTheFamilyWithoutPasswordsNeverPrompt) {
    // The empty password makes issue skip the command that sets one, and the CSP's name makes it
    // install the table with Signal-COM first.
    const auto certificate = issue("Quiet", "", signalCom);
    boost::shared_ptr<wincrypt::PrivateKey> key;
    const auto opened = openKey(
        certificate, [](ui::PinDialog&) { ADD_FAILURE() << "no window expected"; }, &key);
    ASSERT_FALSE(opened.error) << opened.errorCode();
    EXPECT_EQ(opened.dialogsShown, 0);
    ASSERT_TRUE(key);
    EXPECT_NE(key->prov(), 0u);
}

// Installs the certificate into the container on a worker thread while the main thread answers the dialogs; the
// outcome's status is 1 when the installation reported success.
ui::fake::PromptOutcome installInto(const wincrypt::Certificate& certificate, const crypto::IProvider& csp,
                                    const std::wstring& container, const std::function<void(ui::PinDialog&)>& act) {
    // The callback refers to the caller's objects and does not copy them, so they must live until
    // promptOnWorker returns. An outcome with status 0 and no error means that install answered
    // false, which differs from an installation that threw.
    return ui::fake::promptOnWorker([&] { return certificate.install(csp, container) ? 1 : 0; }, act);
}

TEST_F(PasswordPromptTest, InstallingStoresTheCertificateWithTheKey) {
    makeContainer(PROV_GOST_2012_256, "Target");
    const std::string der = controlOk("container.issue type=80 name=Target self=1 subject=CN=Target");
    const wincrypt::Certificate certificate(der, prompt());
    // The CSP is named here by another of its names. The link checked below must nevertheless
    // carry cryptoPro2012, so install takes the name from the opened provider and not from this
    // object.
    const wincrypt::Provider csp(80, L"Crypto-Pro GOST R 34.10-2012 KC1 CSP");
    const auto noWindow = [](ui::PinDialog&) { ADD_FAILURE() << "no window expected"; };
    // An empty or unknown container gives false without an exception and without a window, so no
    // password is asked for when there is nothing to write to.
    EXPECT_EQ(installInto(certificate, csp, L"", noWindow).status, 0) << "no container, nothing done";
    EXPECT_EQ(installInto(certificate, csp, L"missing", noWindow).status, 0) << "a container the CSP cannot open";

    // A container without a password takes any.
    const auto installed =
        installInto(certificate, csp, L"Target", [](ui::PinDialog& dialog) { ui::fake::enterPin(dialog, "any"); });
    ASSERT_FALSE(installed.error) << installed.errorCode();
    EXPECT_EQ(installed.status, 1);
    EXPECT_EQ(certificate.container(), std::wstring(L"Target"));
    const auto link = certificate.provider(false);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->name(), cryptoPro2012) << "linked under the CSP's own name";
    // The container reports its certificate by SHA-1, so finding the hash of these exact DER bytes
    // proves that the certificate was written next to the key and was not merely linked.
    EXPECT_NE(controlOk("container.info type=80 name=Target")
                  .find("cert1=" + capi_test::hex(capi_test::sha1(capi_test::toBytes(der)))),
              std::string::npos);
    // A fresh provider object is used, so the certificate must be found through the CSP and cannot
    // come from the state of the objects above.
    const auto stored = wincrypt::Provider(80, cryptoPro2012).certificates();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ((*stored.begin())->raw(), der);
}

TEST_F(PasswordPromptTest, InstallingIntoAGuardedContainerAsksForItsPassword) {
    const wincrypt::Provider csp(80, cryptoPro2012);
    // The container has its password from the start, so the issue command must carry it too. The
    // DER bytes are returned with the certificate because holds compares their hash.
    const auto issueInto = [](const std::string& name) {
        makeContainer(PROV_GOST_2012_256, name, "pin=1234");
        const std::string der =
            controlOk("container.issue type=80 name=" + name + " pin=1234 self=1 subject=CN=" + name);
        return std::make_pair(der, boost::make_shared<wincrypt::Certificate>(der, prompt()));
    };
    const auto holds = [](const std::string& name, const std::string& der) {
        return controlOk("container.info type=80 name=" + name)
                   .find("cert1=" + capi_test::hex(capi_test::sha1(capi_test::toBytes(der)))) != std::string::npos;
    };

    const auto [der, certificate] = issueInto("Vault");
    bool named = false;
    // Two passwords in one dialog: the wrong one must leave the container untouched and the window
    // open, and the right one lets the same installation go on.
    const auto installed = installInto(*certificate, csp, unique("Vault"), [&](ui::PinDialog& dialog) {
        named = ui::fake::labelWithText(
                    dialog, QString::fromStdWString(L"Введите пароль для доступа к ключевому контейнеру:\n" +
                                                    unique("Vault"))) != nullptr;
        ui::fake::enterPin(dialog, "0000");
        ui::fake::enterPin(dialog, "1234");
    });
    ASSERT_FALSE(installed.error) << installed.errorCode();
    EXPECT_EQ(installed.status, 1);
    EXPECT_EQ(installed.dialogsShown, 1);
    EXPECT_TRUE(named) << "the prompt names the container being written";
    EXPECT_TRUE(holds("Vault", der));
    // The link keeps the container's name in the form passed to install: the full name here, the
    // short one in the test before.
    EXPECT_EQ(certificate->container(), unique("Vault"));

    // A cancel or three wrong passwords: the prompt's error, nothing stored and nothing linked.
    const auto [keptDer, kept] = issueInto("Kept");
    const auto cancelled = installInto(
        *kept, csp, L"Kept", [](ui::PinDialog& dialog) { ui::fake::button(dialog, "cancelButton")->click(); });
    EXPECT_EQ(cancelled.errorCode(), 20003);
    // Asks again for the same container. The cancelled try left nothing behind, so this one gets
    // its own window and its own three attempts.
    const auto rejected = installInto(*kept, csp, L"Kept", [](ui::PinDialog& dialog) {
        ui::fake::enterPin(dialog, "1");
        ui::fake::enterPin(dialog, "2");
        ui::fake::enterPin(dialog, "3");
    });
    EXPECT_EQ(rejected.errorCode(), 30053);
    EXPECT_FALSE(holds("Kept", keptDer));
    // The link is set only when the installation succeeds. A link made earlier would leave the
    // certificate pointing at a container that does not hold it.
    EXPECT_EQ(kept->container(), boost::none);
}

TEST_F(PasswordPromptTest, InstallingWithACspWithoutPasswordsNeverPrompts) {
    // Must come before makeContainer, which addresses its CSP by the type 80 alone and would
    // otherwise put the container into another CSP's domain.
    installSignalComFirst();
    makeContainer(PROV_GOST_2012_256, "Open");
    const wincrypt::Certificate certificate(controlOk("container.issue type=80 name=Open self=1 subject=CN=Open"),
                                            prompt());
    const auto installed = installInto(certificate, wincrypt::Provider(80, signalCom), L"Open",
                                       [](ui::PinDialog&) { ADD_FAILURE() << "no window expected"; });
    ASSERT_FALSE(installed.error) << installed.errorCode();
    EXPECT_EQ(installed.status, 1);
    EXPECT_EQ(installed.dialogsShown, 0);
    EXPECT_EQ(certificate.container(), std::wstring(L"Open"));
}

TEST_F(PasswordPromptTest, WithoutAPromptNoContainerOpens) {
    // The last argument leaves the certificate without a prompt, and the key and the installation
    // below have no other source for one.
    const auto certificate = issue("Unasked", "1234", cryptoPro2012, "1", false);
    const wincrypt::Provider csp(80, cryptoPro2012);
    const auto noWindow = [](ui::PinDialog&) { ADD_FAILURE() << "no window expected"; };
    const auto opened = openKey(certificate, noWindow);
    const auto installed = installInto(*certificate, csp, unique("Unasked"), noWindow);
    // The code is the same as after three wrong passwords, so a caller cannot tell a missing
    // prompt from a refused login by the code alone.
    EXPECT_EQ(opened.errorCode(), 30053) << "refused, not opened without its password";
    EXPECT_EQ(opened.dialogsShown, 0);
    EXPECT_EQ(installed.errorCode(), 30053);
    EXPECT_EQ(installed.dialogsShown, 0);

    // Given the prompt, the same key asks as before.
    const auto asked =
        ui::fake::promptOnWorker([&] { return wincrypt::PrivateKey(certificate, prompt()).prov() != 0 ? 0 : 1; },
                                 [](ui::PinDialog& dialog) { ui::fake::enterPin(dialog, "1234"); });
    // A prompt passed to the key's constructor is enough, although the certificate still has none
    // of its own.
    EXPECT_FALSE(asked.error) << asked.errorCode();
    EXPECT_EQ(asked.dialogsShown, 1);
}

// Nothing is set up before the choosers are asked: the objects they make carry the product's prompt, whichever entry
// point (the crypto module, the signing dialog, a test) reaches them first.
TEST_F(PasswordPromptTest, TheChoosersObjectsAskWithoutSetUp) {
    // Issued without a prompt on purpose: a dialog in the first half can then come only from what
    // the factory puts into the key it makes.
    const auto certificate = issue("Chosen", "1234", cryptoPro2012, "1", false);
    const auto impl = crypto::CryptoFactory().impl();
    crypto::CryptoFactory::Params<crypto::IPrivateKey> params;
    params.certificate = certificate;
    const auto enter = [](ui::PinDialog& dialog) { ui::fake::enterPin(dialog, "1234"); };
    const auto opened = ui::fake::promptOnWorker([&] { return impl->privateKey(params) ? 0 : 1; }, enter);
    EXPECT_FALSE(opened.error) << opened.errorCode();
    EXPECT_EQ(opened.status, 0);
    EXPECT_EQ(opened.dialogsShown, 1);

    // A certificate the factory makes hands the prompt on to the keys it opens itself.
    ui::fake::clearCache();
    const auto made =
        impl->certificate(crypto::CryptoFactory::Params<crypto::ICertificate>(boost::none, certificate->raw()));
    ASSERT_TRUE(made);
    const NamedProvider link(PROV_GOST_2012_256, cryptoPro2012, boost::none);
    // A certificate built from raw bytes knows no container, so it has to be linked before its key
    // can be opened.
    ASSERT_TRUE(made->asWincrypt()->link(link, unique("Chosen")));
    // openKey passes only the certificate to the key, so the dialog counted below shows that the
    // certificate carried the prompt it got from the factory.
    const auto byCertificate = openKey(made, enter);
    EXPECT_FALSE(byCertificate.error) << byCertificate.errorCode();
    EXPECT_EQ(byCertificate.dialogsShown, 1);
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test
