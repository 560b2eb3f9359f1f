// The token base over the soft token: its interface, its devices and their cache, and the statics over a session.
#include "soft_token.h"

#include "crypto_core/device.h"
#include "cryptoki/i_cryptoki.h"

#include "process/cryptoki_exception.h"
#include "session/session.h"

#include <gtest/gtest.h>

namespace korvo::plugin::cryptokitest {
namespace {

using cryptoki::exception::CryptokiException;

// The first cryptoki() succeeds before the fault is set, so the failure that follows shows that a
// later call runs C_Initialize again instead of answering from the earlier success.
TEST_F(TokenTest, LibrariesThatCannotStartGiveNoInterfaceAndNoError) {
    root().addToken(neutralToken(0));
    for (const char* rv : {"0x5", "0x6", "0xE0"}) {
        SCOPED_TRACE(rv);
        root().clearFaults();
        SoftToken token;
        ASSERT_TRUE(token.cryptoki());
        root().addFault(std::string("C_Initialize count=0 rv=") + rv);
        EXPECT_FALSE(token.cryptoki());
        EXPECT_TRUE(token.devices().empty());
        EXPECT_TRUE(token.devicesImpl().empty());
        // Each look made a new interface: the one that failed was dropped.
        const int made = token.created();
        // With the fault gone the same token object recovers without any reset, at the cost of
        // exactly one new interface.
        root().clearFaults();
        EXPECT_TRUE(token.cryptoki());
        EXPECT_EQ(token.created(), made + 1);
        // The log is not cleared between rounds, so this covers the lines of all rounds so far.
        // rfind with position 0 tests for a prefix only.
        for (const std::string& line : log.texts()) {
            EXPECT_EQ(line.rfind("cryptoki: create device:", 0), 0u) << "no error: " << line;
        }
    }
}

// The expected code is 40000 plus the library's return value: 0x30 is 48 and gives 40048, 0x7
// gives 40007.
TEST_F(TokenTest, OtherRefusalsAreErrorsThatCachingTurnsIntoALogLine) {
    root().addToken(neutralToken(0));
    struct Case {
        const char* fault;
        int code;
    };
    for (const Case& c : {Case{"C_Initialize count=0 rv=0x30", 40048}, Case{"C_GetSlotList count=0 rv=0x7", 40007},
                          Case{"C_GetTokenInfo count=0 rv=0x30", 40048}}) {
        SCOPED_TRACE(c.fault);
        root().clearFaults();
        root().addFault(c.fault);
        SoftToken token;
        {
            // The inner block ends the life of this setting before the opposite one is made below.
            const CacheSetting off(false);
            try {
                token.devices();
                ADD_FAILURE() << "no error without caching";
            } catch (const CryptokiException& e) {
                EXPECT_EQ(e.code().value(), c.code);
            }
        }
        // Clearing here makes the single line counted below belong to the cached look alone.
        log.clear();
        const CacheSetting on(true);
        EXPECT_TRUE(token.devices().empty());
        const auto lines = log.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(std::to_string(c.code) + " Cryptoki '", 0), 0u) << lines[0];
    }
    // An already initialised library passes.
    root().clearFaults();
    SoftToken token;
    EXPECT_TRUE(token.cryptoki());
    EXPECT_TRUE(token.cryptoki());
}

TEST_F(TokenTest, DevicesAreTheSupportedTokensPresent) {
    const std::vector<std::pair<CK_SLOT_ID, std::string>> tokens = {
        {0, "Rutoken ECP"},     {1, "Rutoken ECP 3.0"}, {2, "JaCarta GOST 2.0"}, {3, "ESMARTToken GOST"},
        {4, "Rutoken ECP 2.0"}, {5, "Other token"},     {6, "Rutoken ECP"},
    };
    for (const auto& [slot, model] : tokens) {
        root().addToken(tokenSpec(slot, model));
    }
    // Slot 6 holds a supported model, so only its removal can keep it out of the list; slots 4 and
    // 5 are present but left out for their models.
    root().removeToken(6);
    const CacheSetting off(false);
    SoftToken token;
    const auto devices = token.devices();
    // The order is that of the ids, not of the slots: the token in slot 3 comes first. An id is
    // the model, a blank and the serial, here the slot number in eight digits.
    EXPECT_EQ(ids(devices), (std::vector<std::string>{"ESMARTToken GOST 00000003", "JaCarta GOST 2.0 00000002",
                                                      "Rutoken ECP 00000000", "Rutoken ECP 3.0 00000001"}));
    for (const auto& device : devices) {
        EXPECT_EQ(device->token, &token);
    }
    // A token that left between the slot list and its record is left out; a failing one is an error.
    root().addFault("C_GetTokenInfo slot=2 count=0 rv=0xE0");
    EXPECT_EQ(token.devices().size(), 3u);
    root().clearFaults();
    // Slot and call are the same as before and only the return value differs: 0xE0 costs one
    // device of four, 0x30 ends the whole listing.
    root().addFault("C_GetTokenInfo slot=2 count=0 rv=0x30");
    EXPECT_THROW(token.devices(), CryptokiException);
}

TEST_F(TokenTest, CachingFollowsThePinCacheSetting) {
    root().addToken(neutralToken(0));
    SoftToken token;
    {
        const CacheSetting on(true);
        const std::size_t before = calls("C_GetTokenInfo");
        EXPECT_EQ(token.devices().size(), 1u);
        root().addToken(tokenSpec(1, "Rutoken ECP"));
        // Read once, until something resets the cache.
        EXPECT_EQ(token.devices().size(), 1u);
        EXPECT_EQ(calls("C_GetTokenInfo"), before + 1);
        // The second argument is what resets: with false the list still has one device, with true
        // the token added in slot 1 appears.
        token.setCache(true, false);
        EXPECT_EQ(token.devices().size(), 1u);
        const int made = token.created();
        token.setCache(true, true);
        EXPECT_EQ(token.devices().size(), 2u);
        EXPECT_EQ(token.created(), made + 1) << "a reset drops the interface";
    }
    {
        const CacheSetting off(false);
        const std::size_t before = calls("C_GetTokenInfo");
        const int made = token.created();
        token.devices();
        token.devices();
        // Two tokens are present and two looks are made, hence four reads.
        EXPECT_EQ(calls("C_GetTokenInfo"), before + 4) << "every call reads every token";
        EXPECT_EQ(token.created(), made) << "without a reset the interface stays";
    }
    // Caching off empties the cache: switched on again, the tokens are read afresh.
    const CacheSetting on(true);
    // Had the list of two devices survived the period without caching, this look would still count
    // two.
    root().removeToken(1);
    EXPECT_EQ(token.devices().size(), 1u);
}

// An empty result is not cached, so a token that arrives later is found by the next look without a
// reset, even with caching on.
TEST_F(TokenTest, NoDeviceIsNeverKept) {
    const CacheSetting on(true);
    SoftToken token;
    EXPECT_TRUE(token.devices().empty());
    root().addToken(neutralToken(0));
    EXPECT_EQ(token.devices().size(), 1u);
}

TEST(TokenStatics, AnExpiredSessionHasNoDevices) {
    const boost::weak_ptr<Session> gone;
    EXPECT_TRUE(cryptoki::Token::devices(gone, "").empty());
    EXPECT_EQ(cryptoki::Token::device(gone, "Rutoken ECP 00000001"), nullptr);
    cryptoki::Token::resetCache(gone);
    // The cast gives the null pointer a type and so selects the overload that takes a token.
    EXPECT_TRUE(cryptoki::Token::devices(static_cast<const module::IToken*>(nullptr)).empty());
}

}  // namespace
}  // namespace korvo::plugin::cryptokitest
