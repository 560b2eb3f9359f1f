// The "tokens" listing end to end with the three stand-in token modules in the staged host's modules/tokens folder,
// over one soft token root: a real WebSocket client asks, the host lists the supported tokens of the root.
#include "token_host.h"

#include <gtest/gtest.h>

namespace korvo::plugin::e2e {
namespace {

class TokenListing : public TokenHostTest {
protected:
    static void SetUpTestSuite() { startTokenHost({"rutoken", "jacarta", "esmart"}); }

    // Three supported tokens, one other model, and one supported token out of its slot.
    static void provision() {
        root().reset();
        root().addToken(token(0, "Rutoken ECP", "R0000001", "Test token"));
        root().generate(0, "1.2.643.7.1.2.1.1.1", "key-a");
        root().addToken(token(1, "JaCarta GOST 2.0", "J0000002", "Рабочий ключ"));
        root().addToken(token(2, "ESMARTToken GOST", "E0000003", "Spare"));
        root().addToken(token(3, "Rutoken ECP 2.0", "R0000004", "Newer model"));
        root().addToken(token(4, "Rutoken ECP 3.0", "R0000005", "In a drawer"));
        root().removeToken(4);
    }
};

TEST_F(TokenListing, TheThreeModulesLoadFromTheTokensFolderAndWatchTheirSlots) {
    for (const std::string type : {"esmart", "jacarta", "rutoken"}) {
        EXPECT_EQ(host().run().messages("load module: " + type + ", state: loaded").size(), 1u) << type << "\n"
                                                                                                << host().run().dump();
        EXPECT_TRUE(host().run().waitMessage("plugin." + type + " detect event start")) << type;
    }
}

TEST_F(TokenListing, EverySupportedTokenInViewOrderWithItsContainers) {
    provision();
    const auto reply = tokens("{}");
    EXPECT_EQ(reply.code, "0") << reply.errorMessage;
    // Each module sees every slot of the one library; a device two modules report is listed once.
    EXPECT_EQ(reply.method.result,
              R"([{"store":"ESMARTToken GOST E0000003","provider":"ESMARTToken GOST E0000003","label":"Spare",)"
              R"("serial":"E0000003","model":"ESMARTToken GOST","containers":[],"certificates":[]},)"
              R"({"store":"JaCarta GOST 2.0 J0000002","provider":"JaCarta GOST 2.0 J0000002",)"
              R"("label":"Рабочий ключ","serial":"J0000002","model":"JaCarta GOST 2.0","containers":[],)"
              R"("certificates":[]},)"
              R"({"store":"Rutoken ECP R0000001","provider":"Rutoken ECP R0000001","label":"Test token",)"
              R"("serial":"R0000001","model":"Rutoken ECP","containers":["key-a"],"certificates":[]}])");
}

TEST_F(TokenListing, StoreNamesADeviceAndFieldsAreExpressions) {
    provision();
    ASSERT_EQ(labels(tokens("{}")).size(), 3u);
    struct Case {
        const char* data;
        std::vector<std::string> labels;
    };
    for (const Case& c : {
             // The store: a device's id, serial, label, model or alias, whole, letter case aside.
             Case{R"({"store":"rutoken ecp r0000001"})", {"Test token"}},
             Case{R"({"store":"j0000002"})", {"Рабочий ключ"}},
             Case{R"({"store":"Рабочий ключ"})", {"Рабочий ключ"}},
             Case{R"({"store":"esmarttoken gost"})", {"Spare"}},
             Case{R"({"store":"SOFTTOKEN"})", {"Spare", "Рабочий ключ", "Test token"}},
             Case{R"({"store":"Rutoken ECP"})", {"Test token"}},
             // Models the back end does not support, and tokens out of their slotIds, are no devices.
             Case{R"({"store":"Rutoken ECP 2.0 R0000004"})", {}},
             Case{R"({"store":"Rutoken ECP 3.0 R0000005"})", {}},
             // Fields: case-insensitive expressions found anywhere in the view's text.
             Case{R"({"fields":{"model":"gost"}})", {"Spare", "Рабочий ключ"}},
             Case{R"({"fields":{"label":"ключ$"}})", {"Рабочий ключ"}},
             Case{R"({"fields":{"containers":"^key-a;$"}})", {"Test token"}},
             Case{R"({"store":"softtoken","fields":{"serial":"^r","containers":""}})", {"Test token"}},
             Case{R"({"fields":{"certificates":"."}})", {}},
         }) {
        EXPECT_EQ(labels(tokens(c.data)), c.labels) << c.data;
    }
}

// A token whose label or serial holds a byte that CP1251 lacks (0x98) is listed with that byte shown as U+FFFD, and
// the other tokens with it, by "tokens" and "providers" alike.
TEST_F(TokenListing, ATokenWithAByteCp1251LacksIsListedWithTheOthers) {
    root().reset();
    root().addToken(token(0, "Rutoken ECP", "R0000001", "Test token"));
    root().addToken(token(1, "JaCarta GOST 2.0", "J0000002", "hex:4f6464986b6579"));
    root().addToken(token(2, "ESMARTToken GOST", "hex:4530303030983033", "Spare"));
    const auto listed = tokens("{}");
    ASSERT_EQ(listed.code, "0") << listed.errorMessage;
    EXPECT_EQ(labels(listed), (std::vector<std::string>{"Spare", "Odd\xEF\xBF\xBDkey", "Test token"}));
    EXPECT_NE(listed.method.result.find("\"serial\":\"E0000\xEF\xBF\xBD"
                                        "03\""),
              std::string::npos)
        << listed.method.result;
    const auto providers = host().call("providers", "");
    ASSERT_EQ(providers.code, "0") << providers.errorMessage;
    for (const std::string name : {"Rutoken ECP R0000001", "JaCarta GOST 2.0 J0000002",
                                   "ESMARTToken GOST E0000\xEF\xBF\xBD"
                                   "03"}) {
        EXPECT_NE(providers.method.result.find(R"("name":")" + name + "\""), std::string::npos)
            << name << "\n"
            << providers.method.result;
    }
}

}  // namespace
}  // namespace korvo::plugin::e2e
