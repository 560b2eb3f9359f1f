// The token modules' PKCS#11 interface over the soft token library.
#include "module_fixture.h"

#include "soft_cryptoki.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace tokenmodule_test {
namespace {

using tokenmodule::SoftCryptoki;
using SoftCryptokiTest = TokenModuleTest;

// The path lies in a folder that does not exist. Construction still succeeds: the failure is kept
// in loadError(), which names the path, and every call made here answers with an error code
// instead of going through a null function list.
TEST_F(SoftCryptokiTest, ALibraryThatDoesNotLoadAnswersGeneralError) {
    const std::string missing = (fs::temp_directory_path() / "no-such-dir" / "libsofttoken.so").string();
    SoftCryptoki library(missing);
    EXPECT_NE(library.loadError().find(missing), std::string::npos) << library.loadError();
    EXPECT_EQ(library.functionList(), nullptr);
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 0;
    CK_TOKEN_INFO info{};
    CK_SESSION_HANDLE session = 0;
    // The calls are wrapped so that one loop can check them all. Session 1 was never opened, yet
    // the answer is the general error and not one about the handle.
    const std::vector<std::function<CK_RV()>> calls = {
        [&] { return library.C_Initialize(nullptr); },
        [&] { return library.C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr); },
        [&] { return library.C_GetTokenInfo(0, &info); },
        [&] { return library.C_GetMechanismList(0, nullptr, &count); },
        [&] { return library.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session); },
        [&] { return library.C_Login(1, CKU_USER, nullptr, 0); },
        [&] { return library.C_Sign(1, nullptr, 0, nullptr, &count); },
        [&] { return library.C_Finalize(nullptr); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), CKR_GENERAL_ERROR);
    }
    // Starts with an entry so that the check below shows a failed listing empties the vector
    // rather than leaving old slots in it.
    std::vector<CK_SLOT_ID> slotIds = {7};
    EXPECT_EQ(library.slotList(true, slotIds), CKR_GENERAL_ERROR);
    EXPECT_TRUE(slotIds.empty());
}

// Slot 4 holds a token and slot 2 is a reader whose token was taken out, so listings with and
// without the token-present filter differ.
TEST_F(SoftCryptokiTest, CallsTheLibraryAndReturnsItsAnswersUnchanged) {
    admin::TokenSpec spec = neutralToken(4);
    spec.mechanisms = std::vector<CK_MECHANISM_TYPE>{CKM_GOSTR3411, CKM_SHA256};
    root().addToken(spec);
    root().addToken(neutralToken(2));
    root().removeToken(2);
    SoftCryptoki library;
    EXPECT_TRUE(library.loadError().empty()) << library.loadError();
    // The same address means the wrapper reached the library instance the fixture already uses, so
    // tokens and faults set through root() show in its answers.
    EXPECT_EQ(library.functionList(), &p11());
    // The library is already initialised in this process, and the wrapper passes that answer on
    // rather than turning it into CKR_OK.
    EXPECT_EQ(library.C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);

    std::vector<CK_SLOT_ID> slotIds;
    EXPECT_EQ(library.slotList(true, slotIds), CKR_OK);
    EXPECT_EQ(slotIds, std::vector<CK_SLOT_ID>{4});
    EXPECT_EQ(library.slotList(false, slotIds), CKR_OK);
    EXPECT_EQ(slotIds, (std::vector<CK_SLOT_ID>{2, 4}));
    std::vector<CK_MECHANISM_TYPE> mechanisms;
    EXPECT_EQ(library.mechanismList(4, mechanisms), CKR_OK);
    EXPECT_EQ(mechanisms, (std::vector<CK_MECHANISM_TYPE>{CKM_GOSTR3411, CKM_SHA256}));
    // The vector still holds the two mechanisms of slot 4 here; the failed call must clear them.
    EXPECT_EQ(library.mechanismList(2, mechanisms), CKR_TOKEN_NOT_PRESENT);
    EXPECT_TRUE(mechanisms.empty());

    // 0xA4 is CKR_PIN_LOCKED, so the login below has to hand back exactly this injected code.
    root().addFault("C_Login rv=0xA4");
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(library.C_OpenSession(4, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    // A copy, because C_Login takes a pointer to non-const characters.
    std::string pin = userPin;
    EXPECT_EQ(library.C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()),
              CKR_PIN_LOCKED);
    EXPECT_EQ(library.C_CloseSession(session), CKR_OK);
}

TEST_F(SoftCryptokiTest, ASlotListThatGrewBetweenCountAndFillIsReadAgain) {
    root().addToken(neutralToken(0));
    root().addToken(neutralToken(1));
    // The call log is what lets the test count how often the library was asked.
    root().setCallLog(true);
    // The fill call answers as when a token arrived after the count.
    root().addFault("C_GetSlotList rv=0x150 count=1 skip=1");
    // With skip=1 the counting call passes, and with count=1 only the fill after it fails with
    // 0x150, CKR_BUFFER_TOO_SMALL.
    SoftCryptoki library;
    std::vector<CK_SLOT_ID> slotIds;
    EXPECT_EQ(library.slotList(true, slotIds), CKR_OK);
    EXPECT_EQ(slotIds, (std::vector<CK_SLOT_ID>{0, 1}));
    std::size_t listCalls = 0;
    for (const std::string& line : callLog()) {
        listCalls += line.find(" C_GetSlotList ") != std::string::npos;
    }
    // Count, failed fill, count again, fill that succeeds: four calls for one slotList().
    EXPECT_EQ(listCalls, 4u);
}

// PKCS#11 stores the manufacturer in 32 bytes padded with blanks and without a terminating zero.
// The nine characters of this name are followed by 23 blanks to cut, while the blank inside the
// name stays.
TEST_F(SoftCryptokiTest, TheAliasIsTheManufacturerWithoutTrailingBlanks) {
    admin::TokenSpec spec = neutralToken(0);
    spec.manufacturer = "Aktiv Co.";
    root().addToken(spec);
    SoftCryptoki library;
    CK_TOKEN_INFO info{};
    ASSERT_EQ(library.C_GetTokenInfo(0, &info), CKR_OK);
    const CK_TOKEN_INFO before = info;
    EXPECT_EQ(library.tokenAlias(info), "Aktiv Co.");
    EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0) << "the record is read, not changed";
}

}  // namespace
}  // namespace tokenmodule_test
