// The PIN model: login rules, tries and flags, the SO's unlock, one login shared by the token's sessions.
#include "softtoken_fixture.h"

#include <testsupport/files.h>

namespace softtoken_test {
namespace {

// Checks the PIN rules by logging in, logging out and changing PINs through PKCS#11 calls, and by
// reading after each step the flags that report how many tries are left. SetUp gives the token in
// slot 0 three tries, so the flag sequences below can be counted by hand. The user and the SO have
// separate counters, and the login state belongs to the token, not to a session. Tests that need a
// state no PKCS#11 call sets directly use root().changePin, and the last one reads the token's
// record on disk.
class Pins : public SoftTokenTest {
protected:
    void SetUp() override {
        SoftTokenTest::SetUp();
        admin::TokenSpec token = neutralToken();
        token.retries = 3;
        root().addToken(token);
        session_ = openSession();
    }

    // Keeps the six PIN flags and drops the rest, so tests can compare for equality and also
    // notice a flag that should not be set.
    CK_FLAGS pinFlags() {
        return tokenInfo().flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED |
                                    CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED);
    }

    CK_SESSION_HANDLE session_ = 0;
};

TEST_F(Pins, LoginAnswersInTheOrderOfItsRules) {
    // 7 is no user type at all, while CKU_CONTEXT_SPECIFIC is a defined one that this token
    // refuses just the same.
    EXPECT_EQ(login(session_, userPin, 7), CKR_USER_TYPE_INVALID);
    EXPECT_EQ(login(session_, userPin, CKU_CONTEXT_SPECIFIC), CKR_USER_TYPE_INVALID);
    // The product's empty PIN is a null pointer: refused without costing a try.
    EXPECT_EQ(p11().C_Login(session_, CKU_USER, nullptr, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(pinFlags(), 0u);
    // An empty std::string still has a non-null data pointer. This call differs from the null one
    // only in that, yet it counts as a wrong PIN and costs a try.
    std::string empty;
    EXPECT_EQ(p11().C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(empty.data()), 0), CKR_PIN_INCORRECT);
    EXPECT_EQ(pinFlags(), CKF_USER_PIN_COUNT_LOW);
    EXPECT_EQ(login(session_, userPin), CKR_OK);
    EXPECT_EQ(pinFlags(), 0u) << "a match gives every try back";
    // The existing login is noticed before the PIN is compared, so this wrong PIN costs nothing.
    EXPECT_EQ(login(session_, "not looked at"), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(login(session_, soPin, CKU_SO), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    ASSERT_EQ(p11().C_Logout(session_), CKR_OK);
    EXPECT_EQ(p11().C_Logout(session_), CKR_USER_NOT_LOGGED_IN);

    const CK_SESSION_HANDLE readOnly = openSession(0, false);
    // The SO can't log in while a read-only session is open, so that session has to be closed
    // first.
    EXPECT_EQ(login(session_, soPin, CKU_SO), CKR_SESSION_READ_ONLY_EXISTS);
    ASSERT_EQ(p11().C_CloseSession(readOnly), CKR_OK);
    ASSERT_EQ(login(session_, soPin, CKU_SO), CKR_OK);
    CK_SESSION_HANDLE refused = 0;
    // The reverse of the same rule: without CKF_RW_SESSION the new session would be read-only,
    // which is refused while the SO is logged in.
    EXPECT_EQ(p11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &refused), CKR_SESSION_READ_WRITE_SO_EXISTS);

    admin::TokenSpec noPin = neutralToken(1);
    // The token in slot 1 has no user PIN, which is reported with its own code and not as a wrong
    // PIN.
    noPin.pin.reset();
    root().addToken(noPin);
    EXPECT_EQ(login(openSession(1), userPin), CKR_USER_PIN_NOT_INITIALIZED);
}

TEST_F(Pins, WrongPinsMoveTheFlagsDownToLockedAndTheSoUnlocks) {
    struct Step {
        std::string pin;
        CK_RV rv;
        CK_FLAGS flags;
    };
    // From three tries, the first miss leaves 2 (count low), the second leaves 1 (count low and
    // final try), and the third leaves 0. Locked then replaces the other two flags instead of
    // joining them.
    const Step steps[] = {
        {"1111", CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW},
        {"2222", CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY},
        {"3333", CKR_PIN_INCORRECT, CKF_USER_PIN_LOCKED},
        {userPin, CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED},  // not even compared
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.pin);
        EXPECT_EQ(login(session_, step.pin), step.rv);
        EXPECT_EQ(pinFlags(), step.flags);
    }
    std::string newPin = "24681357";
    auto* bytes = reinterpret_cast<CK_UTF8CHAR*>(newPin.data());
    EXPECT_EQ(p11().C_InitPIN(session_, bytes, newPin.size()), CKR_USER_NOT_LOGGED_IN);
    // A wrong SO PIN moves only the SO's flag; the user's lock stays as it was.
    ASSERT_EQ(login(session_, "00000000", CKU_SO), CKR_PIN_INCORRECT);
    EXPECT_EQ(pinFlags(), CKF_USER_PIN_LOCKED | CKF_SO_PIN_COUNT_LOW);
    ASSERT_EQ(login(session_, soPin, CKU_SO), CKR_OK);
    EXPECT_EQ(p11().C_InitPIN(session_, bytes, 3), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(p11().C_InitPIN(session_, nullptr, 8), CKR_ARGUMENTS_BAD);
    // Setting the PIN as SO also lifts the user's lock. The SO's own low count was cleared by its
    // successful login, so no flag remains.
    ASSERT_EQ(p11().C_InitPIN(session_, bytes, newPin.size()), CKR_OK);
    EXPECT_EQ(pinFlags(), 0u);
    ASSERT_EQ(p11().C_Logout(session_), CKR_OK);
    EXPECT_EQ(login(session_, userPin), CKR_PIN_INCORRECT) << "the old PIN is gone";
    EXPECT_EQ(login(session_, newPin), CKR_OK);
}

TEST_F(Pins, TheAdminSetsAnyPinState) {
    // As used here, the first member picks the SO (true) or the user (false). Then come an
    // optional new PIN, an optional number of tries left, lock and unlock.
    root().changePin(0, admin::PinChange{false, std::nullopt, 1ul, false, false});
    EXPECT_EQ(pinFlags(), CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
    root().changePin(0, admin::PinChange{true, std::nullopt, std::nullopt, true, false});
    EXPECT_EQ(pinFlags(), CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED);
    EXPECT_EQ(login(session_, soPin, CKU_SO), CKR_PIN_LOCKED);
    // A new PIN lifts the SO's lock without the unlock member being set, while the user's tries
    // are restored by unlock alone in the next call.
    root().changePin(0, admin::PinChange{true, std::string("55556666"), std::nullopt, false, false});
    root().changePin(0, admin::PinChange{false, std::nullopt, std::nullopt, false, true});
    EXPECT_EQ(pinFlags(), 0u);
    EXPECT_EQ(login(session_, "55556666", CKU_SO), CKR_OK);
    // SetUp set the limit to 3, so 4 is rejected with an exception.
    EXPECT_THROW(root().changePin(0, admin::PinChange{false, std::nullopt, 4ul, false, false}), admin::Error)
        << "more tries than the limit";
}

TEST_F(Pins, SetPinChangesTheLoggedInUsersOwnPin) {
    std::string oldPin = userPin;
    std::string wrong = "99999999";
    std::string newPin = "13572468";
    // The C interface takes non-const pointers, hence the non-const reference. The pointer is good
    // only while the string lives unchanged.
    const auto bytes = [](std::string& text) { return reinterpret_cast<CK_UTF8CHAR*>(text.data()); };
    EXPECT_EQ(p11().C_SetPIN(session_, bytes(oldPin), 8, bytes(newPin), 8), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(login(session_, userPin), CKR_OK);
    const CK_SESSION_HANDLE readOnly = openSession(0, false);
    EXPECT_EQ(p11().C_SetPIN(readOnly, bytes(oldPin), 8, bytes(newPin), 8), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(p11().C_SetPIN(session_, bytes(wrong), 8, bytes(newPin), 8), CKR_PIN_INCORRECT);
    EXPECT_EQ(pinFlags(), CKF_USER_PIN_COUNT_LOW) << "a wrong old PIN costs a try";
    // A length of 40 is out of range. The old PIN remains in force, as the next call still
    // succeeds with it.
    EXPECT_EQ(p11().C_SetPIN(session_, bytes(oldPin), 8, bytes(newPin), 40), CKR_PIN_LEN_RANGE);
    ASSERT_EQ(p11().C_SetPIN(session_, bytes(oldPin), 8, bytes(newPin), 8), CKR_OK);
    EXPECT_EQ(pinFlags(), 0u);
    ASSERT_EQ(p11().C_Logout(session_), CKR_OK);
    EXPECT_EQ(login(session_, newPin), CKR_OK);
}

TEST_F(Pins, OneLoginServesEverySessionOfTheToken) {
    const CK_SESSION_HANDLE other = openSession(0, false);
    const admin::KeyPairHandles pair = root().generate(0, "1.2.643.7.1.2.1.1.1", "shared");
    ASSERT_EQ(login(session_, userPin), CKR_OK);
    CK_SESSION_INFO info{};
    ASSERT_EQ(p11().C_GetSessionInfo(other, &info), CKR_OK);
    // The login went through session_ but shows in the other session's state, which stays
    // read-only.
    EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
    CK_MECHANISM mechanism{CKM_GOSTR3410, nullptr, 0};
    ASSERT_EQ(p11().C_SignInit(other, &mechanism, pair.privateKey), CKR_OK);
    // One request's logout guard logs the other out too, as on a real token, and ends its signature.
    ASSERT_EQ(p11().C_Logout(session_), CKR_OK);
    CK_BYTE digest[32] = {};
    CK_ULONG length = 0;
    // A null output only asks for the length, yet even that needs a running operation, and the
    // logout ended it.
    EXPECT_EQ(p11().C_Sign(other, digest, sizeof digest, nullptr, &length), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11().C_SignInit(other, &mechanism, pair.privateKey), CKR_USER_NOT_LOGGED_IN);

    // Closing the token's last session logs it out.
    ASSERT_EQ(login(other, userPin), CKR_OK);
    ASSERT_EQ(p11().C_CloseSession(session_), CKR_OK);
    ASSERT_EQ(p11().C_CloseSession(other), CKR_OK);
    // The login ended with the last session, so a new one starts out public although nobody called
    // C_Logout.
    const CK_SESSION_HANDLE later = openSession();
    ASSERT_EQ(p11().C_GetSessionInfo(later, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
}

TEST_F(Pins, PinsAreKeptOnlyAsSaltedHashes) {
    // A second token with the same PINs, so that any difference between the two hashes must come
    // from the salt.
    root().addToken(neutralToken(1));
    const std::string first = korvo::plugin::testsupport::readFile(root().folder() / "0" / "token.json");
    const std::string second = korvo::plugin::testsupport::readFile(root().folder() / "1" / "token.json");
    for (const std::string& record : {first, second}) {
        for (const std::string& pin : {std::string(userPin), std::string(soPin)}) {
            EXPECT_EQ(record.find(pin), std::string::npos);
            // The PIN must not appear as hex either, which a plain text search would miss.
            EXPECT_EQ(record.find(hexOf(bytesOf(pin))), std::string::npos);
        }
    }
    const auto hashOf = [](const std::string& record) {
        const std::size_t at = record.find("\"hash\":\"");
        // The marker is 8 characters long, so 72 takes it and the 64 after it. If the marker is
        // absent, substr throws instead of returning something comparable.
        return record.substr(at, 72);
    };
    EXPECT_NE(hashOf(first), hashOf(second)) << "the same PIN hashes differently under another salt";
}

}  // namespace
}  // namespace softtoken_test
