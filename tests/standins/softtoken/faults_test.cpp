// Fault rules and the call log: what tests of the product use to drive failures and read what it sent.
#include "softtoken_fixture.h"

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

namespace softtoken_test {
namespace {

using Faults = SoftTokenTest;

// The results of the token-information calls on the slots, in order.
std::vector<CK_RV> tokenInfoCalls(const std::vector<CK_SLOT_ID>& slots) {
    std::vector<CK_RV> results;
    for (const CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        // Results are collected, not asserted, because callers compare sequences that contain
        // forced failures.
        results.push_back(p11().C_GetTokenInfo(slot, &info));
    }
    return results;
}

// A rule without count fires once, count=0 fires without limit, skip lets that many matching calls
// through first, and slot limits the rule to one slot. With rv=0x5 skip=1, three calls give
// CKR_OK, 5, CKR_OK: one skipped, one forced, then the rule is spent.
TEST_F(Faults, RulesForceCallsByCountSkipAndSlot) {
    root().addToken(neutralToken(0));
    root().addToken(neutralToken(1));
    struct Case {
        std::vector<std::string> rules;
        std::vector<CK_SLOT_ID> calls;
        std::vector<CK_RV> results;
    };
    // In the last row the C_GetSlotList rule doesn't touch these calls. The first call takes 0x32
    // from the earlier matching rule, the second falls through to 0x30, and the third finds both
    // used up.
    const Case cases[] = {
        {{"C_GetTokenInfo rv=0x30"}, {0, 0}, {0x30, CKR_OK}},
        {{"C_GetTokenInfo rv=6 count=2"}, {0, 0, 0}, {6, 6, CKR_OK}},
        {{"C_GetTokenInfo rv=0x5 skip=1"}, {0, 0, 0}, {CKR_OK, 5, CKR_OK}},
        {{"C_GetTokenInfo rv=0xE0 count=0"}, {0, 1, 0}, {0xE0, 0xE0, 0xE0}},
        {{"C_GetTokenInfo rv=0x30 slot=1 count=0"}, {0, 1, 0, 1}, {CKR_OK, 0x30, CKR_OK, 0x30}},
        {{"# a comment", "C_GetSlotList rv=5", "C_GetTokenInfo rv=0x32 # the first matching rule decides",
          "C_GetTokenInfo rv=0x30"},
         {0, 0, 0},
         {0x32, 0x30, CKR_OK}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.rules.back());
        // Rules that are unlimited or never matched would otherwise carry over into the next case.
        root().clearFaults();
        for (const std::string& rule : each.rules) {
            // Whole-line comments are dropped here, while a comment after a rule is passed on as
            // part of the rule's text.
            if (rule[0] != '#') {
                root().addFault(rule);
            }
        }
        EXPECT_EQ(tokenInfoCalls(each.calls), each.results);
    }
    root().clearFaults();
    EXPECT_EQ(tokenInfoCalls({0}), std::vector<CK_RV>{CKR_OK});
}

TEST_F(Faults, AForcedCallDoesNothingElse) {
    root().addToken(neutralToken(0));
    root().addFault("C_GetTokenInfo rv=0x30");
    CK_TOKEN_INFO info;
    // A known fill makes any write to the structure visible. The cast at the comparison keeps as
    // many 0xAB bytes as CK_FLAGS has, so it holds for a 4-byte and an 8-byte type.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(p11().C_GetTokenInfo(0, &info), 0x30u);
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(0xABABABABABABABABul)) << "outputs untouched";

    // A forced login changes no PIN state; a forced initialisation leaves the library as it was. (A changed
    // rules file starts its counters afresh, so the token-information rule goes first.)
    root().clearFaults();
    root().addFault("C_Login rv=0xA0");
    root().addFault("C_Initialize rv=5");
    const CK_SESSION_HANDLE session = openSession();
    EXPECT_EQ(login(session, "wrong"), CKR_PIN_INCORRECT);
    // A real attempt with a wrong PIN would raise this flag, so its absence shows that the forced
    // login never reached the PIN counter.
    EXPECT_EQ(tokenInfo().flags & CKF_USER_PIN_COUNT_LOW, 0u);
    EXPECT_EQ(p11().C_Initialize(nullptr), 5u);
    // The rule was spent on the call before, so this one runs for real and finds the library still
    // initialised. The session opened earlier also has to survive.
    EXPECT_EQ(p11().C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    CK_SESSION_INFO state{};
    EXPECT_EQ(p11().C_GetSessionInfo(session, &state), CKR_OK);
}

TEST_F(Faults, AForcedInitialisationGivesNoInterface) {
    root().addToken(neutralToken(0));
    root().addFault("C_Initialize rv=6 count=1");
    // The library is already running at this point. It is shut down first so that the forced call
    // stands where a real start would, and the slot list can show that no start took place.
    ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(p11().C_Initialize(nullptr), CKR_FUNCTION_FAILED);
    CK_ULONG count = 0;
    EXPECT_EQ(p11().C_GetSlotList(CK_TRUE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11().C_Initialize(nullptr), CKR_OK);
}

TEST_F(Faults, ADelayHoldsOnlyItsOwnCall) {
    root().addToken(neutralToken(0));
    root().addFault("C_GetTokenInfo delay=1500");
    std::atomic<bool> slowStarted{false};
    std::atomic<bool> slowDone{false};
    // The thread captures locals by reference and must be joined on every way out of the test.
    // Destroying a std::thread that is still joinable ends the process.
    std::thread slow([&] {
        CK_TOKEN_INFO info{};
        // The flag is set just before the call, so it shows that the thread runs, not that the
        // delay has begun. The sleep further down covers that gap.
        slowStarted = true;
        EXPECT_EQ(p11().C_GetTokenInfo(0, &info), CKR_OK) << "without rv the delayed call runs normally";
        slowDone = true;
    });
    // The slow call is inside its delay soon after it starts; a neighbour's call must not wait for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!slowStarted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    if (!slowStarted) {
        // FAIL returns from the test at once, so the join has to come before it.
        slow.join();
        FAIL() << "the slow call never started";
    }
    // After 300 ms of the 1500 ms delay about 1200 ms remain. A slot-list call that had to wait
    // for the slow one would take about that long and miss the 1000 ms limit below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    CK_ULONG count = 0;
    EXPECT_EQ(p11().C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    // This is sampled before the join, since afterwards slowDone is true whichever call finished
    // first.
    const bool overtaken = !slowDone;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    slow.join();
    EXPECT_TRUE(overtaken) << "the delay held the library's lock";
    EXPECT_TRUE(slowDone);
}

TEST_F(Faults, TheCallLogShowsWhatWasSentButNoSecret) {
    root().addToken(neutralToken(0));
    const KeyFiles files = makeKey("logged", "gost2012_256", "A");
    root().importKey(0, files.key, "logged", "");
    root().addFault("C_Sign rv=0x30");
    // Logging starts after the key import and the fault rule, and before the session is opened.
    root().setCallLog(true);

    const CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, userPin), CKR_OK);
    CK_BYTE parameter[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
    CK_MECHANISM digest{softtoken::gost::CKM_GOSTR3411_2012_256, parameter, sizeof parameter};
    ASSERT_EQ(p11().C_DigestInit(session, &digest), CKR_OK);
    // This buffer serves three times: as the address for the empty update, as the digest output
    // and as the data to sign.
    CK_BYTE out[32];
    // The product's final update: its block buffer with nothing in it.
    ASSERT_EQ(p11().C_DigestUpdate(session, out, 0), CKR_OK);
    CK_ULONG outLength = sizeof out;
    ASSERT_EQ(p11().C_DigestFinal(session, out, &outLength), CKR_OK);
    Template secret;
    // A fixed, recognisable value lets the test search the whole log for its hex form at the end.
    const Bytes value(32, 0x5C);
    secret.ulong(CKA_CLASS, CKO_PRIVATE_KEY).ulong(CKA_KEY_TYPE, CKK_GOSTR3410).bytes(CKA_VALUE, value);
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(p11().C_CreateObject(session, secret.data(), secret.size(), &object), CKR_OK);
    // The object created above has no CKA_ID, so the search matches just the imported key.
    const std::vector<CK_OBJECT_HANDLE> keys =
        find(session, Template().ulong(CKA_CLASS, CKO_PRIVATE_KEY).text(CKA_ID, "logged"));
    ASSERT_EQ(keys.size(), 1u);
    CK_MECHANISM sign{CKM_GOSTR3410, nullptr, 0};
    ASSERT_EQ(p11().C_SignInit(session, &sign, keys[0]), CKR_OK);
    CK_BYTE signature[64];
    CK_ULONG signatureLength = sizeof signature;
    EXPECT_EQ(p11().C_Sign(session, out, 32, signature, &signatureLength), 0x30u);
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    ASSERT_EQ(p11().C_CloseSession(session), CKR_OK);
    // The log is read before logging is switched off, because the file is gone after that. The
    // slot-list call that follows gives the library a chance to create it again.
    const std::vector<std::string> lines = callLog();
    root().setCallLog(false);
    CK_ULONG count = 0;
    ASSERT_EQ(p11().C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_FALSE(fs::exists(root().callLog())) << "nothing is logged, or made, once the log is gone";

    // A line is two numbers, the function name, optional arguments, the result in upper-case hex
    // and an optional mark for a forced call, for example "1 2 C_Logout session=1 -> 0x0".
    const std::regex shape(R"(\d+ \d+ C_\w+( .*)? -> 0x[0-9A-F]+( forced)?)");
    std::string all;
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        all += line + "\n";
    }
    const std::string session_ = "session=" + std::to_string(session);
    // These are fragments, since the two leading numbers differ from run to run. Numeric
    // attributes appear as their raw bytes: the class value 3 is logged as 0300000000000000, which
    // assumes an 8-byte little-endian CK_ULONG. Attribute 0x11 is the private value and shows its
    // length alone.
    const std::vector<std::string> expected = {
        "C_Login " + session_ + " user=1 pin=<8 bytes> -> 0x0",
        "C_DigestInit " + session_ + " mechanism=0xD4321012/param=06082a85030701010202 -> 0x0",
        "C_DigestUpdate " + session_ + " data=<0 bytes> -> 0x0",
        "C_DigestFinal " + session_ + " out=32 -> 0x0",
        "template=[0x0=0300000000000000,0x100=3000000000000000,0x11=<32 bytes>]",
        "C_Sign " + session_ + " data=<32 bytes> out=64 -> 0x30 forced",
        "C_Logout " + session_ + " -> 0x0",
        "C_CloseSession " + session_ + " -> 0x0",
    };
    std::size_t at = 0;
    for (const std::string& text : expected) {
        const std::size_t found = all.find(text, at);
        EXPECT_NE(found, std::string::npos) << text << "\n" << all;
        // Searching onwards from the last match makes the order of the fragments count. A missing
        // fragment leaves the position alone, so the ones after it are still checked.
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(all.find(userPin), std::string::npos) << "a PIN appears as its length only";
    EXPECT_EQ(all.find(hexOf(value)), std::string::npos) << "a private value appears as its length only";
}

}  // namespace
}  // namespace softtoken_test
