// Slot events and sessions on tokens that leave their slot.
#include "softtoken_fixture.h"

namespace softtoken_test {
namespace {

using SlotEvents = SoftTokenTest;

// The steps run in order on one token store, and each builds on the state the previous one left.
// The second events() call comes back empty, so reading events uses them up. The absent-token step
// expects nothing because slot 3 is already empty by then.
TEST_F(SlotEvents, EachChangeGivesOneEventOnItsSlot) {
    root().addToken(neutralToken(0));
    root().addToken(neutralToken(3));
    EXPECT_EQ(events(), (std::vector<CK_SLOT_ID>{0, 3})) << "two readers plugged in after initialisation";
    EXPECT_TRUE(events().empty());

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<CK_SLOT_ID> events;
    };
    const Step steps[] = {
        {"removal", [] { root().removeToken(3); }, {3}},
        {"removing an absent token again", [] { root().removeToken(3); }, {}},
        {"insertion", [] { root().insertToken(3); }, {3}},
        {"replacement: another serial in the slot",
         [] {
             // Both the deletion and the new token fall between two polls, so slot 0 is reported
             // once, not twice.
             root().deleteToken(0);
             admin::TokenSpec other = neutralToken(0);
             other.serial = "00000002";
             root().addToken(other);
         },
         {0}},
        {"a new reader with its token", [] { root().addToken(neutralToken(9)); }, {9}},
        {"a reader unplugged", [] { root().deleteToken(9); }, {9}},
        {"two slots at once, lowest first",
         [] {
             // Slot 3 goes first on purpose: the expected {0, 3} then can't come from the order of
             // the changes.
             root().removeToken(3);
             root().removeToken(0);
         },
         {0, 3}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(events(), step.events);
    }
}

TEST_F(SlotEvents, OnlyTheNonBlockingFormIsOffered) {
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(p11().C_WaitForSlotEvent(0, &slot, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    // The reserved pointer has to be null, so any real address is refused even with the right
    // flag.
    int reserved = 0;
    EXPECT_EQ(p11().C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, &reserved), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11().C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11().C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
}

TEST_F(SlotEvents, SessionsOfARemovedOrReplacedTokenEnd) {
    root().addToken(neutralToken(0));
    root().addToken(neutralToken(1));
    struct Case {
        const char* what;
        CK_SLOT_ID slot;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"removed", 0, [] { root().removeToken(0); }},
        {"replaced", 1, [] { replaceToken(1); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // The login is made before the change, so the session that ends is an authenticated one.
        const CK_SESSION_HANDLE session = openSession(each.slot);
        ASSERT_EQ(login(session, userPin), CKR_OK);
        each.change();
        CK_SESSION_INFO info{};
        // The loss is reported once as CKR_DEVICE_REMOVED, and that report retires the handle. The
        // order of these three calls therefore matters: the later two find no such session.
        EXPECT_EQ(p11().C_GetSessionInfo(session, &info), CKR_DEVICE_REMOVED);
        EXPECT_EQ(p11().C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
        EXPECT_EQ(p11().C_CloseSession(session), CKR_SESSION_HANDLE_INVALID);
    }
    // The new token in slot 1 starts without the old one's login.
    const CK_SESSION_HANDLE fresh = openSession(1);
    CK_SESSION_INFO info{};
    ASSERT_EQ(p11().C_GetSessionInfo(fresh, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
}

}  // namespace
}  // namespace softtoken_test
