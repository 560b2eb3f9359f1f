// The slot-event watch over the soft token, and callers of one token on several threads; also run under
// ThreadSanitizer.
#include "soft_token.h"

#include "crypto_core/device.h"

#include "session/session.h"
#include "shared/converter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace korvo::plugin::cryptokitest {
namespace {

using WatchTest = TokenTest;

// A quiet library: nothing after the start line, and a pause between passes rather than a busy loop.
TEST_F(WatchTest, AQuietLibraryLogsTheStartAndIsPolledAFewTimesASecond) {
    root().addToken(neutralToken(0));
    events();
    SoftToken token;
    token.initialize("test");
    // Measuring begins only after the first poll, so the time the watch's thread needs to start
    // does not eat into the measured second.
    ASSERT_TRUE(waitUntil([this] { return calls("C_WaitForSlotEvent") >= 1; }));
    const std::size_t before = calls("C_WaitForSlotEvent");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t passes = calls("C_WaitForSlotEvent") - before;
    token.stopDetection();
    // The count is a difference over one second, so 1 to 8 passes allow a pause of roughly 125 ms
    // up to a second. A busy loop would run far past 8.
    EXPECT_GE(passes, 1u);
    EXPECT_LE(passes, 8u);
    // The whole list is compared after the watch has stopped, so a single further line with this
    // prefix fails the test.
    EXPECT_EQ(log.texts("plugin.test"), std::vector<std::string>{"plugin.test detect event start"});
}

TEST_F(WatchTest, TokensComingAndGoingReachTheCachedDevices) {
    root().addToken(neutralToken(0));
    events();
    const CacheSetting on(true);
    SoftToken token;
    // Listing before initialize fills the cache while no watch runs, so the later changes have to
    // show through a cache that is already filled.
    EXPECT_EQ(ids(token.devices()), std::vector<std::string>{"Rutoken ECP 00000001"});
    token.initialize("test");

    const std::vector<std::string> both = {"JaCarta GOST 2.0 00000001", "Rutoken ECP 00000001"};
    // Slot 1 gives the serial 00000001, the same as the token in slot 0 has, so the two ids differ
    // by model alone. The expected list puts slot 1 first because the set's order is not slot
    // order.
    root().addToken(tokenSpec(1, "JaCarta GOST 2.0"));
    EXPECT_TRUE(waitUntil([&token, &both] { return ids(token.devices()) == both; })) << testing::PrintToString(both);
    root().removeToken(0);
    // The wait looks at the number alone. Which token is left is checked afterwards, so a wrong
    // one shows up by its id and not as a timeout.
    EXPECT_TRUE(waitUntil([&token] { return ids(token.devices()).size() == 1; }));
    EXPECT_EQ(ids(token.devices()), std::vector<std::string>{"JaCarta GOST 2.0 00000001"});
    token.stopDetection();
    EXPECT_EQ(log.texts("plugin.test"),
              (std::vector<std::string>{"plugin.test detect event start", "plugin.test detect event in slot: 1",
                                        "plugin.test detect event in slot: 0"}));
}

TEST_F(WatchTest, AnEventWithoutASessionResetsNothing) {
    // Kept outside the loop so that the rounds use slots 0 and 1. Each round then waits for a line
    // of its own, which the round before cannot have logged.
    CK_SLOT_ID slot = 0;
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live ? "live session" : "session gone");
        SoftToken token(live ? boost::weak_ptr<Session>(Session::instance()) : boost::weak_ptr<Session>());
        token.initialize("test");
        // The watch must have its first interface before the token is added, otherwise the count
        // below could not tell that interface from one made by a reset.
        ASSERT_TRUE(waitUntil([&token] { return token.created() == 1; }));
        root().addToken(neutralToken(slot));
        const std::string line = "plugin.test detect event in slot: " + std::to_string(slot++);
        ASSERT_TRUE(waitUntil([this, &line] { return log.texts(line).size() == 1; }));
        // Two passes later any reset has shown: a new interface for the pass after it.
        const std::size_t passes = calls("C_WaitForSlotEvent");
        ASSERT_TRUE(waitUntil([this, passes] { return calls("C_WaitForSlotEvent") >= passes + 2; }));
        token.stopDetection();
        // The first interface counts 1, and the reset after the event makes it 2. With an empty
        // weak pointer there is no session to lock, so the count stays at 1.
        EXPECT_EQ(token.created(), live ? 2 : 1);
    }
}

TEST_F(WatchTest, ARepeatedFailureIsLoggedOnceUntilAPassGoesWell) {
    struct Case {
        const char* fault;
        const char* function;  // the call the fault makes fail
        std::string line;      // the warning's beginning
    };
    // The first fault fails the wait itself and is logged by its code, 0x54 being 84. The second
    // fails the slot listing, and its 0x30, 48 in decimal, ends the number 40048. With count=0 a
    // fault goes on until clearFaults.
    for (const Case& c : {
             Case{"C_WaitForSlotEvent count=0 rv=0x54", "C_WaitForSlotEvent",
                  "plugin.test detect event failed, code: 84"},
             Case{"C_GetSlotList count=0 rv=0x30", "C_GetSlotList",
                  "plugin.test detect event failed, reason: 40048 Cryptoki 'Ошибка устройства'"},
         }) {
        SCOPED_TRACE(c.fault);
        root().clearFaults();
        log.clear();
        const auto failedPasses = [this, &c] {
            std::size_t forced = 0;
            for (const std::string& line : callLog()) {
                // Each matching line adds 1. The call log is not emptied between the cases, so the
                // function name keeps the first case's forced calls out of the second's count.
                forced += line.find(std::string(" ") + c.function + " ") != std::string::npos &&
                          line.find(" forced") != std::string::npos;
            }
            return forced;
        };
        const auto warnings = [this, &c] { return log.texts(c.line).size(); };
        SoftToken token;
        root().addFault(c.fault);
        token.initialize("test");
        ASSERT_TRUE(waitUntil([&failedPasses] { return failedPasses() >= 4; }));
        EXPECT_EQ(warnings(), 1u);
        // Once a pass has gone well, the next failure is news again.
        root().clearFaults();
        // Two more waits leave room for a whole pass without the fault, which is what makes the
        // watch ready to warn again.
        const std::size_t calm = calls("C_WaitForSlotEvent");
        ASSERT_TRUE(waitUntil([this, calm] { return calls("C_WaitForSlotEvent") >= calm + 2; }));
        // Taken after the calm passes, because the forced calls of the first run are still in the
        // log and would satisfy the next wait at once.
        const std::size_t before = failedPasses();
        root().addFault(c.fault);
        ASSERT_TRUE(waitUntil([&failedPasses, before] { return failedPasses() >= before + 3; }));
        token.stopDetection();
        // One warning for each run of failures, although the first run had at least four and the
        // second at least three.
        EXPECT_EQ(warnings(), 2u);
        EXPECT_EQ(log.texts("plugin.test detect event failed").size(), 2u);
    }
}

TEST_F(WatchTest, DestroyingATokenStopsItsWatchWithinOnePass) {
    root().addToken(neutralToken(0));
    // The watch spends its time inside the library call.
    root().addFault("C_WaitForSlotEvent count=0 delay=300");
    auto token = std::make_unique<SoftToken>();
    token->initialize("test");
    ASSERT_TRUE(waitUntil([this] { return calls("C_WaitForSlotEvent") >= 2; }));
    const auto start = std::chrono::steady_clock::now();
    token.reset();
    // The limit is ten times the 300 ms a library call takes here, so a slow machine passes while
    // a stop that hangs does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    const std::size_t after = calls("C_WaitForSlotEvent");
    // Longer than two delayed calls, so a watch still running would have time to be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(calls("C_WaitForSlotEvent"), after) << "a watch still polls its destroyed token";
}

TEST_F(WatchTest, CallersDuringAFillWaitForItsDevices) {
    root().addToken(neutralToken(0));
    root().addToken(tokenSpec(1, "ESMARTToken GOST"));
    // A slow token widens the window in which the others arrive.
    root().addFault("C_GetTokenInfo count=0 delay=300");
    const CacheSetting on(true);
    SoftToken token;
    const std::size_t before = calls("C_GetTokenInfo");
    // Sized before the threads start. Each thread writes its own element, so the vector needs no
    // lock, and it is read only after the joins.
    std::vector<std::size_t> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&token, &seen, i] { seen[i] = token.devices().size(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // This is four elements of value 2, one per thread: a caller that arrived during the fill and
    // got an empty or partial set would show here.
    EXPECT_EQ(seen, std::vector<std::size_t>(4, 2));
    // Two tokens cost two calls. Four separate fills would have cost eight.
    EXPECT_EQ(calls("C_GetTokenInfo"), before + 2) << "one enumeration for all four";
}

// The certificate cache hands the same certificate objects to every listing; listings on several threads read their
// containers at once, as "tokens" and "certificates" requests do.
TEST_F(WatchTest, ListingsOnSeveralThreadsShareTheCachedCertificates) {
    root().addToken(neutralToken(0));
    for (const char* name : {"first", "second"}) {
        const softtoken_test::KeyFiles files = makeKey(name, "gost2012_256", "A");
        root().importKey(0, files.key, name, "");
        root().importCertificate(0, files.certificate, name, "");
    }
    const CacheSetting on(true);
    SoftToken token;
    const auto devices = token.devices();
    ASSERT_EQ(devices.size(), 1u);
    const auto device = *devices.begin();
    std::vector<std::set<std::string>> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&token, &device, &seen, i] {
            // Three rounds make it likelier that the threads overlap. The set folds the repeated
            // names, so the rounds do not change the expected result.
            for (int round = 0; round < 3; ++round) {
                for (const auto& certificate : token.certificates(*device)) {
                    const auto container = certificate->container();
                    // A certificate without a container adds a third entry, so it fails the
                    // comparison below instead of being passed over.
                    seen[i].insert(container ? converter::utf16_to_utf8(*container) : "<none>");
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& containers : seen) {
        EXPECT_EQ(containers, (std::set<std::string>{"first", "second"}));
    }
}

}  // namespace
}  // namespace korvo::plugin::cryptokitest
